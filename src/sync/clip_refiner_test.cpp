// The ordered refinement, called directly on clips placed here by hand a
// little off their truth, whose audio is a recorded scene (noise, which
// matches itself at one lag only) read through the audio seam: each clip is
// lined up against a partner settled before it, one refined just before it
// among them, and the outcome is the same however many threads refine ahead.
#include "sync/clip_refiner.h"

#include <map>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "test_media.h"

namespace corvane {
namespace {

constexpr double kFullRate = 8000;

// Clips of one scene: each file holds the scene from `sceneStart` on.
class Scene {
 public:
  Scene() : scene_(test::roomNoise(size_t(200 * kFullRate), 4)) {}

  // A clip of `file` (scene from `sceneStart`, `seconds` long) on `lane`,
  // placed at `position` (its truth is `sceneStart`); without media when
  // `file` is empty.
  TimelineClip* add(const std::string& name, int lane, const std::string& file, double sceneStart, double seconds,
                    double position) {
    Asset asset;
    if (!file.empty()) asset.url = Url::fromPath("/m/" + file, false), files_[file] = {sceneStart, seconds};
    clips_.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), name, asset, 0, seconds, position, lane));
    clips_.back()->position = position;
    placed.push_back(clips_.back().get());
    return placed.back();
  }
  AudioSource audio() const {
    return [this](const Url& url, double start, double duration, int decim) {
      EXPECT_EQ(decim, 1);  // the refinement reads at the full rate
      const auto [sceneStart, seconds] = files_.at(url.lastPathComponent());
      const auto from = size_t(std::llround((sceneStart + std::max(0.0, start)) * kFullRate));
      const auto to = size_t(std::llround((sceneStart + std::min(seconds, start + duration)) * kFullRate));
      return std::vector<float>(scene_.begin() + int64_t(from), scene_.begin() + int64_t(std::max(from, to)));
    };
  }

  std::vector<TimelineClip*> placed;

 private:
  std::vector<float> scene_;
  std::map<std::string, std::pair<double, double>> files_;
  std::vector<std::unique_ptr<TimelineClip>> clips_;
};

// What the refinement settled, clip by clip, in the order it settled them.
struct Settled {
  std::vector<std::string> order;
  std::map<std::string, RefinedPlace> places;
};

