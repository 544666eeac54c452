// LagScan: a correlation's statistics gathered a run of lags at a time,
// for a reference cut in segments: the mean and spread of every value, the
// best allowed lag and the rival to it, without holding the correlation of
// the whole reference. Used by the correlator alone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/correlator.h"
#include "audio/vector_loops.h"

namespace corvane::audio {

struct Peak {
  float value;
  int64_t index;
};

// The largest |s[i]| over [begin, end) and the lowest index holding it; an
// empty range gives 0 at `begin`. A long range is taken a chunk at a time:
// the chunk's largest, then, only when it beats the best so far, the first
// index holding it.
inline Peak peak(const float* s, int64_t begin, int64_t end) {
  constexpr int64_t kChunk = 4096, kShort = 64;
  Peak best{0.0f, begin};
  if (end - begin < kShort) {
    for (int64_t i = begin; i < end; ++i) {
      const float a = std::fabs(s[i]);
      if (a > best.value) best = {a, i};
    }
    return best;
  }
  for (int64_t from = begin; from < end; from += kChunk) {
    const int64_t to = std::min(end, from + kChunk);
    const float top = loops::largestMagnitude(s + from, to - from);
    if (top > best.value)
      for (int64_t k = from; k < to; ++k)
        if (std::fabs(s[k]) == top) {
          best = {top, k};
          break;
        }
  }
  return best;
}

// The rival is sought among blocks of g allowed lags: the best of each
// block, of which only those it can be among are kept.
class LagScan {
 public:
  // Lags in [lowest, end) are allowed; `e` is half the second-peak zone.
  LagScan(int64_t lowest, int64_t end, int64_t e)
      : lowest_(lowest), end_(end), e_(e), g_(std::max<int64_t>(1, e / 8)), kept_(size_t((2 * e + 1) / g_ + 3)) {
    top_.reserve(kept_);
  }

  // Takes the correlation at lags [lag, lag + count), values[i] at lag + i.
  // Every lag comes once, and in increasing order.
  //
  // Most of a long correlation is noise below the blocks already kept: a
  // run of kRun lags whose largest |value| lies below the worst of them,
  // once kept_ are held, can change neither the best lag nor the blocks
  // kept (a block it cut short is then below them too), so its blocks are
  // not looked at one by one.
  void add(int64_t lag, const float* values, int64_t count) {
    for (int64_t chunk = 0; chunk < count; chunk += loops::kSumChunk) {
      const int64_t chunkEnd = std::min(count, chunk + loops::kSumChunk);
      sumUp(values + chunk, chunkEnd - chunk);
      for (int64_t run = chunk; run < chunkEnd; run += kRun) {
        const int64_t runEnd = std::min(chunkEnd, run + kRun);
        if (top_.size() == kept_ && loops::largestMagnitude(values + run, runEnd - run) < top_[worst_].value) continue;
        takeBlocks(lag + run, values + run, runEnd - run);
      }
    }
  }
  // The best allowed lag, scored as matchWhole scores its winner; nothing when no allowed lag came.
  std::optional<Match> result() const {
    if (!found_) return std::nullopt;
    const double mean = sum_ / double(std::max<int64_t>(count_, 1));
    const double sigma =
        std::max(1e-30, std::sqrt(std::max(0.0, sumSquares_ / double(std::max<int64_t>(count_, 1)) - mean * mean)));
    Match result;
    result.lag = best_.index;
    result.score = float((best_.value - std::fabs(mean)) / sigma);
    const Peak rival = second();
    result.ratio = best_.value / std::max(1e-30f, rival.value);
    result.rival = rival.index;
    return result;
  }

 private:
  // The best of a run of g lags, and which run it is: lag / g from the
  // lowest. A block whose values are all 0 keeps the lowest lag.
  struct Block {
    float value = 0.0f;
    int64_t lag = 0;
    size_t index = SIZE_MAX;  // none yet
  };

