// x^-beta, the weight of a spectrum's bin in its whitening, in a form the
// compiler runs as vector code: log2 and exp2 written out as polynomials, so
// that a loop over it takes four bins at a time where the library's exp2f
// and log2f take one.
#pragma once

#include <bit>
#include <cstdint>

namespace corvane::audio {

/// @brief x^-beta for a finite x > 0 with beta·|log2 x| below 126, within
/// a few float roundings of the exact value.
///
/// log2 x = e + log2 m with m in [1, 2), and log2 m = 2/ln 2 ·
/// atanh((m - 1)/(m + 1)), whose series needs seven terms there; 2^y =
/// 2^n · 2^f with f in [-1/2, 1/2], whose Taylor series needs eight.
inline float inversePower(float x, float beta) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const float e = float(int32_t(bits >> 23) - 127);
  const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
  const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  const float log2x =
      e + t * (2.88539008f +
               t2 * (0.961796694f +
                     t2 * (0.577078016f + t2 * (0.412198583f + t2 * (0.320598898f + t2 * (0.262308189f + t2 * 0.221953083f))))));
  const float y = -beta * log2x;
  const float n = (y + 12582912.0f) - 12582912.0f;  // y to the nearest integer: 1.5 · 2^23 leaves no fraction
  const float f = y - n;
  const float p =
      1.0f + f * (0.693147181f +
                  f * (0.240226507f +
                       f * (0.0555041087f +
                            f * (0.00961812911f + f * (0.00133335581f + f * (0.000154035304f + f * 1.52527338e-05f))))));
  return std::bit_cast<float>(std::bit_cast<uint32_t>(p) + (uint32_t(int32_t(n)) << 23));
}

}  // namespace corvane::audio