// The recorder from 0 s; camera B overlaps its last 30 s; camera C only
// overlaps B, so it is lined up against B once B is refined; B2 plays what
// B plays, placed alike, and lines up against the recorder as B did; D has
// no media.
void refine(Scene& shoot, unsigned workers, Settled& settled, std::optional<size_t> stopAt = std::nullopt,
            std::optional<size_t> slowAt = std::nullopt) {
  const AudioSource audio = shoot.audio();
  const ClipRefiner refiner(audio, -1, 0.04, 2000);
  std::map<const TimelineClip*, size_t> stretch;
  for (size_t i = 0; i < shoot.placed.size(); ++i) stretch[shoot.placed[i]] = i;
  stretch[shoot.placed[3]] = stretch[shoot.placed[1]];
  refineInOrder(
      refiner, shoot.placed, [&](const TimelineClip* clip) { return stretch.at(clip); }, workers,
      [&](size_t i) {
        if (i == stopAt) throw std::runtime_error("stopped");
        if (i == slowAt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      },
      [&](TimelineClip& clip, const RefinedPlace& place) {
        settled.order.push_back(clip.name);
        settled.places[clip.name] = place;
        clip.position = place.position;
      },
      {});
}

void layOut(Scene& shoot) {
  shoot.add("Recorder", -1, "rec.wav", 0, 100, 0);
  shoot.add("B", 1, "B.mov", 70, 80, 70.0006);
  shoot.add("C", 2, "C.mov", 130, 50, 130.0009);
  shoot.add("B2", 3, "B.mov", 70, 80, 70.0006);
  shoot.add("D", 4, "", 0, 30, 150);
}

TEST(RefineInOrder, EachClipAgainstOneSettledBeforeIt) {
  Settled one;
  for (unsigned workers : {1u, 2u, 4u}) {
    Scene shoot;
    layOut(shoot);
    Settled settled;
    refine(shoot, workers, settled);
    EXPECT_EQ(settled.order, (std::vector<std::string>{"B", "C", "B2", "D"})) << workers << " workers";
    EXPECT_NEAR(settled.places.at("B").position, 70, 5e-5);
    EXPECT_NEAR(settled.places.at("C").position, 130, 5e-5);  // through B refined, not B as placed
    EXPECT_TRUE(settled.places.at("B").agreed);
    EXPECT_EQ(settled.places.at("B2").position, settled.places.at("B").position);
    EXPECT_EQ(settled.places.at("D").position, 150);  // no partner: where it was, not agreed
    EXPECT_FALSE(settled.places.at("D").agreed);
    if (workers == 1) {
      one = settled;
      continue;
    }
    for (const auto& [name, place] : one.places) {
      EXPECT_EQ(settled.places.at(name).position, place.position) << name << ", " << workers << " workers";
      EXPECT_EQ(settled.places.at(name).clock.ppm(), place.clock.ppm()) << name;
      EXPECT_EQ(settled.places.at(name).agreed, place.agreed) << name;
    }
  }
}

// Camera B is taken late, so that C, refined ahead, chooses B before B
// is settled: it is refined against B as B was settled, over the stretch
// they share then, as a refinement in order refines it, not as B was placed.
TEST(RefineInOrder, AheadAgainstThePartnerAsItWasSettled) {
  Scene shoot;
  layOut(shoot);
  TimelineClip& c = *shoot.placed[2];
  const double placed = c.position;
  Settled settled;
  refine(shoot, 4, settled, std::nullopt, 1);
  const AudioSource audio = shoot.audio();
  const ClipRefiner refiner(audio, -1, 0.04, 2000);
  c.position = placed;
  const std::optional<Partner> partner = refiner.choosePartner(c, std::vector<const TimelineClip*>{shoot.placed[0], shoot.placed[1]});
  ASSERT_TRUE(partner);
  EXPECT_EQ(partner->clip, shoot.placed[1]);
  EXPECT_EQ(settled.places.at("C").position, refiner.refine(c, *partner).position);
}

// A clip whose shared stretch holds no window keeps what it had: its place,
// and the clock measured along it when it was placed, which the clips
// refined through it and the odd clock read.
TEST(ClipRefiner, NoWindowKeepsThePlaceAndTheClock) {
  Scene shoot;
  shoot.add("Recorder", -1, "rec.wav", 0, 100, 0);
  TimelineClip& camera = *shoot.add("Camera", 1, "cam.mov", 99, 30, 99.0004);
  camera.clock = ClockDrift::fromPpm(120);
  const AudioSource audio = shoot.audio();
  const ClipRefiner refiner(audio, -1, 0.04, 2000);
  const RefinedPlace place = refiner.refine(camera, Partner{shoot.placed[0], 99.0004, 100});
  EXPECT_EQ(place.position, 99.0004);
  EXPECT_EQ(place.clock.ppm(), 120);
  EXPECT_FALSE(place.drift);
  EXPECT_FALSE(place.agreed);
}

// What the caller's step throws before a clip is settled ends the
// refinement there, with the threads ahead of it stopped.
TEST(RefineInOrder, AStopBeforeAClipEndsItThere) {
  Scene shoot;
  layOut(shoot);
  Settled settled;
  EXPECT_THROW(refine(shoot, 4, settled, 2), std::runtime_error);
  EXPECT_EQ(settled.order, std::vector<std::string>{"B"});
  EXPECT_EQ(shoot.placed[2]->position, 130.0009);  // C was never settled
}

}  // namespace
}  // namespace corvane