  // Whether `a` is the better block: the larger value, or the earlier at a
  // tie, as a walk through the blocks in order keeps the first.
  static bool better(const Block& a, const Block& b) {
    return a.value > b.value || (a.value == b.value && a.index < b.index);
  }

  // The best value outside the winner's zone: a block that reaches outside
  // it counts whole, which can only lower the ratio. No more than kept_ - 1
  // blocks lie wholly inside the zone, so the best block outside it is
  // among the kept_ best of all.
  Peak second() const {
    Block second{0.0f, lowest_, SIZE_MAX};
    auto consider = [&](const Block& block) {
      if (block.index == SIZE_MAX) return;
      const int64_t first = lowest_ + int64_t(block.index) * g_, last = std::min(end_, first + g_) - 1;
      if (first >= best_.index - e_ && last <= best_.index + e_) return;  // wholly inside the zone
      if (better(block, second)) second = block;
    };
    for (const Block& block : top_) consider(block);
    consider(open_);
    return {second.value, second.lag};
  }

  // Keeps a finished block if it is among the kept_ best so far. The worst
  // kept is found again only when it is replaced, which is rare once the
  // best blocks of a long reference have come.
  void keep(const Block& block) {
    if (block.index == SIZE_MAX) return;
    if (top_.size() < kept_) {
      top_.push_back(block);
      if (top_.size() == kept_) worst_ = worstKept();
    } else if (better(block, top_[worst_])) {
      top_[worst_] = block;
      worst_ = worstKept();
    }
  }
  size_t worstKept() const {
    return size_t(std::min_element(top_.begin(), top_.end(), [](const Block& a, const Block& b) { return better(b, a); }) -
                  top_.begin());
  }

  // The lags add() looks over at once.
  static constexpr int64_t kRun = 256;

  // Takes every allowed lag of [lag, lag + count) into its block. Block by
  // block: a block's lags come in one run, or more where a segment or a
  // run of add() ends inside it.
  void takeBlocks(int64_t lag, const float* values, int64_t count) {
    for (int64_t from = std::max(lag, lowest_), to = std::min(lag + count, end_); from < to;) {
      const auto b = size_t((from - lowest_) / g_);
      const int64_t last = std::min(to, lowest_ + int64_t(b + 1) * g_);
      if (from < 0 && last > 0) {
        // The block holding lag 0, where a tie goes to the lag of 0 or
        // more: taken a lag at a time.
        for (int64_t l = from; l < last; ++l) take(b, {std::fabs(values[l - lag]), l});
      } else {
        Peak top = peak(values, from - lag, last - lag);
        take(b, {top.value, top.index + lag});
      }
      from = last;
    }
  }

  // Adds values to the sums of every lag.
  void sumUp(const float* values, int64_t count) {
    loops::addSums(values, count, sum_, sumSquares_);
    count_ += count;
  }

  // Takes `p`, the largest |value| of some lags of block `b` and the first
  // of them holding it.
  void take(size_t b, Peak p) {
    if (b != open_.index) keep(open_), open_ = {0.0f, lowest_, b};
    if (p.value > open_.value) open_.value = p.value, open_.lag = p.index;
    // The lowest lag wins a tie, except that a lag of 0 or more wins over
    // a negative one, as for a reference transformed whole.
    if (!found_ || p.value > best_.value || (p.value == best_.value && best_.index < 0 && p.index >= 0))
      best_ = p, found_ = true;
  }

  int64_t lowest_, end_, e_, g_;
  // The best blocks so far, in no order, and the block whose lags are
  // coming: they come in increasing order, so it is the only one open.
  size_t kept_;
  std::vector<Block> top_;
  size_t worst_ = 0;  // in top_, once it holds kept_
  Block open_;
  double sum_ = 0, sumSquares_ = 0;
  int64_t count_ = 0;
  Peak best_{0.0f, 0};
  bool found_ = false;
};

}  // namespace corvane::audio
