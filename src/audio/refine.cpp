#include "audio/refine.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/fft_ptr.h"
#include "base/sync_error.h"

namespace corvane::audio {
namespace {

// Writes `signal` minus its mean, zero-padded, into `buffer` (n + 2 floats)
// and transforms it there.
void transform(std::span<const float> signal, float* buffer, size_t n, fftwf_plan_s* plan) {
  double sum = 0;
  for (float x : signal) sum += x;
  const float mean = signal.empty() ? 0.0f : float(sum / double(signal.size()));
  for (size_t i = 0; i < signal.size(); ++i) buffer[i] = signal[i] - mean;
  std::fill(buffer + signal.size(), buffer + n + 2, 0.0f);
  fftwf_execute_dft_r2c(plan, buffer, reinterpret_cast<fftwf_complex*>(buffer));
}

// The cross-spectrum conj(X)·R of the clip's spectrum `c` and the
// reference's `ref`, written over `c`, each bin divided by its magnitude (the
// phase transform): every frequency of the band counts alike, which gives
// the narrowest peaks, so that paths a few milliseconds apart stay apart.
void whiten(float* c, const float* ref, size_t n, double rate) {
  const size_t half = n / 2;
  const double binWidth = rate / double(n);
  const size_t bandLo = std::max<size_t>(1, size_t(100.0 / binWidth));
  const size_t bandHi = std::min(half, size_t(0.45 * rate / binWidth));
  double total = 0;
  for (size_t k = bandLo; k < bandHi; ++k) {
    const float re = c[2 * k] * ref[2 * k] + c[2 * k + 1] * ref[2 * k + 1];
    const float im = c[2 * k] * ref[2 * k + 1] - c[2 * k + 1] * ref[2 * k];
    total += std::sqrt(double(re) * re + double(im) * im);
  }
  const float floor = std::max(1e-20f, float(1e-3 * total / double(std::max<size_t>(1, bandHi - bandLo))));
  for (size_t k = 0; k <= half; ++k) {
    if (k < bandLo || k >= bandHi) {
      c[2 * k] = c[2 * k + 1] = 0.0f;
      continue;
    }
    const float re = c[2 * k] * ref[2 * k] + c[2 * k + 1] * ref[2 * k + 1];
    const float im = c[2 * k] * ref[2 * k + 1] - c[2 * k + 1] * ref[2 * k];
    const float w = 1.0f / (std::sqrt(re * re + im * im) + floor);
    c[2 * k] = re * w;
    c[2 * k + 1] = im * w;
  }
}

// The whitened correlation of `clip` against `reference` over n points (enough
// for both side by side, so that no lag wraps onto another); lag L at index L mod n.
FftwBuffer correlation(std::span<const float> reference, std::span<const float> clip, double rate, size_t n) {
  FftwBuffer r = allocFloats(n + 2), x = allocFloats(n + 2);
  if (!r || !x) throw SyncError::outOfMemory();
  PlanPtr forward = planForward(int(n), x.get()), inverse = planInverse(int(n), x.get());
  if (!forward || !inverse) throw SyncError::outOfMemory();
  transform(reference, r.get(), n, forward.get());
  transform(clip, x.get(), n, forward.get());
  whiten(x.get(), r.get(), n, rate);
  fftwf_execute_dft_c2r(inverse.get(), reinterpret_cast<fftwf_complex*>(x.get()), x.get());
  return x;
}

// |correlation| at each lag of [lo, hi]: peaks of either sign are paths.
std::vector<float> magnitudes(const float* c, size_t n, int64_t lo, int64_t hi) {
  std::vector<float> s(size_t(hi - lo + 1));
  for (int64_t lag = lo; lag <= hi; ++lag) s[size_t(lag - lo)] = std::fabs(c[size_t((lag + int64_t(n)) % int64_t(n))]);
  return s;
}

// The median of `s`, above zero: the level clarity is measured from, which strong peaks cannot lift.
float typicalOf(const std::vector<float>& s) {
  std::vector<float> sorted = s;
  std::nth_element(sorted.begin(), sorted.begin() + int64_t(sorted.size() / 2), sorted.end());
  return std::max(1e-30f, sorted[sorted.size() / 2]);
}

// A peak stands for a path when nothing within ±0.5 ms is higher.
bool isPeak(const std::vector<float>& s, size_t i, double rate) {
  const size_t reach = std::max<size_t>(1, size_t(0.0005 * rate));
  for (size_t j = i > reach ? i - reach : 0; j <= std::min(s.size() - 1, i + reach); ++j)
    if (s[j] > s[i]) return false;
  return true;
}

// How much lower a clip's quiet moments must lie, against its loud ones,
// than its partner's for the partner to be the side that hears the room:
// 4 dB, and the same the other way for the clip. A partner whose quiet
// moments lie kDryQuiet of its loud ones or lower is dry (a lavalier, a
// boom: 0.01 to 0.03; a recorder on a stand, 0.1 to 0.2; a camera across
// the room, 0.1 to 0.6).
constexpr double kClearlyQuieter = 2.5;
constexpr double kDryQuiet = 0.06;
// Below kDryQuiet, only a partner under kSurelyDry is as dry as a lavalier
// or a boom is: a recorder across a quiet room falls between the two in its
// long pauses (0.03 to 0.06), its room's own paths still strong enough to
// stand behind its direct sound, where the clip's direct sound is looked for.
constexpr double kSurelyDry = 0.03;

// Which side of a pair hears the room more.
enum class Room { clip, partner, both };

// The direct sound's peak. The clip's own reflections line up at smaller
// lags than its direct sound, its partner's at greater ones, so the direct
// sound is the latest path near the strongest strong enough to be one when
// the clip is the side that hears the room (a camera across it against a
// boom), and the earliest when the partner is (a lavalier against a
// recorder on a stand). When the partner hears the room and the clip is no
// drier, the paths on either side may be either's: the strongest is taken,
// and `among` says whether another path near it was strong enough to have
// been the direct sound; so it does of a path taken behind another when the
// side it was taken on is not surely dry (`partnerDry` says whether the
// partner is).
size_t directPeak(const std::vector<float>& s, size_t strongest, float typical, double rate,
                  const RefineOptions& options, Room room, bool partnerDry, bool& among) {
  const auto reach = size_t(options.directWindow * rate);
  const auto strong = [&](size_t i) {
    return s[i] >= options.directShare * s[strongest] && s[i] >= options.minClarity * typical && isPeak(s, i, rate);
  };
  const size_t first = strongest > reach ? strongest - reach : 0, last = std::min(s.size() - 1, strongest + reach);
  if (room == Room::partner) {
    // Behind the partner's direct sound, drowned by its room: taken, but
    // the clip's own reflections (a table under a recorder) line up there
    // too.
    for (size_t i = first; i < strongest; ++i)
      if (strong(i)) return among = true, i;
    return strongest;
  }
  if (room == Room::clip) {
    // Past the clip's reflections; but a partner that is not dry has its
    // own there, which the clip's noise alone does not rule out.
    for (size_t i = last; i > strongest; --i)
      if (strong(i)) return among = !partnerDry, i;
    return strongest;
  }
  for (size_t i = first; i <= last; ++i)
    if (i != strongest && strong(i)) among = true;
  return strongest;
}

// A parabola through the peak and its neighbours places it between samples.
double subsampleOffset(const std::vector<float>& s, size_t chosen) {
  if (chosen == 0 || chosen + 1 >= s.size()) return 0;
  const double a = s[chosen - 1], b = s[chosen], d = s[chosen + 1];
  const double denominator = a - 2 * b + d;
  return denominator < 0 ? std::clamp(0.5 * (a - d) / denominator, -0.5, 0.5) : 0;
}

}  // namespace

double quietOverLoud(std::span<const float> signal, double rate) {
  constexpr double kQuiet = 0.2, kLoud = 0.8;
  const auto frame = size_t(std::max(1.0, 0.02 * rate));
  std::vector<double> powers;
  for (size_t at = 0; at + frame <= signal.size(); at += frame) {
    double sum = 0;
    for (size_t i = at; i < at + frame; ++i) sum += double(signal[i]) * signal[i];
    powers.push_back(sum / double(frame));
  }
  if (powers.size() < 10) return 1;
  std::sort(powers.begin(), powers.end());
  const double loud = powers[size_t(kLoud * double(powers.size()))];
  return loud > 0 ? powers[size_t(kQuiet * double(powers.size()))] / loud : 1;
}

std::optional<Refinement> refineLag(std::span<const float> reference, std::span<const float> clip, double rate,
                                    int64_t lo, int64_t hi, const RefineOptions& options) {
  if (clip.size() < 64 || reference.size() < 64 || lo > hi) return std::nullopt;
  size_t n = 1024;
  while (n < reference.size() + clip.size()) n *= 2;
  // Lags beyond ±n/2 would wrap onto others.
  lo = std::max<int64_t>(lo, -int64_t(clip.size()) + 1);
  hi = std::min<int64_t>(hi, int64_t(reference.size()) - 1);
  if (lo > hi) return std::nullopt;

  const FftwBuffer correlated = correlation(reference, clip, rate, n);
  const std::vector<float> s = magnitudes(correlated.get(), n, lo, hi);
  const float typical = typicalOf(s);
  const auto strongest = size_t(std::max_element(s.begin(), s.end()) - s.begin());
  if (s[strongest] < options.minClarity * typical) return std::nullopt;
  // The side that hears the room is the one whose pauses it fills.
  size_t chosen = strongest;
  bool among = false;
  if (options.preferDirect) {
    const double clipQuiet = quietOverLoud(clip, rate), partnerQuiet = quietOverLoud(reference, rate);
    const Room room = kClearlyQuieter * clipQuiet < partnerQuiet                             ? Room::partner
                      : partnerQuiet < kDryQuiet || kClearlyQuieter * partnerQuiet < clipQuiet ? Room::clip
                                                                                             : Room::both;
    chosen = directPeak(s, strongest, typical, rate, options, room, partnerQuiet < kSurelyDry, among);
  }
  Refinement result;
  result.lag = double(lo) + double(chosen) + subsampleOffset(s, chosen);
  result.clarity = s[chosen] / typical;
  result.beforeStrongest = chosen != strongest;
  result.amongEchoes = among;
  return result;
}

}  // namespace corvane::audio
