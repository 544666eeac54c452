// The buffer a player plays to compare a clip with the reference: each side
// at its synced place, sample for sample, from a moment of the timeline.
#include "sync/listening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "audio/audio_decoder.h"
#include "test_media.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// A stretch `count` samples long, silent but for a click at `at`.
ListenSource clickAt(int64_t count, int64_t at, double position, double slope = 1) {
  ListenSource s;
  s.samples.assign(size_t(count), 0.0f);
  s.samples[size_t(at)] = 1.0f;
  s.position = position;
  s.slope = slope;
  return s;
}

// The frames of one channel of `stereo` that are not silent.
std::vector<int64_t> soundingFrames(const std::vector<float>& stereo, size_t channel) {
  std::vector<int64_t> frames;
  for (size_t k = 0; k * 2 + channel < stereo.size(); ++k)
    if (stereo[k * 2 + channel] != 0.0f) frames.push_back(int64_t(k));
  return frames;
}

int64_t loudestFrame(const std::vector<float>& stereo, size_t channel) {
  int64_t best = -1;
  float most = 0;
  for (size_t k = 0; k * 2 + channel < stereo.size(); ++k)
    if (std::fabs(stereo[k * 2 + channel]) > most) {
      most = std::fabs(stereo[k * 2 + channel]);
      best = int64_t(k);
    }
  return best;
}

// Each click lands on the frame its place says, the rest of the buffer
// silent: whichever side starts first, before or after the buffer.
TEST(ListeningBuffer, EachClickLandsOnItsFrame) {
  const struct {
    const char* what;
    double from;
    double clipAt, referenceAt;  // positions on the timeline
    int64_t clipClick, referenceClick;  // samples into each source
    int64_t left, right;  // the frames expected, -1 for none in the buffer
  } kCases[] = {
      {"both start at the buffer", 10.0, 10.0, 10.0, 100, 200, 100, 200},
      {"the clip starts after the buffer", 10.0, 10.5, 9.0, 0, 48000 + 10, 24000, 10},
      {"the clip started before the buffer", 10.0, 9.75, 10.0, 12000 + 7, 0, 7, 0},
      {"a place between two samples goes to the nearer", 0.0, 0.5 + 0.4 / kRate, 0.5 - 0.6 / kRate, 0, 0,
       24000, 23999},
      {"a click before the buffer is not heard", 10.0, 9.0, 10.0, 100, 5, -1, 5},
      {"a click after the buffer is not heard", 10.0, 10.0, 11.9, 47999, 4800, 47999, -1},
      {"a negative timeline", -3.0, -2.0, -3.5, 0, 24000 + 1, 48000, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ListenSource clip[] = {clickAt(96000, c.clipClick, c.clipAt)};
    const ListenSource reference[] = {clickAt(96000, c.referenceClick, c.referenceAt)};
    const std::vector<float> out = listeningBuffer(clip, reference, c.from, 96000, kRate);
    ASSERT_EQ(out.size(), 2u * 96000);
    EXPECT_EQ(soundingFrames(out, 0), c.left < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.left});
    EXPECT_EQ(soundingFrames(out, 1), c.right < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.right});
  }
}

// A clip whose clock drifts plays at the speed that keeps it in sync: a
// click late in it lands where the drift carries it, not where its sample
// count would.
TEST(ListeningBuffer, ADriftingClipFollowsItsSlope) {
  const double slope = 1 - 400e-6;  // 400 ppm: 19.2 ms late after 48 s
  const int64_t click = 48 * kRate;
  const ListenSource clip[] = {clickAt(49 * kRate, click, 2.0, slope)};
  const std::vector<float> out = listeningBuffer(clip, {}, 49.0, kRate, kRate);
  // Heard at 2 + 48 × slope = 49.9808 s: frame 47078 of the buffer.
  EXPECT_EQ(loudestFrame(out, 0), std::llround((2.0 + 48.0 * slope - 49.0) * kRate));
  EXPECT_TRUE(soundingFrames(out, 1).empty());
}

// Alternating: both ears hear the clip in the timeline's even seconds and
// the reference in its odd ones, so that one buffer goes on where the last
// left off.
TEST(ListeningBuffer, AlternatingSwitchesOnTheTimelinesSeconds) {
  ListenSource clip, reference;
  clip.samples.assign(size_t(4 * kRate), 0.25f);
  reference.samples.assign(size_t(4 * kRate), 0.5f);
  clip.position = reference.position = 0;
  const ListenSource clips[] = {clip}, references[] = {reference};
  const std::vector<float> out = listeningBuffer(clips, references, 1.5, 2 * kRate, kRate, Ears::alternating);
  const struct {
    int64_t frame;
    float heard;
  } kFrames[] = {{0, 0.5f}, {kRate / 2 - 1, 0.5f}, {kRate / 2, 0.25f}, {3 * kRate / 2 - 1, 0.25f},
                 {3 * kRate / 2, 0.5f}, {2 * kRate - 1, 0.5f}};
  for (const auto& f : kFrames) {
    SCOPED_TRACE(f.frame);
    EXPECT_EQ(out[size_t(2 * f.frame)], f.heard);
    EXPECT_EQ(out[size_t(2 * f.frame + 1)], f.heard);
  }
}

