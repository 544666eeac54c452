// The plan of a run's passes on clips and searches made here by hand: what
// it hands each stage, and what it keeps of what the stage decided. No
// audio is read and nothing is matched.
#include "sync/run_plan.h"

#include <memory>

#include <gtest/gtest.h>

#include "model/timeline.h"
#include "sync/match_verifier.h"

namespace corvane {
namespace {

constexpr double kRate = 1000;
// A clip long enough to have short parts, and one just too short.
constexpr size_t kLong = size_t(2 * MatchVerifier::kDriftPartSamples), kShort = kLong - 1;

// A shoot laid out by hand: clips by name, on their lanes, at their places.
struct Shoot {
  TimelineClip* add(const std::string& name, int lane, double position, double duration, bool media = true) {
    Asset asset;
    if (media) asset.url = Url::fromPath("/m/" + name + ".wav", false);
    clips.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), name, asset, 0, duration, position, lane));
    all.push_back(clips.back().get());
    return all.back();
  }
  std::vector<std::string> names(const std::vector<TimelineClip*>& list) const {
    std::vector<std::string> out;
    for (const TimelineClip* c : list) out.push_back(c->name);
    return out;
  }
  std::vector<std::unique_ptr<TimelineClip>> clips;
  std::vector<TimelineClip*> all;
};

// A reference of `seconds` from timeline time `start`, one piece over it all.
struct Reference {
  Reference(double start, double seconds) : audio(std::vector<float>(size_t(seconds * kRate), 0.5f)) {
    layout.start = start;
    layout.length = int64_t(audio.size());
    layout.pieces.push_back({&audio, 0, 1.0f});
  }
  KeptAudio audio;
  ReferenceLayout layout;
};

// A search of a clip that found nothing, against `reference`.
PastSearch searchedAgainst(const Reference& reference) {
  return PastSearch::of(reference.layout, coverage(reference.layout), kRate, Verdict{});
}

TEST(RunPlan, TheAnchorIsTheLongestReferenceClipThatCanBeRead) {
  Angle recorder(-1);
  auto own = [&](const std::string& name, double duration, bool media) {
    Asset asset;
    if (media) asset.url = Url::fromPath("/m/" + name + ".wav", false);
    recorder.clips.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), name, asset, 0, duration, 0, -1));
    return recorder.clips.back().get();
  };
  EXPECT_EQ(anchorOf(recorder), nullptr);
  own("no media", 900, false);
  TimelineClip* first = own("first", 600, true);
  own("as long", 600, true);
  TimelineClip* longest = own("longest", 700, true);
  EXPECT_EQ(anchorOf(recorder), longest);
  longest->problem = "missing file: longest.wav";  // as decoding finds it
  EXPECT_EQ(anchorOf(recorder), first);
}

// The anchor is placed; every other clip with audio waits, in the project's
// order, and the matching's progress counts them from the start.
TEST(RunPlan, EveryReadableClipButTheAnchorWaits) {
  Shoot shoot;
  TimelineClip* a = shoot.add("A", 1, 10, 30);
  TimelineClip* gone = shoot.add("Gone", 2, 10, 30);
  TimelineClip* recorder = shoot.add("Recorder", -1, 0, 100);
  TimelineClip* b = shoot.add("B", 3, 50, 30);
  gone->problem = "missing file: Gone.wav";
  RunPlan plan;
  plan.start(recorder, shoot.all);
  EXPECT_EQ(shoot.names(plan.placed()), (std::vector<std::string>{"Recorder"}));
  EXPECT_EQ(shoot.names(plan.waiting()), (std::vector<std::string>{"A", "B"}));
  EXPECT_DOUBLE_EQ(plan.matchingShare(0), 0);
  EXPECT_DOUBLE_EQ(plan.matchingShare(1), 0.5);
  plan.place({b});
  EXPECT_EQ(shoot.names(plan.placed()), (std::vector<std::string>{"Recorder", "B"}));
  EXPECT_EQ(shoot.names(plan.waiting()), (std::vector<std::string>{"A"}));
  EXPECT_DOUBLE_EQ(plan.matchingShare(0), 0.5);  // one of two placed by an earlier pass
  plan.place({a});
  EXPECT_TRUE(plan.waiting().empty());
}

