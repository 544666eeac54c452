#include "audio/audio_decoder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>

#include "audio/media_reader.h"
#include "base/sync_error.h"
#include "test_media.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::writeWav;

// Quiet noise with single-sample clicks at the given times: a signal whose
// position after any codec can be read off its peaks.
std::vector<float> clicks(double seconds, std::initializer_list<double> times, int rate = 48000) {
  std::vector<float> x = test::noise(size_t(seconds * rate), 7, 0.01f);
  for (double t : times) x[size_t(std::lround(t * rate))] = 0.9f;
  return x;
}

// The index of the largest |x| within ±400 samples of `around`.
int64_t peakNear(const std::vector<float>& x, int64_t around) {
  int64_t best = -1;
  float value = 0;
  for (int64_t i = std::max<int64_t>(0, around - 400); i < std::min<int64_t>(int64_t(x.size()), around + 400); ++i)
    if (std::fabs(x[size_t(i)]) > value) value = std::fabs(x[size_t(i)]), best = i;
  return best;
}

bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

class DecoderFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-audio-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

 public:
  fs::path file(const std::string& name) const { return dir_ / name; }
  static Url url(const fs::path& path) { return Url::fromPath(path); }

  // Runs the ffmpeg tool with `args`, in which "{dir}" stands for the
  // temporary folder; the output is the file `name` there.
  fs::path ffmpeg(const std::string& name, std::string args) const {
    for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, dir_.string());
    const std::string command = "ffmpeg -nostdin -v error -y " + args + " " + file(name).string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file(name);
  }

  static std::string messageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const SyncError& e) {
      return e.what();
    }
    return "(no error)";
  }

 protected:
  fs::path dir_;
};

// The decoder lines the file's timeline up with the samples: a click at t
// seconds lands at (t - start) × 8000, whether the start needs a seek or not.
TEST_F(DecoderFiles, ClicksLandOnTheirSample) {
  writeWav(file("clicks.wav"), clicks(30, {1.0, 20.0}), {});
  struct {
    double start;
    int64_t at;
  } const cases[] = {{0.25, 6000}, {0.0, 8000}, {-2.0, 8000}, {19.5, 4000}, {17.0, 24000}};
  for (const auto& c : cases) {
    const auto samples = audio::decode(url(file("clicks.wav")), c.start, 4.0, 1);
    ASSERT_EQ(samples.size(), 32000u);
    EXPECT_EQ(peakNear(samples, c.at), c.at) << "start " << c.start;
  }
  // Decimation by 2 delays by 8 output samples.
  const auto halved = audio::decode(url(file("clicks.wav")), 0.25, 4.0, 2);
  EXPECT_EQ(halved.size(), (32000u - 33) / 2 + 1);
  EXPECT_EQ(peakNear(halved, 3000 - 8), 3000 - 8);

  // The envelope the decimating read makes on the way is of the decoder's
  // own rate, without the filter's delay: the click at 1 s, 0.75 s into
  // the stretch, is loudest in bin 375, the resampler's ringing in the bin
  // before it at most; the stretch's 4 s are 2000 bins.
  for (int decim : {2, 8}) {
    audio::Envelope envelope;
    audio::decode(url(file("clicks.wav")), 0.25, 4.0, decim, &envelope);
    ASSERT_EQ(envelope.size(), 2000u) << decim;
    const float click = envelope.bin(375).high;
    EXPECT_GT(click, 0.1f);
    for (size_t b = 0; b < envelope.size(); ++b) {
      if (b == 375) continue;
      ASSERT_LT(envelope.bin(b).high, b == 374 || b == 376 ? click : click / 8) << "bin " << b << ", by " << decim;
    }
  }
  // The refinement's reads at the decoder's rate make none.
  audio::Envelope none;
  audio::decode(url(file("clicks.wav")), 0.25, 4.0, 1, &none);
  EXPECT_TRUE(none.empty());
}

TEST_F(DecoderFiles, StretchPastTheEndIsCutShort) {
  writeWav(file("short.wav"), clicks(3, {1.0}), {});
  EXPECT_EQ(audio::decode(url(file("short.wav")), 1.0, 10.0, 1).size(), 16000u);
  EXPECT_EQ(audio::decode(url(file("short.wav")), 2.0, 0.75, 1).size(), 6000u);
}

