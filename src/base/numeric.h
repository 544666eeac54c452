// Numbers read from outside input: whole numbers from text, and doubles made
// into counts. Documents and media can say anything, so both refuse or bound
// what does not fit rather than overflowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

/// @brief An optional sign followed by one or more ASCII digits, and nothing
/// else ("+12", "-3", "7"); nothing for any other text or a value outside
/// int64.
std::optional<int64_t> parseInteger(std::string_view text);

/// @brief `x` truncated toward zero and held within ±`bound`; NaN gives 0.
/// `bound` must be below 2^63, so the conversion is always defined.
int64_t clampToInt64(double x, double bound);

/// @brief `x` rounded to `decimals` decimal places (halves away from zero),
/// never a negative zero: a clip a hair before 0 shows as 0, not -0.
double roundedTo(double x, int decimals);

}  // namespace corvane
