/*
 * Runs a table of raw names through safeText() and isSafeText(), checking the two against each
 * other as well as against the expected text.
 */
#include "base/safe_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// What a name from a card may hold, and what is shown of it.
TEST(SafeText, WhatIsShownOfAName) {
  struct Case {
    const char* what;
    // A std::string, so that the nul case keeps all three of its bytes.
    std::string raw;
    std::string shown;
  } const kCases[] = {
      {"plain", "CAM_A", "CAM_A"},
      {"accents, CJK and emoji pass", "Prise 1 – café 日本 🎬", "Prise 1 – café 日本 🎬"},
      {"escape", "CAM_\x1b[2JA", "CAM_\uFFFD[2JA"},
      {"tab and line ends", "a\tb\nc\rd", "a\uFFFDb\uFFFDc\uFFFDd"},
      {"delete", "a\x7f", "a\uFFFD"},
      {"C1 control (CSI)", "a\u009b2J", "a\uFFFD2J"},
      {"a byte that is not UTF-8", "REC\xff", "REC\uFFFD"},
      {"truncated sequence", "A\xe2\x82", "A\uFFFD\uFFFD"},
      {"overlong slash", "A\xc0\xaf" "B", "A\uFFFD\uFFFDB"},
      {"overlong three bytes", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"U+FFFE and U+FFFF", "A\uFFFE\uFFFF", "A\uFFFD\uFFFD"},
      {"right-to-left override", "clip\u202Evom.exe", "clip\uFFFDvom.exe"},
      {"isolate", "a\u2067b\u2069", "a\uFFFDb\uFFFD"},
      {"the highest character", "\U0010FFFD", "\U0010FFFD"},
      {"nul", std::string("a\0b", 3), "a\uFFFDb"},
  };
  for (const Case& c : kCases) {
    // A bad sequence is replaced byte by byte: in "A\xe2\x82" the lead byte wants three bytes and
    // finds two, then \x82 cannot start a character, giving two U+FFFD.
    EXPECT_EQ(safeText(c.raw), c.shown) << c.what;
    EXPECT_EQ(isSafeText(c.raw), c.raw == c.shown) << c.what;
    // Cleaning twice changes nothing more, as U+FFFD itself passes.
    EXPECT_TRUE(isSafeText(safeText(c.raw))) << c.what;
  }
}

}  // namespace
}  // namespace corvane
