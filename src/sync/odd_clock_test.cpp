// The odd clock on clips placed by hand: when the cameras' clocks make the
// reference the one that is off, and where the timeline counted in the
// cameras' time puts each clip.
#include "sync/odd_clock.h"

#include <memory>

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::unique_ptr<TimelineClip> placedClip(int lane, bool video, double position, double duration, double ppm) {
  Asset asset;
  asset.hasVideo = video;
  auto clip = std::make_unique<TimelineClip>(pugi::xml_node(), "clip", asset, 0, duration, position, lane);
  clip->clock = ClockDrift::fromPpm(ppm);
  return clip;
}

TEST(OddClock, EveryCameraOffByTheSameMakesTheReferenceTheOddOne) {
  struct Camera {
    int lane;
    bool video;
    double ppm;
  };
  const struct {
    const char* what;
    std::vector<Camera> cameras;
    std::optional<double> odd;
  } cases[] = {
      {"two camera lanes alike: the upper middle is shared", {{1, true, 1000}, {2, true, 1004}}, 1004},
      {"three, the middle one shared", {{1, true, -600}, {2, true, -620}, {3, true, -590}}, -600},
      {"one camera lane, however many clips", {{1, true, 1000}, {1, true, 1000}}, std::nullopt},
      {"too little off to say", {{1, true, 45}, {2, true, 45}}, std::nullopt},
      {"just enough", {{1, true, 50}, {2, true, 50}}, 50},
      {"too far apart", {{1, true, 200}, {2, true, 180}}, std::nullopt},
      {"apart by a twentieth of it", {{1, true, 1000}, {2, true, 1052}}, 1052},
      {"apart by more", {{1, true, 1000}, {2, true, 1053}}, std::nullopt},
      {"a second recorder is no camera", {{1, true, 1000}, {-2, false, 1000}}, std::nullopt},
      {"the reference's own clips are not counted", {{1, true, 1000}, {-1, true, 1000}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TimelineClip>> clips;
    clips.push_back(placedClip(-1, false, 0, 600, 0));  // the anchor
    for (const Camera& camera : c.cameras) clips.push_back(placedClip(camera.lane, camera.video, 10, 60, camera.ppm));
    std::vector<TimelineClip*> placed;
    for (auto& clip : clips) placed.push_back(clip.get());
    const std::optional<ClockDrift> odd = oddReferenceClock(placed, -1);
    EXPECT_EQ(odd ? std::optional(odd->ppm()) : std::nullopt, c.odd) << c.what;
  }
}

// Cameras 1000 ppm fast against the recorder from 100 s: 100 s of
// reference time after the anchor are 100 / 0.999 s of the cameras'. A
// camera that ran at that rate keeps no drift; the recorder's second file,
// at the reference's own clock, now drifts the other way, by enough over
// its length to keep.
TEST(OddClock, TheTimelineInTheCamerasTime) {
  const ClockDrift cameras = ClockDrift::fromPpm(1000);
  const double scale = 1 - 1000e-6, frame = 0.04;
  const auto camera = placedClip(1, true, 200, 60, 1000), recorder = placedClip(-1, false, 400, 600, 0),
             anchor = placedClip(-1, false, 100, 600, 0);
  const InCamerasTime atCamera = inCamerasTime(*camera, 100, cameras, frame);
  EXPECT_DOUBLE_EQ(atCamera.position, 100 + 100 / scale);
  EXPECT_NEAR(atCamera.clock.ppm(), 0, 1e-9);
  EXPECT_FALSE(atCamera.drift);
  const InCamerasTime atRecorder = inCamerasTime(*recorder, 100, cameras, frame);
  EXPECT_DOUBLE_EQ(atRecorder.position, 100 + 300 / scale);
  EXPECT_NEAR(atRecorder.clock.ppm(), (1 - 1 / scale) * 1e6, 1e-6);
  ASSERT_TRUE(atRecorder.drift);
  EXPECT_EQ(atRecorder.drift->ppm(), atRecorder.clock.ppm());
  EXPECT_EQ(inCamerasTime(*anchor, 100, cameras, frame).position, 100);
  // A clip too short for the same rate to move its end by enough keeps none.
  EXPECT_FALSE(inCamerasTime(*placedClip(-2, false, 400, 3, 0), 100, cameras, frame).drift);
}

}  // namespace
}  // namespace corvane
