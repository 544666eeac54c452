// What the harnesses share: a check that stops the run so that libFuzzer
// keeps the input, and an independent test of XML 1.0's character set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::fuzz {

/// @brief Aborts with `what` when `ok` is false; libFuzzer then saves the input.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

/// @brief True when `s` is UTF-8 (shortest forms, no surrogates, nothing past
/// U+10FFFF) holding only characters XML 1.0 allows. Written apart from the
/// XML layer's own check, so that one does not vouch for itself.
inline bool isXml10Text(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) c = b, n = 1;
    else if (b >= 0xC2 && b <= 0xDF) c = b & 0x1Fu, n = 2;
    else if (b >= 0xE0 && b <= 0xEF) c = b & 0x0Fu, n = 3;
    else if (b >= 0xF0 && b <= 0xF4) c = b & 0x07u, n = 4;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3Fu);
    }
    static constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[n]) return false;
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) return false;
    i += n;
  }
  return true;
}

/// @brief True when `s` is XML 1.0 text a terminal shows rather than obeys:
/// no control character at all (tab and line ends neither), no C1 control,
/// no bidirectional embedding, override or isolate. Apart from safeText(),
/// for the same reason.
inline bool isShownText(std::string_view s) {
  if (!isXml10Text(s)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080…U+009F are C2 80…C2 9F; U+202A…U+202E and U+2066…U+2069 are E2 80 AA…AE and E2 81 A6…A9.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    if (b == 0xE2 && i + 2 < s.size()) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return false;
      if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return false;
    }
  }
  return true;
}

}  // namespace corvane::fuzz
