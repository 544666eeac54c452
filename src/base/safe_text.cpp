#include "base/safe_text.h"

#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kReplacement = "\uFFFD";

// Decodes the character at the start of `s` in strict UTF-8: its code point
// and length, or a length of 0 when the bytes there are not a character.
struct Decoded {
  uint32_t c = 0;
  size_t length = 0;
};

Decoded decodeOne(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  size_t n;
  uint32_t c, least;
  if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1Fu, least = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0Fu, least = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07u, least = 0x10000;
  else return {};
  if (s.size() < n) return {};
  for (size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[k]);
    if ((t & 0xC0) != 0x80) return {};
    c = (c << 6) | (t & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, n};
}

// What a name may show as it is.
bool shownAsIs(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;      // C0, DEL, C1
  if (c == 0xFFFE || c == 0xFFFF) return false;                // not characters for XML
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;  // embeddings, overrides, isolates
  return true;
}

}  // namespace

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decodeOne(text.substr(i));
    if (d.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (shownAsIs(d.c)) out.append(text.substr(i, d.length));
    else out += kReplacement;
    i += d.length;
  }
  return out;
}

bool isSafeText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decodeOne(text.substr(i));
    if (d.length == 0 || !shownAsIs(d.c)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace corvane
