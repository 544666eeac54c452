#include "audio/refine.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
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

// Whose room a path lies in, as its delay from another path says.
enum class Owner { clip, partner, unknown };

// Which side's room holds a delay between two paths of the correlation. A
// path a delay d behind another in one side's sound ripples that side's
// spectrum with a period of 1/d, and the source's own spectrum is in both
// sides alike: the cepstrum of the difference of their log spectra, at
// quefrency d, stands out from its level elsewhere where one side has such
// a path, of one sign for the partner's and the other for the clip's (a
// reflection of opposite polarity flips both the ripple and the two peaks'
// product, which the sign is read against). So a partner's own room, which
// lines up behind the clip's direct sound, is told from the clip's, in
// which its direct sound lies behind a reflection stronger than it, however
// dry either side reads.
class PathOwners {
 public:
  // The clip against the reference stretch it lines up with at lag `lag`.
  PathOwners(std::span<const float> reference, std::span<const float> clip, int64_t lag, double rate) {
    const int64_t from = std::max<int64_t>(0, -lag);
    const int64_t to = std::min<int64_t>(int64_t(clip.size()), int64_t(reference.size()) - lag);
    if (to - from < int64_t(0.5 * rate)) return;
    const auto m = size_t(to - from);
    size_t n = 1024;
    while (n < m) n *= 2;
    FftwBuffer r = allocFloats(n + 2), c = allocFloats(n + 2);
    if (!r || !c) throw SyncError::outOfMemory();
    PlanPtr forward = planForward(int(n), c.get()), inverse = planInverse(int(n), c.get());
    if (!forward || !inverse) throw SyncError::outOfMemory();
    // Tapered, so that the stretches' edges ripple neither spectrum.
    const auto taper = [&](std::span<const float> x, float* out) {
      for (size_t i = 0; i < m; ++i)
        out[i] = x[i] * float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / double(m)));
      std::fill(out + m, out + n + 2, 0.0f);
    };
    taper(reference.subspan(size_t(from + lag), m), r.get());
    taper(clip.subspan(size_t(from), m), c.get());
    fftwf_execute_dft_r2c(forward.get(), r.get(), reinterpret_cast<fftwf_complex*>(r.get()));
    fftwf_execute_dft_r2c(forward.get(), c.get(), reinterpret_cast<fftwf_complex*>(c.get()));
    const double binWidth = rate / double(n);
    const size_t bandLo = std::max<size_t>(1, size_t(100.0 / binWidth));
    const size_t bandHi = std::min(n / 2, size_t(0.45 * rate / binWidth));
    if (bandHi <= bandLo + 16) return;
    const auto power = [](const float* x, size_t k) {
      return double(x[2 * k]) * x[2 * k] + double(x[2 * k + 1]) * x[2 * k + 1];
    };
    double meanR = 0, meanC = 0;
    for (size_t k = bandLo; k < bandHi; ++k) meanR += power(r.get(), k), meanC += power(c.get(), k);
    meanR = std::max(1e-30, 1e-4 * meanR / double(bandHi - bandLo));
    meanC = std::max(1e-30, 1e-4 * meanC / double(bandHi - bandLo));
    std::vector<double> logR(n / 2 + 1, 0.0), logC(n / 2 + 1, 0.0);
    double meanLogR = 0, meanLogC = 0;
    for (size_t k = bandLo; k < bandHi; ++k) {
      meanLogR += logR[k] = 0.5 * std::log(power(r.get(), k) + meanR);
      meanLogC += logC[k] = 0.5 * std::log(power(c.get(), k) + meanC);
    }
    meanLogR /= double(bandHi - bandLo);
    meanLogC /= double(bandHi - bandLo);
    // The cepstrum of a log spectrum, and its level among the delays a
    // room's paths lie at.
    const auto cepstrum = [&](const auto& logOf, Cepstrum& out) {
      for (size_t k = 0; k <= n / 2; ++k) {
        c[2 * k] = k >= bandLo && k < bandHi ? float(logOf(k)) : 0.0f;
        c[2 * k + 1] = 0.0f;
      }
      fftwf_execute_dft_c2r(inverse.get(), reinterpret_cast<fftwf_complex*>(c.get()), c.get());
      out.values.assign(c.get(), c.get() + n / 2);
      const auto first = size_t(0.0005 * rate), last = std::min(out.values.size(), size_t(0.06 * rate));
      if (last <= first + 16) return out.values.clear();
      std::vector<float> levels;
      for (size_t q = first; q < last; ++q) levels.push_back(std::fabs(out.values[q]));
      std::nth_element(levels.begin(), levels.begin() + int64_t(levels.size() / 2), levels.end());
      out.level = std::max(1e-30f, levels[levels.size() / 2]);
    };
    cepstrum([&](size_t k) { return logR[k] - meanLogR - (logC[k] - meanLogC); }, difference_);
    cepstrum([&](size_t k) { return logR[k] - meanLogR; }, partner_);
    cepstrum([&](size_t k) { return logC[k] - meanLogC; }, clip_);
  }

  // Whose path lies `delay` samples behind another, their correlation's
  // product of signs `sign`: the side the difference's cepstrum points to,
  // of the right sign, kOwnPath times its level or more, when the other
  // side's own cepstrum does not stand out there. A room of several strong
  // paths (their gains summing past the direct sound's) ripples its own
  // cepstrum at the delays between them with either sign: the difference
  // alone would then call the clip's paths the partner's. The source's own
  // cepstrum (its voice's pitch, its formants) is in both sides' alike, and
  // leaves a delay it stands out at unknown.
  Owner of(size_t delay, float sign) const {
    const float clear = difference_.at(delay) * (sign < 0 ? -1.0f : 1.0f);
    if (clear >= kOwnPath && std::fabs(clip_.at(delay)) < kOwnPath) return Owner::partner;
    if (clear <= -kOwnPath && std::fabs(partner_.at(delay)) < kOwnPath) return Owner::clip;
    return Owner::unknown;
  }

 private:
  // Seen on the bench's rooms and the tests': a path of one side alone
  // stands 10 to 150 times over the difference's level; a delay of
  // neither side (a path of one room against one of the other) 2 to 6
  // times; one within a room of several strong paths up to 10, of either
  // sign, which the sides' own cepstra then settle.
  static constexpr float kOwnPath = 6.0f;
  struct Cepstrum {
    std::vector<float> values;
    float level = 1;
    // Its value of largest magnitude within two samples of `delay`, in its
    // level; none when there is no cepstrum.
    float at(size_t delay) const {
      if (values.empty() || delay + 2 >= values.size()) return 0;
      float peak = 0;
      for (size_t q = delay - std::min<size_t>(delay, 2); q <= delay + 2; ++q)
        if (std::fabs(values[q]) > std::fabs(peak)) peak = values[q];
      return peak / level;
    }
  };
  Cepstrum difference_, partner_, clip_;
};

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
// partner is). Before any of that, `owner(earlier, later)` is asked whose
// room holds the delay between two paths: where it can tell, that decides.
size_t directPeak(const std::vector<float>& s, size_t strongest, float typical, double rate,
                  const RefineOptions& options, Room room, bool partnerDry,
                  const std::function<Owner(size_t, size_t)>& owner, bool& among) {
  const auto reach = size_t(options.directWindow * rate);
  const auto strong = [&](size_t i) {
    return s[i] >= options.directShare * s[strongest] && s[i] >= options.minClarity * typical && isPeak(s, i, rate);
  };
  const size_t first = strongest > reach ? strongest - reach : 0, last = std::min(s.size() - 1, strongest + reach);
  if (room == Room::partner) {
    // Behind the partner's direct sound, drowned by its room: taken, but
    // the clip's own reflections (a table under a recorder) line up there
    // too, unless its delay says whose it is.
    for (size_t i = first; i < strongest; ++i) {
      if (!strong(i)) continue;
      const Owner o = owner(i, strongest);
      if (o == Owner::clip) continue;  // the clip's reflection of the strongest
      return among = o == Owner::unknown, i;
    }
    return strongest;
  }
  if (room == Room::clip) {
    // Past the clip's reflections; but a partner that is not dry has its
    // own there, which the clip's noise alone does not rule out, and one
    // that reads dry may still: a path its delay shows to be the
    // partner's is passed over.
    bool partners = false;
    for (size_t i = last; i > strongest; --i) {
      if (!strong(i)) continue;
      const Owner o = owner(strongest, i);
      if (o == Owner::partner) {
        partners = true;  // the partner's own path behind the clip's direct sound
        continue;
      }
      return among = o == Owner::unknown && !partnerDry, i;
    }
    // A partner with a room of its own that is not surely dry may hide its
    // direct sound under it: the strongest may be a path of that room too.
    among = partners && !partnerDry;
    return strongest;
  }
  // Both hear the room: a path behind the strongest whose delay says it is
  // the clip's is its direct sound, the strongest its reflection; one ahead
  // of it that is the partner's is the partner's direct sound. Else the
  // strongest. Either way, with another strong path near, which is the
  // direct sound is not certain.
  size_t chosen = strongest;
  for (size_t i = last; i > strongest && chosen == strongest; --i)
    if (strong(i) && owner(strongest, i) == Owner::clip) chosen = i;
  for (size_t i = first; i < strongest && chosen == strongest; ++i)
    if (strong(i) && owner(i, strongest) == Owner::partner) chosen = i;
  for (size_t i = first; i <= last; ++i)
    if (i != strongest && strong(i)) among = true;
  return chosen;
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
    std::optional<PathOwners> owners;
    const auto owner = [&](size_t earlier, size_t later) {
      if (!owners) owners.emplace(reference, clip, lo + int64_t(strongest), rate);
      const auto at = [&](size_t i) { return correlated[size_t((lo + int64_t(i) + int64_t(n)) % int64_t(n))]; };
      return owners->of(later - earlier, at(earlier) * at(later));
    };
    chosen = directPeak(s, strongest, typical, rate, options, room, partnerQuiet < kSurelyDry, owner, among);
  }
  Refinement result;
  result.lag = double(lo) + double(chosen) + subsampleOffset(s, chosen);
  result.clarity = s[chosen] / typical;
  result.beforeStrongest = chosen != strongest;
  result.amongEchoes = among;
  return result;
}

}  // namespace corvane::audio