// The first pass's searches made while the clips decode are the pass's
// own, spent by it; a clip whose short parts that search left alone, since
// it lies far from the anchor, is owed the anchor's stretch, if it is long
// enough to have parts.
TEST(RunPlan, TheFirstPassTakesTheSearchesMadeAhead) {
  Shoot shoot;
  TimelineClip* recorder = shoot.add("Recorder", -1, 0, 600);
  TimelineClip* near = shoot.add("Near", 1, 100, 300);
  TimelineClip* far = shoot.add("Far", 2, 5000, 300);
  TimelineClip* farShort = shoot.add("Far short", 3, 5000, 150);
  RunPlan plan;
  plan.start(recorder, shoot.all);
  EXPECT_TRUE(partsNearAnchor(*near, *recorder));
  EXPECT_FALSE(partsNearAnchor(*far, *recorder));
  const Reference anchorAlone(0, 600);
  for (TimelineClip* clip : {near, far, farShort})
    plan.searchedAhead(*clip, searchedAgainst(anchorAlone), clip == farShort ? kShort : kLong);
  ASSERT_NE(plan.aheadOf(*near), nullptr);
  EXPECT_EQ(plan.aheadOf(*far)->covered, (Stretches{{0, 600}}));
  EXPECT_FALSE(plan.pastOf(*near, false, anchorAlone.layout, kRate));  // not yet a past search
  EXPECT_TRUE(plan.owing());
  EXPECT_EQ(shoot.names(plan.owingClips()), (std::vector<std::string>{"Far"}));

  plan.keepSearches({near, far, farShort}, {searchedAgainst(anchorAlone), searchedAgainst(anchorAlone),
                                            searchedAgainst(anchorAlone)});
  EXPECT_EQ(plan.aheadOf(*near), nullptr);
  ASSERT_TRUE(plan.pastOf(*near, false, anchorAlone.layout, kRate));
  EXPECT_EQ(plan.pastOf(*near, false, anchorAlone.layout, kRate)->covered, (Stretches{{0, 600}}));
  plan.place({far});
  EXPECT_FALSE(plan.owing());  // a placed clip is owed nothing
  EXPECT_FALSE(plan.pastOf(*far, false, anchorAlone.layout, kRate));
}

// A clip owed a search is searched as though the reference had not held
// what it is owed: its past search covers all but that.
TEST(RunPlan, AnOwedSearchIsTheOwedStretchLessThePast) {
  Shoot shoot;
  TimelineClip* recorder = shoot.add("Recorder", -1, 0, 600);
  TimelineClip* far = shoot.add("Far", 2, 9000, 300);
  RunPlan plan;
  plan.start(recorder, shoot.all);
  const Reference anchorAlone(0, 600);
  plan.searchedAhead(*far, searchedAgainst(anchorAlone), kLong);
  plan.keepSearches({far}, {searchedAgainst(anchorAlone)});
  // The next reference starts earlier, at -100 s, and reaches 900 s.
  const Reference grown(-100, 1000);
  EXPECT_EQ(plan.pastOf(*far, false, grown.layout, kRate)->covered, (Stretches{{0, 600}}));
  EXPECT_TRUE(plan.pastOf(*far, true, grown.layout, kRate)->covered.empty());  // owed all it covered
  plan.settleOwed(*far);
  EXPECT_EQ(plan.pastOf(*far, true, grown.layout, kRate)->covered, (Stretches{{0, 600}}));
}

// A pass tries short parts where the reference grew since a clip's last
// search and the rough placement says it may lie; what grew elsewhere is
// owed, to a clip long enough for parts.
TEST(RunPlan, ShortPartsWhereTheReferenceGrewNearTheClip) {
  Shoot shoot;
  TimelineClip* recorder = shoot.add("Recorder", -1, 0, 600);
  TimelineClip* late = shoot.add("Late", 1, 2500, 300);  // dropped past the end of what was first covered
  TimelineClip* far = shoot.add("Far", 2, 90000, 300);
  TimelineClip* farShort = shoot.add("Far short", 3, 90000, 150);
  RunPlan plan;
  plan.start(recorder, shoot.all);
  const Reference before(0, 600), grown(0, 3000);
  const std::vector<std::optional<PastSearch>> pasts = {searchedAgainst(before), searchedAgainst(before),
                                                        std::nullopt};
  const std::vector<char> wanted =
      plan.shortPartsWanted({late, far, farShort}, {kLong, kLong, kShort}, pasts, grown.layout, kRate);
  EXPECT_EQ(wanted, (std::vector<char>{1, 0, 0}));
  EXPECT_EQ(shoot.names(plan.owingClips()), (std::vector<std::string>{"Far"}));
  // Against a reference that grew by less than a part since they were last
  // tried, the parts are not tried again.
  plan.partsTried(*late, grown.layout.length);
  const Reference little(0, 3000 + 0.5 * MatchVerifier::kDriftPartSamples / kRate);
  EXPECT_EQ(plan.shortPartsWanted({late}, {kLong}, {searchedAgainst(grown)}, little.layout, kRate),
            std::vector<char>{0});
}

// The search at every speed takes the waiting clips not yet searched so
// against as much reference, and never a clip whose sound repeats.
TEST(RunPlan, TheDriftSearchTakesWhatItHasNotSearchedAgainstAsMuch) {
  Shoot shoot;
  TimelineClip* recorder = shoot.add("Recorder", -1, 0, 600);
  TimelineClip* a = shoot.add("A", 1, 100, 60);
  shoot.add("B", 2, 100, 60);
  TimelineClip* twice = shoot.add("Twice", 3, 100, 60);
  twice->candidates = {120, 300};
  RunPlan plan;
  plan.start(recorder, shoot.all);
  EXPECT_EQ(shoot.names(plan.driftReady(1000)), (std::vector<std::string>{"A", "B"}));
  plan.driftSearched(*a, 1000);
  EXPECT_EQ(shoot.names(plan.driftReady(1000)), (std::vector<std::string>{"B"}));
  EXPECT_EQ(shoot.names(plan.driftReady(1001)), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace corvane
