/*
 * Checks the three number helpers at their edges: the ends of int64, text that is almost a number,
 * NaN and infinity, halves and negative zero.
 */
#include "base/numeric.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ParseInteger, ReadsSignedDecimalsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (const Case& c : {Case{"7", 7}, Case{"+12", 12}, Case{"-3", -3}, Case{"007", 7},
                        Case{"9223372036854775807", INT64_MAX}, Case{"-9223372036854775808", INT64_MIN},
                        Case{"9223372036854775808", std::nullopt}, Case{"", std::nullopt}, Case{"-", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"1e3", std::nullopt},
                        Case{"0x10", std::nullopt}, Case{"+-1", std::nullopt}})
    EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(ClampToInt64, TruncatesBoundsAndMapsNaNToZero) {
  EXPECT_EQ(clampToInt64(2.9, 1e15), 2);
  EXPECT_EQ(clampToInt64(-2.9, 1e15), -2);
  EXPECT_EQ(clampToInt64(1e300, 1e15), int64_t(1e15));
  // Infinity is clamped before the conversion, so it gives the bound, which at 4.6e18 still lies
  // below 2^63, about 9.22e18.
  EXPECT_EQ(clampToInt64(-std::numeric_limits<double>::infinity(), 4.6e18), int64_t(-4.6e18));
  EXPECT_EQ(clampToInt64(std::nan(""), 1e15), 0);
}

// Positions and shifts are shown rounded; one a hair before zero is zero,
// never "-0.000".
TEST(RoundedTo, RoundsWithoutNegativeZero) {
  // Scaled, this is -0.0004, which rounds to -0.0; signbit is asked because -0.0 == 0.0 holds, so
  // comparing would not tell them apart.
  EXPECT_FALSE(std::signbit(roundedTo(-0.0000004, 3)));
  EXPECT_FALSE(std::signbit(roundedTo(-0.0, 6)));
  EXPECT_EQ(roundedTo(3.5174999, 3), 3.517);
  // After scaling this is the half -2483.5, which goes away from zero to -2484.
  EXPECT_EQ(roundedTo(-2.4835, 3), -2.484);
  EXPECT_EQ(roundedTo(5.2000004, 6), 5.2);
}

}  // namespace
}  // namespace corvane