class DecoderMedia : public DecoderFiles {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
    DecoderFiles::SetUp();
  }
};

// Each format is made by FFmpeg's encoders from one source: 7 s at 48 kHz
// with clicks at 1, 2.5, 4.5 and 6 s (src.wav), or from its two halves, one
// per channel (l.wav with the clicks at 1 and 4.5 s, r.wav with the others),
// which shows that the mix down takes every channel. Two stretches are read,
// one from the start of the file and one after a seek; both must put the
// clicks where the source has them.
struct FormatCase {
  const char* name;
  const char* file;
  const char* args;  // ffmpeg's arguments; "{dir}" is the test's folder
  int tolerance;     // samples; lossy codecs may move a click's peak by one
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DecoderFormats : public DecoderMedia, public testing::WithParamInterface<FormatCase> {};

TEST_P(DecoderFormats, EveryFormatKeepsTheTimeline) {
  const FormatCase& c = GetParam();
  writeWav(file("src.wav"), clicks(7, {1.0, 2.5, 4.5, 6.0}), {});
  writeWav(file("l.wav"), clicks(7, {1.0, 4.5}), {});
  writeWav(file("r.wav"), clicks(7, {2.5, 6.0}), {});
  const fs::path media = ffmpeg(c.file, c.args);
  for (double start : {0.5, 4.0}) {
    const auto samples = audio::decode(url(media), start, 2.5, 1);
    ASSERT_EQ(samples.size(), 20000u) << start;
    EXPECT_NEAR(peakNear(samples, 4000), 4000, c.tolerance) << "start " << start;
    EXPECT_NEAR(peakNear(samples, 16000), 16000, c.tolerance) << "start " << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecoderFormats,
    testing::Values(
        FormatCase{"Wav44k", "a.wav", "-i {dir}/src.wav -ar 44100", 0},
        FormatCase{"Wav96k24bit", "a.wav", "-i {dir}/src.wav -ar 96000 -c:a pcm_s24le", 0},
        FormatCase{"Stereo", "a.wav", "-i {dir}/l.wav -i {dir}/r.wav -filter_complex amerge=inputs=2", 0},
        FormatCase{"Surround51", "a.wav",
                   "-i {dir}/l.wav -i {dir}/r.wav -filter_complex 'amerge=inputs=2,pan=5.1|FL=c0|BR=c1'", 0},
        FormatCase{"Flac", "a.flac", "-i {dir}/src.wav", 0},
        FormatCase{"Mp3", "a.mp3", "-i {dir}/src.wav -c:a libmp3lame -b:a 128k", 1},
        FormatCase{"AacMp4WithVideo", "a.mp4",
                   "-f lavfi -i color=black:s=64x64:r=25:d=7 -i {dir}/src.wav -c:v mpeg4 -c:a aac -b:a 128k", 1},
        FormatCase{"AacMovWithVideo", "a.mov",
                   "-f lavfi -i color=black:s=64x64:r=25:d=7 -i {dir}/src.wav -c:v mpeg4 -c:a aac -b:a 128k", 1},
        FormatCase{"Aac51Mp4", "a.mp4",
                   "-i {dir}/l.wav -i {dir}/r.wav -filter_complex 'amerge=inputs=2,pan=5.1|FC=c0|BL=c1' -c:a aac", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The lag in samples, to a fraction of one, at which `b` best lines up with
// `a`, searched within ±8: the peak of their correlation and a parabola
// through its neighbours.
double subsampleLag(const std::vector<float>& a, const std::vector<float>& b) {
  auto at = [&](int lag) {
    double sum = 0;
    for (size_t i = 16; i + 16 < std::min(a.size(), b.size()); ++i) sum += double(a[i]) * b[size_t(int64_t(i) + lag)];
    return sum;
  };
  int best = -8;
  for (int lag = -8; lag <= 8; ++lag)
    if (at(lag) > at(best)) best = lag;
  const double l = at(best - 1), c = at(best), r = at(best + 1);
  return best + 0.5 * (l - r) / (l - 2 * c + r);
}

// One sound as a recorder's 48 kHz WAV, a camera's 48 kHz AAC and a 44.1 kHz
// WAV: the first two are decimated directly from their rate, the last goes
// through the resampler, and all three line up to within a tenth of a
// sample at the full rate and at the analysis rate.
TEST_F(DecoderMedia, OneSoundLinesUpWhateverItsFormat) {
  std::vector<float> sound = test::noise(size_t(10 * 48000), 11, 0.3f);
  writeWav(file("rec.wav"), sound, {});
  ffmpeg("cam.m4a", "-i {dir}/rec.wav -c:a aac -b:a 192k");
  ffmpeg("rec44.wav", "-i {dir}/rec.wav -ar 44100");
  for (int decim : {1, 2}) {
    const auto wav = audio::decode(url(file("rec.wav")), 1.0, 8.0, decim);
    for (const char* other : {"cam.m4a", "rec44.wav"}) {
      const auto samples = audio::decode(url(file(other)), 1.0, 8.0, decim);
      ASSERT_EQ(samples.size(), wav.size()) << other;
      EXPECT_NEAR(subsampleLag(wav, samples), 0, 0.1) << other << " at 1/" << decim;
    }
  }
}

// A recorder's mono WAV is converted to float without the resampler: in 16
// bits, 24 bits (decoded to 32) and float, the same sound gives the same
// samples to the last bit, as the resampler's scaling gives them.
TEST_F(DecoderMedia, MonoWavReadsTheSameInEverySampleFormat) {
  writeWav(file("s16.wav"), test::noise(size_t(4 * 48000), 5, 0.3f), {});
  ffmpeg("s24.wav", "-i {dir}/s16.wav -c:a pcm_s24le");
  ffmpeg("f32.wav", "-i {dir}/s16.wav -c:a pcm_f32le");
  for (int decim : {1, 4}) {
    const auto s16 = audio::decode(url(file("s16.wav")), 0.5, 3.0, decim);
    ASSERT_FALSE(s16.empty());
    for (const char* other : {"s24.wav", "f32.wav"})
      EXPECT_EQ(audio::decode(url(file(other)), 0.5, 3.0, decim), s16) << other << " at 1/" << decim;
  }
}

// A transport stream whose clock starts near 10000 s reads the same as one
// whose clock starts near 0: times count from the container's start.
TEST_F(DecoderMedia, TransportStreamTimesCountFromItsStart) {
  writeWav(file("src.wav"), clicks(7, {1.0, 2.5, 4.5, 6.0}), {});
  const std::string args = "-f lavfi -i color=black:s=64x64:r=25:d=7 -i {dir}/src.wav -c:v mpeg2video -c:a mp2 ";
  const fs::path near = ffmpeg("near.ts", args + "-output_ts_offset 0 -muxdelay 0");
  const fs::path far = ffmpeg("far.ts", args + "-output_ts_offset 10000");
  for (double start : {0.5, 4.0}) {
    const auto a = audio::decode(url(near), start, 2.5, 1);
    const auto b = audio::decode(url(far), start, 2.5, 1);
    // After a seek the two searches may land on different frames; the
    // decoders then agree to rounding, not to the bit.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << "start " << start << " at " << i;
    // The encoder's delay of 481 samples at 48 kHz is part of this file's
    // timeline: the audio starts 10 ms before the video.
    EXPECT_NEAR(peakNear(b, 4000), 4000 + 80, 1) << "start " << start;
  }
}

// Two audio streams are summed at unit gain, each on its own timeline.
TEST_F(DecoderMedia, AudioStreamsAreSummed) {
  writeWav(file("a.wav"), clicks(7, {1.0, 4.5}), {});
  writeWav(file("b.wav"), clicks(7, {2.5, 6.0}, 44100), {.rate = 44100});
  const fs::path both = ffmpeg("both.mov",
                               "-f lavfi -i color=black:s=64x64:r=25:d=7 -i {dir}/a.wav -i {dir}/b.wav "
                               "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a pcm_s16le");
  for (double start : {0.5, 4.0}) {
    const auto sum = audio::decode(url(both), start, 2.5, 1);
    const auto a = audio::decode(url(file("a.wav")), start, 2.5, 1);
    const auto b = audio::decode(url(file("b.wav")), start, 2.5, 1);
    ASSERT_EQ(sum.size(), a.size());
    ASSERT_EQ(sum.size(), b.size());
    // Read from the file's start, both files put the resampler on the same
    // grid and the sum is exact. After a seek each file lands on its own
    // input sample, and the 8 kHz grid follows it to within half a sample,
    // so only the clicks are compared there.
    if (start < 1) {
      for (size_t i = 0; i < sum.size(); ++i) ASSERT_NEAR(sum[i], a[i] + b[i], 1e-6) << "at " << i;
    }
    EXPECT_NEAR(peakNear(sum, 4000), 4000, 1) << "start " << start;
    EXPECT_NEAR(peakNear(sum, 16000), 16000, 1) << "start " << start;
  }
}

struct FailureCase {
  const char* name;
  bool needsFfmpeg;
  // Makes the file in the test's folder and returns the URL to decode.
  std::function<Url(const DecoderFiles&)> make;
  double start, duration;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecoderFailures : public DecoderFiles, public testing::WithParamInterface<FailureCase> {};

TEST_P(DecoderFailures, EndsWithItsMessage) {
  const FailureCase& c = GetParam();
  if (c.needsFfmpeg && !haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
  const Url target = c.make(*this);
  EXPECT_EQ(messageOf([&] { audio::decode(target, c.start, c.duration, 2); }), c.message);
}

// Keeps the first `share` of a file's bytes.
void truncate(const fs::path& path, double share) {
  fs::resize_file(path, uintmax_t(double(fs::file_size(path)) * share));
}

const char* const kMovie = "-f lavfi -i color=black:s=64x64:r=25:d=3 -f lavfi -i sine=d=3:r=48000 -c:v mpeg4 -c:a aac ";

INSTANTIATE_TEST_SUITE_P(
    Files, DecoderFailures,
    testing::Values(
        FailureCase{"NotALocalFile", false, [](auto&) { return *Url::parse("http://127.0.0.1:9/a.mov"); }, 0, 5,
                    "can't be read (not a local file)"},
        FailureCase{"MissingFile", false, [](auto& t) { return t.url(t.file("none.wav")); }, 0, 5,
                    "can't be read (No such file or directory)"},
        // A pipe nobody writes to would hold the run for ever.
        FailureCase{"Fifo", false,
                    [](auto& t) {
                      ::mkfifo(t.file("rec.wav").c_str(), 0600);
                      return t.url(t.file("rec.wav"));
                    },
                    0, 5, "can't be read (not a regular file)"},
        FailureCase{"Folder", false,
                    [](auto& t) {
                      fs::create_directories(t.file("take.wav"));
                      return t.url(t.file("take.wav"));
                    },
                    0, 5, "can't be read (not a regular file)"},
        FailureCase{"EmptyFile", false,
                    [](auto& t) {
                      std::ofstream(t.file("empty.mov"));
                      return t.url(t.file("empty.mov"));
                    },
                    0, 5, "can't be read (Invalid data found when processing input)"},
        FailureCase{"TextNamedMov", false,
                    [](auto& t) {
                      std::ofstream(t.file("notes.mov")) << "These are the director's notes, not a movie.\n";
                      return t.url(t.file("notes.mov"));
                    },
                    0, 5, "can't be read (Invalid data found when processing input)"},
        FailureCase{"UnknownCodec", false,
                    [](auto& t) {
                      writeWav(t.file("odd.wav"), clicks(3, {}), {.formatTag = 0x7A7A});
                      return t.url(t.file("odd.wav"));
                    },
                    0, 2, "unsupported audio format"},
        FailureCase{"TooShort", false,
                    [](auto& t) {
                      writeWav(t.file("blip.wav"), clicks(0.4, {}), {});
                      return t.url(t.file("blip.wav"));
                    },
                    0, 5, "audio too short or empty"},
        FailureCase{"ExactlyHalfASecond", false,
                    [](auto& t) {
                      writeWav(t.file("half.wav"), clicks(3, {}), {});
                      return t.url(t.file("half.wav"));
                    },
                    1, 0.5, "audio too short or empty"},
        FailureCase{"StartPastTheEnd", false,
                    [](auto& t) {
                      writeWav(t.file("past.wav"), clicks(3, {}), {});
                      return t.url(t.file("past.wav"));
                    },
                    60, 5, "audio too short or empty"},
        FailureCase{"NoAudio", true,
                    [](auto& t) { return t.url(t.ffmpeg("silent.mp4", "-f lavfi -i color=black:s=64x64:r=25:d=2 -c:v mpeg4")); },
                    0, 2, "no audio track"},
        FailureCase{"CutOffMp4", true,
                    [](auto& t) {
                      const fs::path path = t.ffmpeg("cut.mp4", std::string(kMovie) + "-movflags +faststart");
                      truncate(path, 0.5);
                      return t.url(path);
                    },
                    0, 3, "reading interrupted (the audio ends before its stated length)"},
        FailureCase{"CutOffMp4BeforeItsIndex", true,
                    [](auto& t) {
                      const fs::path path = t.ffmpeg("cut.mp4", kMovie);  // index at the end
                      truncate(path, 0.5);
                      return t.url(path);
                    },
                    0, 3, "can't be read (Invalid data found when processing input)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage in the middle of a file: in an MP4, whose index survives, it costs
// the damaged frames and what remains keeps its place on the timeline. An MP3
// loses frames without a trace, so its audio ends before the length its
// header states and everything after the damage would be early: the clip
// fails rather than be placed wrongly.
TEST_F(DecoderMedia, DamagedFrames) {
  struct {
    const char* name;
    const char* message;  // null: decoded
  } const cases[] = {{"damaged.mp4", nullptr},
                     {"damaged.mp3", "reading interrupted (the audio ends before its stated length)"}};
  writeWav(file("src.wav"), clicks(6, {1.0, 5.0}), {});
  for (const auto& c : cases) {
    const fs::path path = ffmpeg(c.name, "-i {dir}/src.wav");
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      std::mt19937 random(3);
      const auto size = fs::file_size(path);
      f.seekp(std::streamoff(size * 2 / 5));
      for (uintmax_t i = 0; i < size / 5; ++i) f.put(char(random()));
    }
    if (c.message) {
      EXPECT_EQ(messageOf([&] { audio::decode(url(path), 0.5, 5.0, 1); }), c.message);
      continue;
    }
    const auto samples = audio::decode(url(path), 0.5, 5.0, 1);
    ASSERT_EQ(samples.size(), 40000u) << c.name;
    EXPECT_NEAR(peakNear(samples, 4000), 4000, 1) << c.name;
    EXPECT_NEAR(peakNear(samples, 36000), 36000, 1) << c.name;
  }
}

// Pink noise under a slow tremolo, with a silent second at 9 s, made as
// `name` from a source at 48 kHz by the encoder `args` give.
fs::path pieceSource(const DecoderFiles& files, double seconds) {
  return files.ffmpeg("source.wav", "-f lavfi -i anoisesrc=d=" + std::to_string(seconds) +
                                        ":c=pink:a=0.4:r=48000:s=3 -af "
                                        "\"tremolo=f=0.7:d=0.8,volume=enable='between(t,9,10)':volume=0\" "
                                        "-c:a pcm_s16le");
}

// What each piece of a read in pieces was handed.
struct Gathered : audio::MixSink {
  void add(std::span<const float> more) override { samples.insert(samples.end(), more.begin(), more.end()); }
  std::vector<float> samples;
};

// A file read in pieces on several threads holds, joined, the samples of one
// read, to the bit: from the start or from partway, up to the file's end or
// short of it, each piece's overlap the next piece's first samples. Only
// audio whose frames decode alone, timed and sought to the sample, is cut
// (PCM, FLAC); the rest is left to one read: AAC and MP3, whose decoders
// carry state along the stream (and whose first packets are the encoder's
// priming), a rate the resampler's phase runs across, two streams summed,
// a damaged frame that one read fills with silence.
TEST_F(DecoderFiles, ReadInPiecesJoinsToTheSamplesOfOneRead) {
  if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
  pieceSource(*this, 24);
  struct Case {
    const char* name;
    const char* args;  // from {dir}/source.wav
    bool cut;          // read in pieces
  };
  const Case cases[] = {
      {"mono.wav", "-c:a pcm_s16le", true},
      {"stereo.wav", "-ac 2 -c:a pcm_s24le", true},  // mixed down by the resampler
      {"float.wav", "-ac 1 -c:a pcm_f32le", true},
      {"pcm.mov", "-ac 2 -c:a pcm_s16le -f mov", true},
      {"pcm.aiff", "-c:a pcm_s16be", true},
      {"flac.flac", "-c:a flac", true},
      {"rate96.flac", "-ac 2 -ar 96000 -c:a flac", true},
      {"rate16.wav", "-ar 16000 -c:a pcm_s16le", true},
      {"rate44.wav", "-ar 44100 -c:a pcm_s16le", false},
      {"aac.m4a", "-c:a aac -b:a 128k", false},
      {"mp3.mp3", "-c:a libmp3lame -b:a 128k", false},
      {"two.mov", "-i {dir}/source.wav -map 0:a -map 1:a -c:a pcm_s16le -f mov", false},
  };
  struct Read {
    double start;
    int64_t expected;  // mix samples
  };
  const Read reads[] = {{0, 24 * 8000}, {0.4, 30 * 8000}, {7.3, 14 * 8000}, {2.5, 21 * 8000 + 13}};
  for (const Case& c : cases) {
    const fs::path path = ffmpeg(c.name, std::string("-i {dir}/source.wav ") + c.args);
    for (const Read& r : reads) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(r.start));
      std::vector<float> whole;
      ASSERT_TRUE(audio::readMixedAudio(path, r.start, r.expected, whole).ok());
      std::vector<std::unique_ptr<Gathered>> pieces;
      std::vector<int64_t> starts;
      const audio::PieceCut cut{5, 3, 64, 2.0};
      bool pieced = false;
      ASSERT_TRUE(audio::readMixedAudioInPieces(path, r.start, r.expected, cut,
                                                [&](std::span<const int64_t> first) {
                                                  starts.assign(first.begin(), first.end());
                                                  std::vector<audio::MixSink*> all;
                                                  for (size_t i = 0; i < starts.size(); ++i)
                                                    all.push_back(
                                                        pieces.emplace_back(std::make_unique<Gathered>()).get());
                                                  return all;
                                                },
                                                pieced)
                      .ok());
      EXPECT_EQ(pieced, c.cut);
      if (!pieced) continue;
      ASSERT_GE(pieces.size(), 4u);
      std::vector<float> joined;
      for (size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<float>& got = pieces[i]->samples;
        if (i + 1 == pieces.size()) {
          joined.insert(joined.end(), got.begin(), got.end());
          break;
        }
        EXPECT_EQ(starts[i + 1] % cut.grain, 0);
        // Its own samples and the overlap, which are the next piece's first.
        const size_t own = size_t(starts[i + 1] - starts[i]);
        ASSERT_EQ(got.size(), own + size_t(cut.overlap)) << "piece " << i;
        joined.insert(joined.end(), got.begin(), got.begin() + ptrdiff_t(own));
        const std::vector<float>& next = pieces[i + 1]->samples;
        ASSERT_GE(next.size(), size_t(cut.overlap));
        EXPECT_EQ(std::memcmp(got.data() + own, next.data(), size_t(cut.overlap) * sizeof(float)), 0)
            << "piece " << i;
      }
      ASSERT_EQ(joined.size(), whole.size());
      size_t first = whole.size();
      for (size_t k = 0; k < whole.size() && first == whole.size(); ++k)
        if (std::memcmp(&joined[k], &whole[k], sizeof(float)) != 0) first = k;
      EXPECT_EQ(first, whole.size()) << "the first sample that differs";
    }
  }
}

// A stop asked for while the pieces read ends every one of them, whichever
// asks (the first, which the others wait for, or a later one), and the
// read in pieces gives up; decode() then fails as a stopped read does.
TEST_F(DecoderFiles, StopEndsEveryPiece) {
  if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
  const fs::path path = ffmpeg("long.flac", "-i " + pieceSource(*this, 60).string() + " -c:a flac");
  struct Stopping : audio::MixSink {
    Stopping(std::stop_source& stop, bool asks) : stop(stop), asks(asks) {}
    void add(std::span<const float>) override {
      if (asks) stop.request_stop();
    }
    std::stop_source& stop;
    bool asks;
  };
  // Two pieces of 30 s: each hands on its first samples well before its
  // end, and asks then.
  for (size_t asking : {size_t(0), size_t(1)}) {
    SCOPED_TRACE("piece " + std::to_string(asking) + " asks");
    std::stop_source stop;
    std::vector<std::unique_ptr<Stopping>> sinks;
    bool pieced = true;
    audio::readMixedAudioInPieces(
        path, 0, 60 * 8000, audio::PieceCut{2, 1, 0, 2.0},
        [&](std::span<const int64_t> starts) {
          std::vector<audio::MixSink*> all;
          for (size_t i = 0; i < starts.size(); ++i)
            all.push_back(sinks.emplace_back(std::make_unique<Stopping>(stop, i == asking)).get());
          return all;
        },
        pieced, stop.get_token());
    EXPECT_FALSE(pieced);
    EXPECT_TRUE(stop.stop_requested());
  }
  std::stop_source stopped;
  stopped.request_stop();
  const fs::path wav = file("source.wav");
  EXPECT_EQ(messageOf([&] { audio::decode(url(wav), 0, 60, 2, nullptr, stopped.get_token(), 4); }),
            messageOf([&] { audio::decode(url(wav), 0, 60, 2, nullptr, stopped.get_token(), 1); }));
}

// A damaged or cut-off file reads on several threads as on one: the same
// samples, or the same complaint. (A damaged frame is silence in one read,
// as players skip it; a file shorter than its header says fails.)
TEST_F(DecoderFiles, DamagedFilesReadOnThreadsAsOnOne) {
  if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
  const double seconds = 2.5 * audio::kShortestPiece;
  pieceSource(*this, seconds);
  struct Case {
    const char* name;
    const char* args;
    double at, part;  // where the damage starts, and how much of the file it takes, as fractions of it
    bool cut;         // the rest of the file is cut off, not overwritten
  };
  const Case cases[] = {
      {"few.flac", "-c:a flac", 0.5, 1e-6, false},
      {"many.flac", "-c:a flac", 0.4, 0.2, false},
      {"short.wav", "-c:a pcm_s16le", 0.6, 0, true},
      {"short.flac", "-c:a flac", 0.7, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = ffmpeg(c.name, std::string("-i {dir}/source.wav ") + c.args);
    const auto size = fs::file_size(path);
    if (c.cut) {
      fs::resize_file(path, uintmax_t(double(size) * c.at));
    } else {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      std::mt19937 random(5);
      f.seekp(std::streamoff(double(size) * c.at));
      for (uintmax_t i = 0; i < std::max<uintmax_t>(8, uintmax_t(double(size) * c.part)); ++i) f.put(char(random()));
    }
    auto read = [&](unsigned threads, std::vector<float>& samples) {
      return messageOf([&] { samples = audio::decode(url(path), 0, seconds, 2, nullptr, {}, threads); });
    };
    std::vector<float> one, three;
    EXPECT_EQ(read(3, three), read(1, one));
    ASSERT_EQ(three.size(), one.size());
    if (!one.empty()) {
      EXPECT_EQ(std::memcmp(three.data(), one.data(), one.size() * sizeof(float)), 0);
    }
  }
}

// The analysis samples and the envelope of a long recording come out of
// decode() the same on any number of threads: the decimation's filter and
// the envelope's bins run across the pieces' joins.
TEST_F(DecoderFiles, DecodeOnThreadsGivesTheBitsOfOneThread) {
  if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed to make media";
  const fs::path path = pieceSource(*this, 4.5 * audio::kShortestPiece);
  struct Read {
    double start, duration;
    int decim;
  };
  const Read reads[] = {{0, 4.5 * audio::kShortestPiece, 2}, {0, 600, 1}, {37.3, 400, 3}, {0.4, 299, 4}};
  for (const Read& r : reads) {
    audio::Envelope wholeEnvelope;
    const std::vector<float> whole = audio::decode(url(path), r.start, r.duration, r.decim, &wholeEnvelope);
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE("from " + std::to_string(r.start) + " by " + std::to_string(r.decim) + " on " +
                   std::to_string(threads));
      audio::Envelope envelope;
      const std::vector<float> pieces = audio::decode(url(path), r.start, r.duration, r.decim, &envelope, {}, threads);
      ASSERT_EQ(pieces.size(), whole.size());
      EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(float)), 0);
      ASSERT_EQ(envelope.size(), wholeEnvelope.size());
      size_t differ = 0;
      for (size_t i = 0; i < envelope.size(); ++i) differ += envelope.code(i) != wholeEnvelope.code(i);
      EXPECT_EQ(differ, 0u);
      EXPECT_EQ(envelope.peak(), wholeEnvelope.peak());
    }
  }
}

}  // namespace
}  // namespace corvane
