#include "base/l10n.h"

#include "base/plural_forms.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(L10n, FormatFillsPlaceholders) {
  using l10n::format;
  EXPECT_EQ(format("Camera %ld", {int64_t(3)}, "."), "Camera 3");
  EXPECT_EQ(format("“%@” and %d%%", {std::string_view("A001"), int64_t(5)}, "."), "“A001” and 5%");
  EXPECT_EQ(format("%.1f dB", {2.25}, ","), "2,2 dB");
  EXPECT_EQ(format("%.3fs", {-1.5}, "."), "-1.500s");
  EXPECT_EQ(format("%2$@ then %1$@", {std::string_view("a"), std::string_view("b")}, "."), "b then a");
  EXPECT_EQ(format("missing %@", {}, "."), "missing ");
}

TEST(L10n, UntranslatedKeyIsItself) {
  EXPECT_EQ(L("Camera %ld", 2), "Camera 2");
  EXPECT_EQ(L("no such key anywhere"), "no such key anywhere");
}

TEST(L10n, FormatWritesTheSeparatorItGets) {
  EXPECT_EQ(l10n::format("%.2f s", {-1.5}, "\u066B"), "-1\u066B50 s");  // Arabic's, two bytes
  EXPECT_EQ(L("Done"), "Done");
}

// Plural rules as catalogs write them, each with the forms it gives a few
// counts: English's, French's (0 and 1 alike), Polish's three forms, and
// rules that cannot be read.
TEST(PluralForms, ReadsTheCatalogsRule) {
  const struct {
    const char* header;
    std::vector<int> forms;  // for 0, 1, 2, 5, 22, 112
  } cases[] = {
      {"nplurals=2; plural=(n != 1);", {1, 0, 1, 1, 1, 1}},
      {"Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n > 1);\n", {0, 0, 1, 1, 1, 1}},
      {"nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", {2, 0, 1, 2, 1, 2}},
      {"nplurals=1; plural=0;", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::optional<l10n::PluralForms> rule = l10n::PluralForms::parse(c.header);
    ASSERT_TRUE(rule) << c.header;
    std::vector<int> forms;
    for (int64_t n : {0, 1, 2, 5, 22, 112}) forms.push_back(rule->index(n));
    EXPECT_EQ(forms, c.forms) << c.header;
  }
  for (const char* unreadable : {"", "nplurals=2;", "nplurals=2; plural=(n > );", "nplurals=x; plural=n;",
                                 "nplurals=2; plural=n ? 1;", "nplurals=2; plural=(n > 1"})
    EXPECT_FALSE(l10n::PluralForms::parse(unreadable)) << unreadable;
  // A rule that names a form the catalog does not have gives the first.
  EXPECT_EQ(l10n::PluralForms::parse("nplurals=2; plural=n;")->index(7), 0);
}

TEST(L10n, UntranslatedPluralFollowsEnglish) {
  EXPECT_EQ(Ln("%ld clip synced", "%ld clips synced", 1, 1), "1 clip synced");
  EXPECT_EQ(Ln("%ld clip synced", "%ld clips synced", 0, 0), "0 clips synced");
  EXPECT_EQ(Ln("%ld clip synced", "%ld clips synced", 2, 2), "2 clips synced");
}

}  // namespace
}  // namespace corvane
