// The search of what grew, called directly on references laid out here from
// noise, which matches itself at one lag only, like speech in a room: a
// clip searched before is searched only where the reference grew, its past
// verdict stands where nothing grew, and a place the older reference held
// still counts against a new one.
#include "sync/grown_search.h"

#include <memory>

#include <gtest/gtest.h>

#include "sync/reference_transforms.h"
#include "test_media.h"

namespace corvane {
namespace {

constexpr double kRate = 4000;

int64_t at(double seconds) { return int64_t(seconds * kRate); }

std::vector<float> slice(const std::vector<float>& s, double from, double seconds) {
  return {s.begin() + at(from), s.begin() + at(from + seconds)};
}

// A pass's reference: recordings laid at timeline times, its transforms and
// its search, which counts how often it needs a transform of all of it.
class Reference {
 public:
  explicit Reference(const std::vector<std::pair<double, std::vector<float>>>& pieces) {
    layout_.start = pieces.front().first;
    for (const auto& [position, signal] : pieces) layout_.start = std::min(layout_.start, position);
    for (const auto& [position, signal] : pieces) {
      kept_.push_back(std::make_unique<KeptAudio>(signal));
      const int64_t from = at(position - layout_.start);
      layout_.pieces.push_back({kept_.back().get(), from, 1.0f});
      layout_.length = std::max(layout_.length, from + int64_t(signal.size()) + 1);
    }
    transforms_ = std::make_unique<ReferenceTransforms>(layout_, kRate, nullptr, std::stop_token());
    search_ = std::make_unique<GrownSearch>(
        layout_, kRate,
        [this](size_t length) -> const MatchVerifier& {
          ++wholeSearches;
          return transforms_->verifierFor(length);
        },
        nullptr, std::stop_token());
  }
  PastSearch search(const std::vector<float>& clip, const PastSearch* past = nullptr) const {
    return search_->search(clip, past, true);
  }

  int wholeSearches = 0;

 private:
  std::vector<std::unique_ptr<KeptAudio>> kept_;
  ReferenceLayout layout_;
  std::unique_ptr<ReferenceTransforms> transforms_;
  std::unique_ptr<GrownSearch> search_;
};

TEST(GrownSearch, WhatGrewAndTheWindowsBound) {
  const struct {
    Spans now, before;
    int64_t least;
    Spans grown;
  } cases[] = {
      {{{0, 100}}, {}, 1, {{0, 100}}},
      {{{0, 100}}, {{0, 100}}, 1, {}},
      {{{0, 100}}, {{20, 50}}, 1, {{0, 20}, {50, 100}}},
      {{{0, 100}, {200, 300}}, {{50, 250}}, 1, {{0, 50}, {250, 300}}},
      {{{0, 100}}, {{1, 99}}, 2, {}},  // a rounding's edge is no growth
      {{{0, 100}}, {{-10, 10}, {40, 60}, {90, 120}}, 1, {{10, 40}, {60, 90}}},
  };
  for (const auto& c : cases) EXPECT_EQ(grownSince(c.now, c.before, c.least), c.grown);
  // Up to the next eighth of the octave a length lies in.
  for (auto [length, bound] : std::vector<std::pair<int64_t, int64_t>>{
           {1, 1}, {8, 8}, {9, 10}, {1024, 1024}, {1025, 1280}, {80000, 81920}, {100000, 114688}})
    EXPECT_EQ(windowBound(length), bound) << length;
}

// The reference grew by a second recording 150 s on, and a third before
// its start: a clip of the second is found there, and a clip placed before
// keeps its verdict, moved to where the reference now starts. Neither needs
// a transform of the whole reference.
TEST(GrownSearch, OnlyWhereTheReferenceGrew) {
  const std::vector<float> first = test::roomNoise(size_t(100 * kRate), 1), second = test::roomNoise(size_t(100 * kRate), 2),
                           before = test::roomNoise(size_t(30 * kRate), 3);
  const Reference old({{0, first}});
  const std::vector<float> inSecond = slice(second, 30, 20), inFirst = slice(first, 20, 20);
  const PastSearch missed = old.search(inSecond), found = old.search(inFirst);
  EXPECT_FALSE(missed.verdict.accepted());
  ASSERT_TRUE(found.verdict.accepted());
  EXPECT_EQ(found.verdict.match->lag, at(20));

  Reference grown({{0, first}, {150, second}, {-50, before}});
  const PastSearch now = grown.search(inSecond, &missed);
  ASSERT_TRUE(now.verdict.accepted());
  EXPECT_EQ(now.verdict.match->lag, at(50 + 180));
  EXPECT_EQ(now.covered, (Stretches{{-50, -20}, {0, 100}, {150, 250}}));
  const PastSearch still = grown.search(inFirst, &found);
  ASSERT_TRUE(still.verdict.accepted());
  EXPECT_EQ(still.verdict.match->lag, at(50 + 20));
  EXPECT_EQ(still.verdict.check.agreeing, found.verdict.check.agreeing);
  EXPECT_EQ(grown.wholeSearches, 0);
  // Never searched: against the whole.
  EXPECT_TRUE(grown.search(inSecond).verdict.accepted());
  EXPECT_EQ(grown.wholeSearches, 1);
}

// A jingle the older reference holds under the room's noise, found there as
// the clip's best place; the reference grows by a clean copy of it. The new
// place is refused: the old one, checked by its parts, is as much the
// clip's, and its sound occurs twice.
TEST(GrownSearch, APlaceTheOlderReferenceHeldStillCounts) {
  const std::vector<float> jingle = test::roomNoise(size_t(12 * kRate), 99);
  std::vector<float> first = test::roomNoise(size_t(100 * kRate), 5), second = test::roomNoise(size_t(100 * kRate), 6);
  for (size_t i = 0; i < jingle.size(); ++i) {
    first[size_t(at(20)) + i] = jingle[i] + 0.3f * first[size_t(at(20)) + i];
    second[size_t(at(30)) + i] = jingle[i];
  }
  const PastSearch past = Reference({{0, first}}).search(jingle);
  ASSERT_TRUE(past.best);
  EXPECT_EQ(past.best->lag, at(20));
  ASSERT_GE(past.best->score, MatchVerifier::kMinScore);

  Reference grown({{0, first}, {150, second}});
  const PastSearch now = grown.search(jingle, &past);
  EXPECT_FALSE(now.verdict.accepted());
  EXPECT_EQ(now.verdict.repeats, (std::vector<int64_t>{at(20), at(180)}));
  EXPECT_EQ(grown.wholeSearches, 0);
}

}  // namespace
}  // namespace corvane