// Several recordings on the reference's side are summed; an empty side, a
// zero rate or no frames give silence, never a fault.
TEST(ListeningBuffer, SumsASidesSourcesAndToleratesNothing) {
  const ListenSource reference[] = {clickAt(100, 10, 0.0), clickAt(100, 10, 1.0 / kRate)};
  const std::vector<float> out = listeningBuffer({}, reference, 0.0, 100, kRate);
  EXPECT_EQ(soundingFrames(out, 1), (std::vector<int64_t>{10, 11}));
  EXPECT_TRUE(soundingFrames(out, 0).empty());
  EXPECT_TRUE(listeningBuffer({}, {}, 0.0, 0, kRate).empty());
  EXPECT_EQ(listeningBuffer(reference, reference, 0.0, 10, 0), std::vector<float>(20, 0.0f));
}

class ListeningFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("corvane-listen-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // A WAV of `seconds` silent but for a click at `at` seconds of its own.
  Asset wav(const std::string& name, double seconds, double at, int rate = kRate) {
    std::vector<float> samples(size_t(seconds * rate), 0.0f);
    samples[size_t(std::llround(at * rate))] = 0.9f;
    test::writeWav(folder / name, samples, {.rate = rate});
    Asset asset;
    asset.id = name;
    asset.name = name;
    asset.hasAudio = true;
    asset.url = Url::fromPath(folder / name, false);
    return asset;
  }

  fs::path folder;
};

// From the files, through the engine's decoder: a click in each file lands
// on the frame of the buffer its clip's place says, whatever part of the
// file the clip plays and wherever the buffer starts.
TEST_F(ListeningFiles, AClickInEachFileLandsOnItsFrame) {
  const struct {
    const char* what;
    double from;
    double clipFileStart, clipAt;
    int fileRate;
  } kCases[] = {
      {"the clip after the reference's start", 2.0, 0.0, 2.25, kRate},
      {"the clip from inside its file, before the buffer", 2.0, 1.0, 0.5, kRate},
      {"a file at 44.1 kHz", 2.0, 0.0, 1.75, 44100},
  };
  const Asset recorder = wav("recorder.wav", 8.0, 3.0);  // its click at 3 s of the timeline
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Asset camera = wav(std::string("camera-") + std::to_string(c.fileRate) + ".wav", 6.0, 2.5, c.fileRate);
    TimelineClip clip({}, "CAM", camera, c.clipFileStart, 5.0 - c.clipFileStart, c.clipAt, 1);
    TimelineClip reference({}, "recorder", recorder, 0.0, 8.0, 0.0, -1);
    const ListenSource mine[] = {listenSource(clip, c.from, 3.0, kRate, fileDecoder())};
    const ListenSource theirs[] = {listenSource(reference, c.from, 3.0, kRate, fileDecoder())};
    const std::vector<float> out = listeningBuffer(mine, theirs, c.from, 3 * kRate, kRate);
    // The camera's click at 2.5 s of its file, on the timeline at its place.
    const int64_t left = std::llround((c.clipAt + 2.5 - c.clipFileStart - c.from) * kRate);
    if (c.fileRate == kRate) {
      EXPECT_EQ(soundingFrames(out, 0), std::vector<int64_t>{left});
      EXPECT_EQ(soundingFrames(out, 1), std::vector<int64_t>{std::llround((3.0 - c.from) * kRate)});
    } else {
      // Resampled: the click is spread, its peak on its frame.
      EXPECT_NEAR(double(loudestFrame(out, 0)), double(left), 1.0);
    }
  }
}

// A clip that does not sound in the window, or names no media, is silence.
TEST_F(ListeningFiles, AClipOutsideTheWindowIsSilent) {
  const Asset camera = wav("camera.wav", 4.0, 1.0);
  TimelineClip later({}, "CAM", camera, 0.0, 4.0, 20.0, 1);
  EXPECT_TRUE(listenSource(later, 2.0, 3.0, kRate, fileDecoder()).samples.empty());
  TimelineClip earlier({}, "CAM", camera, 0.0, 4.0, -10.0, 1);
  EXPECT_TRUE(listenSource(earlier, 2.0, 3.0, kRate, fileDecoder()).samples.empty());
  Asset none = camera;
  none.url.reset();
  TimelineClip nowhere({}, "CAM", none, 0.0, 4.0, 2.0, 1);
  EXPECT_TRUE(listenSource(nowhere, 2.0, 3.0, kRate, fileDecoder()).samples.empty());
}

}  // namespace
}  // namespace corvane
