#include "audio/correlator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "audio/lag_scan.h"
#include "audio/vector_loops.h"
#include "base/numeric.h"
#include "base/sync_error.h"

namespace corvane::audio {
namespace {

// Truncates toward zero like a plain integer conversion, but safely for
// NaN (0) and for values no int64 can hold.
int64_t truncate(double x) { return clampToInt64(x, 1e15); }

// FFTW takes the length as an int.
constexpr unsigned kMaxLog2 = 30;

// The smallest power of two, at least 1024, that is at least `count`; 0 when
// FFTW cannot take it.
size_t transformFor(size_t count) {
  unsigned log2n = 10;
  while (log2n <= kMaxLog2 && (size_t(1) << log2n) < count) ++log2n;
  return log2n > kMaxLog2 ? 0 : size_t(1) << log2n;
}

[[noreturn]] void outOfMemory() { throw SyncError::outOfMemory(); }

// How a reference is laid out: the transform length, and the reference
// samples between segment starts (0 when transformed whole).
//
// A segment owns the lags from its start to the next one's, at each of
// which the clip must lie inside it without wrapping around the transform.
// The first also owns the lags before the reference, which wrap to its end,
// and the last those past it: each holds at most n - b + 1 samples, so
// that b - 1 of silence follow them (b: the longest clip). The first's
// clips must lie within those samples, so the second starts n - 2b + 2 in;
// every later one holds n samples, and a clip lies inside it at n - b + 1
// lags: `step`.
struct Layout {
  size_t n = 0;
  int64_t step = 0;
};

// The number of segments of a reference of `length` samples cut for clips
// of up to `bound` samples into transforms of `n` points.
double segmentsOf(double length, double n, double bound) {
  const double step = n - bound + 1, second = n - 2 * bound + 2;
  return length <= step ? 1 : 1 + std::max(1.0, std::ceil((length - second) / step));
}

// Transforms of up to this many points work within a core's cache.
constexpr size_t kCachedTransform = size_t(1) << 19;

// What transforming n points costs, in points of a transform within a
// core's cache: the shipped wisdom's plans take 0.7 to 1.0 ns a point up to
// 2^19, 1.1 at 2^20, 1.5 at 2^21 and 3.0 to 3.8 from 2^22 on (the inverse,
// measured alone on one core).
double costOf(size_t n) {
  constexpr size_t k20 = 2 * kCachedTransform, k21 = 4 * kCachedTransform;
  const double perPoint = n <= kCachedTransform ? 1.0 : n <= k20 ? 1.1 : n <= k21 ? 1.5 : 3.2;
  return double(n) * perPoint;
}

// A reference is transformed whole when that fits a core's cache, or costs
// each clip no more than segments do; else it is cut into segments of at
// least `leastClips` clips, of the length that costs a clip the least (the
// longer the segments, the more lags each yields, but the more each point
// costs past the cache): the clip's transform and one inverse a segment,
// against the whole's clip transform and inverse. Segments of two clips
// yield half their length in lags, and in cache that costs less than
// uncached ones of four: a clip of 160,000 samples against two hours at
// 1 kHz, 28 ms a match against 45 (estimated plans). A clip of five minutes
// against two hours costs 45 ms in segments of 2^20 points and 81 whole.
Layout layoutFor(size_t referenceLength, size_t clipBound, size_t largestTransform, size_t leastClips = 2) {
  const size_t whole = transformFor(referenceLength + clipBound);
  const size_t least = transformFor(leastClips * clipBound);
  Layout best{whole, 0};
  if (least == 0 || least >= whole || (whole <= kCachedTransform && whole <= largestTransform)) return best;
  double bestCost = whole > largestTransform ? HUGE_VAL : 2 * costOf(whole);
  for (size_t n = least; n < whole && n <= largestTransform; n *= 2) {
    const double segments = segmentsOf(double(referenceLength), double(n), double(clipBound));
    const double cost = costOf(n) * (1 + segments);
    if (cost < bestCost) best = {n, int64_t(n) - int64_t(clipBound) + 1}, bestCost = cost;
  }
  return best;
}

}  // namespace

size_t Correlator::boundFor(size_t referenceLength, size_t clipLength, size_t largestTransform) {
  const size_t clipBound = std::min(clipLength, size_t(1) << kMaxLog2);
  // Clips share a transform within an octave of lengths: the bound is a
  // quarter of the segments of four clips. The correlator made for it may
  // cut segments of half that length, of two such clips.
  const Layout layout = layoutFor(referenceLength, clipBound, largestTransform, 4);
  if (layout.n == 0) return clipBound;
  // Whole: the clip may fill what the reference leaves of the transform.
  // In segments: a quarter of it.
  const size_t bound = layout.step > 0 ? layout.n / 4 : layout.n - referenceLength;
  return std::clamp(bound, clipBound, size_t(1) << kMaxLog2);
}

namespace {

// What a correlator of these lengths is made of, in bytes: its kept spectra
// and plans, and the buffers of one match.
struct Footprint {
  double fixed = 0;
  double perMatch = 0;
};

Footprint footprintOf(size_t referenceLength, size_t maxClipLength, size_t largestTransform) {
  const size_t clipBound = std::min(maxClipLength, size_t(1) << kMaxLog2);
  const Layout layout = layoutFor(referenceLength, clipBound, largestTransform);
  const double n = double(layout.n ? layout.n : size_t(1) << 31);
  // Kept spectra hold the band alone: under 0.9 of the bins at any rate.
  const double band = 0.9;
  // FFTW's tables for the two real plans come to about 6 bytes a point; the
  // complex plans of the half-length form keep a few megabytes whatever
  // their length.
  const double tables = n < double(FftPlans::kHalfLengthFrom) ? 6 * n : 4e6;
  Footprint f;
  if (layout.step > 0) {
    // In segments, a match keeps the clip's band beside its work.
    f.fixed = band * segmentsOf(double(referenceLength), n, double(clipBound)) * n * sizeof(float) + tables;
    f.perMatch = (1 + band) * n * sizeof(float);
  } else {
    f.fixed = band * n * sizeof(float) + tables;
    f.perMatch = n * sizeof(float);
  }
  return f;
}

}  // namespace

double Correlator::memoryFor(size_t referenceLength, size_t maxClipLength, unsigned threads,
                             size_t largestTransform) {
  const Footprint f = footprintOf(referenceLength, maxClipLength, largestTransform);
  return f.fixed + f.perMatch * std::max(threads, 1u);
}

double Correlator::workspaceFor(size_t referenceLength, size_t maxClipLength, size_t largestTransform) {
  return footprintOf(referenceLength, maxClipLength, largestTransform).perMatch;
}

// The buffers of one match in progress: `work`, n + 2 floats, holds the
// clip's spectrum and then the correlation; `clip` keeps the band of the
// clip's spectrum across the segments of a long reference.
struct Correlator::Workspace {
  std::vector<FftwBuffer> buffers;  // work, then clip when cut
  float* work() const { return buffers[0].get(); }
  float* clip() const { return buffers[1].get(); }
};

Correlator::Correlator(const std::vector<float>& reference, size_t maxClipLength, double rate, PlanCache* plans,
                       size_t largestTransform)
    : rate_(rate), refLength_(int64_t(reference.size())) {
  const size_t clipBound = std::min(maxClipLength, size_t(1) << kMaxLog2);
  const Layout layout = layoutFor(reference.size(), clipBound, largestTransform);
  const bool cut = layout.step > 0;
  n_ = layout.n;
  if (n_ == 0) outOfMemory();
  half_ = n_ / 2;
  // Band 100 Hz … 0.45 × rate, in bins truncated toward zero. lo is at least
  // 1, so the DC/Nyquist bin never counts.
  const double binWidth = rate_ / double(n_);
  lo_ = size_t(std::clamp<int64_t>(truncate(100.0 / binWidth), 1, int64_t(half_)));
  hi_ = size_t(std::clamp<int64_t>(truncate(rate_ * 0.9 * 0.5 / binWidth), int64_t(lo_), int64_t(half_)));
  if (cut) maxClip_ = int64_t(clipBound), step_ = layout.step;
  if (plans) {
    pool_ = &plans->buffers();
  } else {
    ownPool_ = std::make_unique<BufferPool>();
    pool_ = ownPool_.get();
  }

  std::unique_ptr<Workspace> first = acquire({});
  if (!first) outOfMemory();
  // All buffers come from fftwf_alloc_real and so share the alignment the
  // plans are made for.
  plans_ = plans ? plans->get(n_, first->work()) : makePlans(n_, first->work());
  if (!plans_) {
    release(std::move(first));
    outOfMemory();
  }

  // Each spectrum is made in the first match's buffer, and its band kept.
  auto keep = [&](int64_t start, std::span<const float> signal) {
    segments_.push_back({start, allocFloats(bandFloats())});
    if (!segments_.back().spectrum) {
      release(std::move(first));
      outOfMemory();
    }
    forward(signal, first->work());
    std::copy(first->work() + 2 * lo_, first->work() + 2 * hi_, segments_.back().spectrum.get());
  };
  if (!cut) {
    keep(0, reference);
  } else {
    // The segments of Layout: the first and the last with silence after
    // them, every other full.
    auto keepFrom = [&](int64_t start, int64_t length) {
      const int64_t end = std::min(refLength_, start + length);
      keep(start, std::span<const float>(reference).subspan(size_t(start), size_t(end - start)));
    };
    // A segment is the last once the reference ends within step_ of its
    // start; a full one then holds no more than that.
    keepFrom(0, step_);
    for (int64_t start = 0, next = int64_t(n_) - 2 * maxClip_ + 2; refLength_ - start > step_;
         start = next, next += step_)
      keepFrom(next, int64_t(n_));
  }
  release(std::move(first));
}

Correlator::~Correlator() = default;

std::unique_ptr<Correlator::Workspace> Correlator::acquire(const std::stop_token& stop) const {
  // A reference cut in segments keeps the clip's band beside the work.
  const size_t counts[] = {n_ + 2, bandFloats()};
  std::optional<std::vector<FftwBuffer>> buffers =
      pool_->take(std::span<const size_t>(counts, step_ > 0 ? 2 : 1), stop);
  if (!buffers) return nullptr;
  auto ws = std::make_unique<Workspace>();
  ws->buffers = std::move(*buffers);
  return ws;
}

void Correlator::release(std::unique_ptr<Workspace> ws) const {
  const size_t counts[] = {n_ + 2, bandFloats()};
  pool_->give(std::move(ws->buffers), std::span<const size_t>(counts, step_ > 0 ? 2 : 1));
}

void Correlator::forward(std::span<const float> signal, float* buffer) const {
  // The mean is summed in double: over millions of samples a float sum drifts,
  // and for a constant signal it must come out exact so that nothing is left.
  double sum = 0;
  for (float x : signal) sum += x;
  const float mean = signal.empty() ? 0.0f : float(sum / double(signal.size()));
  for (size_t i = 0; i < signal.size(); ++i) buffer[i] = signal[i] - mean;
  std::fill(buffer + signal.size(), buffer + n_ + 2, 0.0f);
  plans_->forward(buffer);
  whiten(buffer);
}

void Correlator::whiten(float* s) const {
  // s: n/2 + 1 interleaved complex bins. The arithmetic is written out in
  // floats: std::complex's abs() goes through hypot, which at 2^24 bins
  // costs more than the transform.
  const size_t half = half_, lo = lo_, hi = hi_;

  // Mean magnitude over n/2 bins. FFTW keeps the Nyquist term in a bin of
  // its own (n/2); it counts with the DC term as one bin whose real part is
  // DC and imaginary part Nyquist. That bin gets weight 0 below either way.
  const double total =
      loops::addMagnitudes(s, 1, half, std::sqrt(double(s[0]) * s[0] + double(s[2 * half]) * s[2 * half]));
  const float floor = std::max(1e-20f, 0.001f * float(total / double(half)));
  // Each bin times (|S| + floor)^-beta. |S| + floor lies between 1e-20 and
  // the largest float, so beta·|log2| stays below 126 for beta up to 0.95.
  loops::whiten(s, lo, hi, floor, beta_);
}

void Correlator::correlate(const float* x, const float* r, float* out) const {
  // Both spectra are whitened, so the weighted cross-spectrum is their
  // product, conj(X)·R, bin by bin, and 0 outside the band. Each bin is read
  // before it is written, so `out` may hold `x` where its bins lie.
  const size_t lo = lo_;
  loops::crossSpectrum(x, r, out + 2 * lo, hi_ - lo_);
  std::fill(out, out + 2 * lo, 0.0f);
  std::fill(out + 2 * hi_, out + n_ + 2, 0.0f);
  // out[i]: correlation at lag i for i in the positive range, lag i - n in
  // the negative range.
  plans_->inverse(out);
}

Correlator::Lags Correlator::allowedLags(int64_t m, double minOverlapSeconds, const std::optional<Lags>& only) const {
  // Lags where clip and reference overlap by at least v samples.
  const int64_t v = std::min({refLength_ / 2, m / 2, truncate(minOverlapSeconds * rate_)});
  Lags lags{-(m - v), refLength_ - v};
  if (only) lags = {std::max(lags.from, only->from), std::min(lags.to, only->to)};
  return lags;
}

std::optional<Match> Correlator::match(std::span<const float> clip, double minOverlapSeconds, std::stop_token stop,
                                       std::optional<Lags> only) const {
  if (clip.size() < 17 || clip.size() > n_) return std::nullopt;
  const Lags allowed = allowedLags(int64_t(clip.size()), minOverlapSeconds, only);
  if (allowed.from >= allowed.to || (!only && allowed.to < 1)) return std::nullopt;
  std::unique_ptr<Workspace> ws = acquire(stop);
  if (!ws) {
    if (stop.stop_requested()) return std::nullopt;
    outOfMemory();
  }
  std::optional<Match> result = segments_.size() > 1 ? matchSegments(clip, allowed, only.has_value(), *ws, stop)
                                                     : matchWhole(clip, allowed, *ws);
  release(std::move(ws));
  return result;
}

std::optional<Match> Correlator::matchWhole(std::span<const float> clip, Lags allowed, Workspace& ws) const {
  const int64_t n = int64_t(n_);
  float* s = ws.work();
  forward(clip, s);
  correlate(s + 2 * lo_, segments_.front().spectrum.get(), s);

  double sum = 0, sumSquares = 0;
  loops::addSums(s, n, sum, sumSquares);
  const double mean = sum / double(n);
  const double sigma = std::max(1e-30, std::sqrt(std::max(0.0, sumSquares / double(n) - mean * mean)));

  // s[i] holds lag i in the positive range, lag i - n in the negative one.
  const int64_t posBegin = std::max<int64_t>(0, allowed.from), posEnd = std::min(allowed.to, n);
  const int64_t negBegin = std::max(n + std::min<int64_t>(0, allowed.from), posEnd);
  const int64_t negEnd = std::max(negBegin, n + std::min<int64_t>(0, allowed.to));

  const Peak positive = peak(s, posBegin, std::max(posBegin, posEnd));
  const Peak negative = peak(s, negBegin, negEnd);
  const bool fromPositive = positive.value >= negative.value && posBegin < posEnd;  // ties go to the positive lag
  const Peak winner = fromPositive ? positive : negative;

  // Second peak: the best value outside ±e of the winner, on indices as they
  // stand (the zone does not wrap around the ends).
  const int64_t e = std::max<int64_t>(truncate(0.1 * rate_), 8);
  const int64_t zoneBegin = winner.index - e, zoneEnd = winner.index + e + 1;
  Peak second{0.0f, winner.index};
  for (auto [begin, end] : {std::pair{posBegin, posEnd}, std::pair{negBegin, negEnd}})
    for (const Peak& p : {peak(s, begin, std::min(end, zoneBegin)), peak(s, std::max(begin, zoneEnd), end)})
      if (p.value > second.value) second = p;

  Match result;
  result.lag = fromPositive ? winner.index : winner.index - n;
  result.score = float((winner.value - std::fabs(mean)) / sigma);
  result.ratio = winner.value / std::max(1e-30f, second.value);
  result.rival = second.index < posEnd ? second.index : second.index - n;
  return result;
}

std::optional<Match> Correlator::matchSegments(std::span<const float> clip, Lags allowed, bool passOver,
                                               Workspace& ws, const std::stop_token& stop) const {
  const int64_t m = int64_t(clip.size());
  const int64_t n = int64_t(n_);
  // A longer clip would not lie inside a segment at the lags it owns.
  if (m > maxClip_) return std::nullopt;
  LagScan scan(allowed.from, allowed.to, std::max<int64_t>(truncate(0.1 * rate_), 8));

  // Each lag is read from the one segment that holds the whole clip at it
  // (the first also holds the lags before the reference, the last those
  // past it). When the lags are narrowed, segments that hold none of them
  // are passed over: most of a long reference may lie outside.
  float* s = ws.work();
  forward(clip, s);
  std::copy(s + 2 * lo_, s + 2 * hi_, ws.clip());
  for (size_t j = 0; j < segments_.size(); ++j) {
    const int64_t start = segments_[j].start;
    const int64_t from = j == 0 ? -(m - 1) : start;
    const int64_t to = j + 1 == segments_.size() ? refLength_ : segments_[j + 1].start;
    if (from >= to || (passOver && (to <= allowed.from || from >= allowed.to))) continue;
    if (stop.stop_requested()) return std::nullopt;
    correlate(ws.clip(), segments_[j].spectrum.get(), s);
    // Lags before the segment's start (the first segment's) wrap to the
    // end of the correlation.
    if (from < start) scan.add(from, s + n - (start - from), std::min(to, start) - from);
    if (to > start) scan.add(std::max(from, start), s + std::max<int64_t>(0, from - start), to - std::max(from, start));
  }
  return scan.result();
}

}  // namespace corvane::audio
