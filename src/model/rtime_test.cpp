/*
 * Checks reading, arithmetic and writing of RTime against fixed values. A table of texts drives
 * one parameterized test of parse, and separate tests cover absent text, conversion to seconds,
 * the text of multiples and exact sums and products. RTime's equality compares terms, not values,
 * so the expectations also pin down whether a result was reduced.
 */
#include "model/rtime.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// One text and the value parse must give for it; an empty optional means the text must be refused.
struct ParseCase {
  const char* text;
  std::optional<RTime> expected;
};

// GoogleTest finds this by argument-dependent lookup and names the failing parameter by its text
// instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RTimeParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RTimeParse, Reads) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(RTime::parse(std::string_view(c.text)), c.expected) << "text: \"" << c.text << "\"";
}

// Neighbouring cases reach different branches. "1e300s" is a valid double that is too large once
// scaled to millionths, while "1e999s" is already out of double range. "9223372036854775808s" is
// one past INT64_MAX, and reading it as a decimal does not rescue it.
INSTANTIATE_TEST_SUITE_P(
    Texts, RTimeParse,
    testing::Values(
        ParseCase{"1001/30000s", RTime(1001, 30000)}, ParseCase{"3600s", RTime(3600, 1)},
        ParseCase{"0s", RTime(0, 1)},
        // Kept unreduced; blanks around it (tab, space, no-break space) go.
        ParseCase{" \t3600/2400s\t ", RTime(3600, 2400)}, ParseCase{"\u00a03600/2400s\u3000", RTime(3600, 2400)},
        ParseCase{"25", RTime(25, 1)}, ParseCase{"-5s", RTime(-5, 1)}, ParseCase{"+5s", RTime(5, 1)},
        ParseCase{"1.5s", RTime(1500000, 1000000)}, ParseCase{"0.0000005s", RTime(1, 1000000)},
        ParseCase{"0.0000004s", RTime(0, 1000000)}, ParseCase{"-0.0000005s", RTime(-1, 1000000)},
        ParseCase{"1//2s", RTime(1, 2)}, ParseCase{"/1/2", RTime(1, 2)}, ParseCase{"1/2/", RTime(1, 2)},
        ParseCase{"1/-2s", RTime(1, -2)}, ParseCase{"9223372036854775807s", RTime(INT64_MAX, 1)},
        ParseCase{"-9223372036854775808s", RTime(INT64_MIN, 1)},
        // Unreadable.
        ParseCase{"", std::nullopt}, ParseCase{"  ", std::nullopt}, ParseCase{"1/0s", std::nullopt},
        ParseCase{"s", std::nullopt}, ParseCase{"/", std::nullopt}, ParseCase{"1/2/3s", std::nullopt},
        ParseCase{"a/2s", std::nullopt}, ParseCase{"1.5/2s", std::nullopt}, ParseCase{"2ss", std::nullopt},
        ParseCase{"5S", std::nullopt}, ParseCase{"5s\n", std::nullopt}, ParseCase{"+-5s", std::nullopt},
        ParseCase{"9223372036854775808s", std::nullopt}, ParseCase{"1/99999999999999999999s", std::nullopt},
        ParseCase{"1e300s", std::nullopt}, ParseCase{"1e999s", std::nullopt}, ParseCase{"infs", std::nullopt},
        ParseCase{"nan", std::nullopt}, ParseCase{"0x10s", std::nullopt}, ParseCase{"1e", std::nullopt}));

TEST(RTime, AbsentTextIsNoValue) { EXPECT_EQ(RTime::parse(std::nullopt), std::nullopt); }

TEST(RTime, Seconds) {
  EXPECT_DOUBLE_EQ(RTime(1001, 30000).seconds(), 1001.0 / 30000.0);
  // A negative denominator is legal in a value as read, and the division carries its sign.
  EXPECT_DOUBLE_EQ(RTime(1, -2).seconds(), -0.5);
}

TEST(RTime, TimesReducesToLowestTerms) {
  RTime ntsc(1001, 30000);
  EXPECT_EQ(ntsc.times(0), "0s");
  EXPECT_EQ(ntsc.times(1), "1001/30000s");
  EXPECT_EQ(ntsc.times(30), "1001/1000s");
  EXPECT_EQ(ntsc.times(-30), "-1001/1000s");
  EXPECT_EQ(RTime(1, 25).times(50), "2s");
  // Starts from unreduced terms: 300/2500 shares the divisor 100, which leaves 3/25.
  EXPECT_EQ(RTime(100, 2500).times(3), "3/25s");
  EXPECT_EQ(RTime(2002, 60000).times(60000), "2002s");
}

TEST(RTime, TimesNeverOverflows) {
  // k × num exceeds 64 bits; the text is still the exact product.
  EXPECT_EQ(RTime(1001, 30000).times(INT64_MAX), "9232595408891630582807/30000s");
}

// Sums and products are exact and in lowest terms, so a frame duration
// written with large terms ("40000000000000000/1000000000000000000s", one
// 25th of a second) costs nothing; only a value that cannot be held is none.
TEST(RTime, ExactArithmetic) {
  // Both terms share the divisor 40000000000000000. Multiplying by 15000 gives a numerator of 6 ×
  // 10^20, beyond 64 bits until it is reduced to 600/1.
  const RTime big(40000000000000000, 1000000000000000000);
  EXPECT_EQ(big.reduced(), RTime(1, 25));
  EXPECT_EQ(RTime(3, -6).reduced(), RTime(-1, 2));
  EXPECT_EQ(big.multiplied(15000), RTime(600, 1));
  // 1/25 is 1200/30000, and adding 1001/30000 gives 2201/30000.
  EXPECT_EQ(RTime::sum(big, RTime(1001, 30000)), RTime(2201, 30000));
  EXPECT_EQ(RTime::sum(RTime(5, 1), RTime(-5, 1)), RTime(0, 1));
  EXPECT_EQ(RTime::exact(10, 0), std::nullopt);
  // INT64_MAX is not divisible by 3, so nothing cancels and the doubled numerator does not fit.
  EXPECT_EQ(RTime(2, 3).multiplied(INT64_MAX), std::nullopt);
  // Consecutive integers share no divisor, so the common denominator is their full product, about
  // 2^126.
  EXPECT_EQ(RTime::sum(RTime(1, INT64_MAX), RTime(1, INT64_MAX - 1)), std::nullopt);
  EXPECT_EQ(RTime(5, 1).text(), "5s");
}

}  // namespace
}  // namespace corvane
