/*
 * Strict parsing of whole numbers, and conversion and rounding of doubles, where a result that
 * does not fit is refused or bounded and a negative zero is made plain.
 */
#include "base/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN reads too.
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  if (!negative) {
    // A value of 2^63 without a minus has accumulated to INT64_MIN, whose negation does not fit.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

int64_t clampToInt64(double x, double bound) {
  // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  return int64_t(std::clamp(x, -bound, bound));
}

double roundedTo(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double r = std::round(x * scale) / scale;
  return r == 0 ? 0.0 : r;  // -0.0 == 0 too
}

}  // namespace corvane
