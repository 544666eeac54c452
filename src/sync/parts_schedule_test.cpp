// Where the editor's rough placement says a clip may lie, and what a clip
// is owed when its short parts are not searched.
#include "sync/parts_schedule.h"

#include <memory>

#include <gtest/gtest.h>

#include "model/timeline.h"
#include "sync/match_verifier.h"

namespace corvane {
namespace {

std::unique_ptr<TimelineClip> clipAt(double position, double duration, int lane) {
  return std::make_unique<TimelineClip>(pugi::xml_node(), "clip", Asset{}, 0, duration, position, lane);
}

// Lane 1's clips dropped at 1000 s and 5000 s were placed 50 s later and
// 20 s earlier; nothing of lane 2 is placed. A waiting clip is taken to be
// moved as the nearest of its lane was.
TEST(RoughPlaces, EachClipMovesAsTheNearestOfItsLane) {
  auto early = clipAt(1000, 60, 1), late = clipAt(5000, 60, 1);
  early->position = 1050;
  late->position = 4980;
  const RoughPlaces rough({early.get(), late.get()});
  const double reach = RoughPlaces::kReachSeconds;
  const struct {
    const char* what;
    double position, duration;
    int lane;
    double stretchBegin, stretchEnd;
    bool near;
  } cases[] = {
      {"moved as the early one: its end plus reach touches", 2000, 100, 1, 2150 + reach, 9999, false},
      {"moved as the early one: just inside", 2000, 100, 1, 2150 + reach - 1, 9999, true},
      {"moved as the late one", 4000, 100, 1, 0, 3980 - reach, false},
      {"moved as the late one, just inside", 4000, 100, 1, 0, 3980 - reach + 1, true},
      {"a lane with none placed stays where it was dropped", 2000, 100, 2, 2100 + reach - 1, 9999, true},
      {"…and no further", 2000, 100, 2, 2100 + reach, 9999, false},
  };
  for (const auto& c : cases) {
    auto clip = clipAt(c.position, c.duration, c.lane);
    EXPECT_EQ(rough.near(*clip, {{c.stretchBegin, c.stretchEnd}}), c.near) << c.what;
  }
  auto clip = clipAt(2000, 100, 2);
  EXPECT_FALSE(rough.near(*clip, {}));
  EXPECT_TRUE(rough.near(*clip, {{0, 10}, {2050, 2060}}));
}

// Parts are owed where they were not searched, by a clip long enough to
// have them; once tried, they are tried again only on a part's length more
// reference.
TEST(PartsSchedule, OwesWhatItDidNotSearch) {
  const size_t longClip = size_t(2 * MatchVerifier::kDriftPartSamples), shortClip = longClip - 1;
  const int64_t part = int64_t(MatchVerifier::kDriftPartSamples);
  auto farLong = clipAt(90000, 600, 1), farShort = clipAt(90000, 60, 2), nearby = clipAt(100, 600, 3);
  const RoughPlaces rough;
  const Stretches grown = {{0, 7200}};
  PartsSchedule schedule;
  EXPECT_FALSE(schedule.wanted(*farLong, longClip, rough, grown, 7'200'000));
  EXPECT_FALSE(schedule.wanted(*farShort, shortClip, rough, grown, 7'200'000));
  EXPECT_TRUE(schedule.wanted(*nearby, longClip, rough, grown, 7'200'000));
  EXPECT_EQ(schedule.owed(*farLong), grown);
  EXPECT_TRUE(schedule.owed(*farShort).empty());
  EXPECT_TRUE(schedule.owed(*nearby).empty());
  EXPECT_TRUE(schedule.owing());
  schedule.settle(*farLong);
  EXPECT_FALSE(schedule.owing());

  schedule.tried(*nearby, 7'200'000);
  EXPECT_FALSE(schedule.wanted(*nearby, longClip, rough, grown, 7'200'000 + part - 1));
  EXPECT_TRUE(schedule.wanted(*nearby, longClip, rough, grown, 7'200'000 + part));
}

}  // namespace
}  // namespace corvane
