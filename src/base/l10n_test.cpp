#include "base/l10n.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(L10n, FormatFillsPlaceholders) {
  using l10n::format;
  EXPECT_EQ(format("Camera %ld", {int64_t(3)}, '.'), "Camera 3");
  EXPECT_EQ(format("“%@” and %d%%", {std::string_view("A001"), int64_t(5)}, '.'), "“A001” and 5%");
  EXPECT_EQ(format("%.1f dB", {2.25}, ','), "2,2 dB");
  EXPECT_EQ(format("%.3fs", {-1.5}, '.'), "-1.500s");
  EXPECT_EQ(format("%2$@ then %1$@", {std::string_view("a"), std::string_view("b")}, '.'), "b then a");
  EXPECT_EQ(format("missing %@", {}, '.'), "missing ");
}

TEST(L10n, UntranslatedKeyIsItself) {
  EXPECT_EQ(L("Camera %ld", 2), "Camera 2");
  EXPECT_EQ(L("no such key anywhere"), "no such key anywhere");
}

}  // namespace
}  // namespace corvane
