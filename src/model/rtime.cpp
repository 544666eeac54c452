/*
 * Reads time text into 64-bit fractions, does exact arithmetic on them and writes them back as
 * text. Reading trims blanks, drops one closing "s", splits at slashes and tries whole numbers
 * before decimals, leaving the terms as found. Sums and multiples are formed in 128 bits and pass
 * through one reducing function, which refuses what 64 bits cannot hold. Writing reduces on its
 * own, so its text can show a product too large for an RTime.
 */
#include "model/rtime.h"

#include "base/numeric.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace corvane {
namespace {

// Length of the blank at the front of s, or 0: a tab or a Unicode space
// separator (category Zs), in UTF-8. Line breaks are not blanks here.
size_t blankAt(std::string_view s) {
  if (s.empty()) return 0;
  // Unsigned, because where plain char is signed a byte such as 0xC2 would be negative and match
  // none of the constants below.
  unsigned char c0 = s[0];
  if (c0 == ' ' || c0 == '\t') return 1;
  if (s.size() >= 2 && c0 == 0xC2 && (unsigned char)s[1] == 0xA0) return 2;  // U+00A0
  if (s.size() >= 3) {
    unsigned char c1 = s[1], c2 = s[2];
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                  // U+1680
    if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xAF)) return 3;  // U+2000..200A, U+202F
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                  // U+205F
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                  // U+3000
  }
  return 0;
}

// Length of the blank that ends s, or 0.
size_t blankBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    // The blank must fill the whole tail: for " x" blankAt finds 1 byte, not 2, so the "x" is
    // kept.
    if (blankAt(tail) == len) return len;
  }
  return 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (size_t n = blankAt(s)) s.remove_prefix(n);
  while (size_t n = blankBefore(s)) s.remove_suffix(n);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits, optional fraction, optional exponent: "1.5", "-.5", "2e3", "5.".
// No "inf", "nan" or hexadecimal forms.
std::optional<double> parseDecimal(std::string_view s) {
  // The sign comes off here and returns at the end, since std::from_chars takes no leading '+'. A
  // second sign, as in "+-5", fails the digit scan.
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  size_t i = 0, intDigits = 0, fracDigits = 0;
  while (i < body.size() && isDigit(body[i])) ++i, ++intDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i])) ++i, ++fracDigits;
  }
  // One digit on either side of the point is enough; a lone "." or sign is not.
  if (intDigits + fracDigits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // Out of double range either way (1e400, 1e-400): unreadable rather than
  // silently infinite or zero.
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return s[0] == '-' ? -value : value;
}

std::string toDecimal(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negated as unsigned, so that even the most negative value has a magnitude.
  unsigned __int128 u = negative ? -(unsigned __int128)v : (unsigned __int128)v;
  std::string digits;
  while (u != 0) {
    digits.insert(digits.begin(), char('0' + int(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

}  // namespace

std::optional<RTime> RTime::parse(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  std::string_view s = trimBlanks(*text);
  if (s.empty()) return std::nullopt;
  // Only one "s" goes, so "2ss" leaves "2s", which is no number.
  if (s.back() == 's') s.remove_suffix(1);

  std::vector<std::string_view> pieces;
  size_t from = 0;
  while (from <= s.size()) {
    size_t slash = s.find('/', from);
    if (slash == std::string_view::npos) slash = s.size();
    // Empty pieces are dropped: "1//2" and "/1/2" both read as 1/2, while "/" leaves no piece and
    // is unreadable.
    if (slash > from) pieces.push_back(s.substr(from, slash - from));
    from = slash + 1;
  }

  if (pieces.size() == 1) {
    // Whole numbers come first to stay exact over a denominator of 1. Anything else is rounded to
    // millionths: "1.5" becomes 1500000/1000000.
    if (auto whole = parseInteger(pieces[0])) return RTime(*whole, 1);
    auto decimal = parseDecimal(pieces[0]);
    if (!decimal) return std::nullopt;
    double micros = std::round(*decimal * 1e6);  // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(micros) || micros >= 9223372036854775808.0 || micros < -9223372036854775808.0)
      return std::nullopt;
    return RTime(int64_t(micros), 1000000);
  }
  if (pieces.size() == 2) {
    auto n = parseInteger(pieces[0]);
    auto d = parseInteger(pieces[1]);
    if (!n || !d || *d == 0) return std::nullopt;
    return RTime(*n, *d);
  }
  return std::nullopt;
}

std::optional<RTime> RTime::exact(__int128 num, __int128 den) {
  if (den == 0) return std::nullopt;
  // Moves the sign to the numerator: 3/-6 becomes -3/6, then -1/2 below.
  if (den < 0) num = -num, den = -den;
  // Euclid's algorithm on the magnitudes, leaving the greatest common divisor in a. For a zero
  // numerator that is den itself, so zero comes out as 0/1.
  __int128 a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    const __int128 r = a % b;
    a = b;
    b = r;
  }
  if (a >= 2) num /= a, den /= a;
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  // Checked only after reducing, so large terms with a small quotient still pass. The numerator's
  // range is symmetric: INT64_MIN is refused.
  if (num > kMax || num < -kMax || den > kMax) return std::nullopt;
  return RTime(int64_t(num), int64_t(den));
}

// Falls back to the unreduced value whenever exact gives nothing, so callers cannot count on
// lowest terms in that case.
RTime RTime::reduced() const { return exact(num, den).value_or(*this); }

std::optional<RTime> RTime::sum(const RTime& a, const RTime& b) {
  return exact(__int128(a.num) * b.den + __int128(b.num) * a.den, __int128(a.den) * b.den);
}

std::optional<RTime> RTime::multiplied(int64_t k) const { return exact(__int128(k) * num, den); }

std::string RTime::times(int64_t k) const {
  __int128 product = __int128(k) * num;
  __int128 denominator = den;
  __int128 a = product < 0 ? -product : product;
  __int128 b = denominator < 0 ? -denominator : denominator;
  if (a == 0) {
    // gcd(0, den) is den itself: the text is "0s".
    return "0s";
  }
  // Works on magnitudes, so the product keeps its sign: 1001/30000 times -30 is -30030/30000,
  // divided by 30 to give "-1001/1000s".
  while (b != 0) {
    __int128 r = a % b;
    a = b;
    b = r;
  }
  if (a >= 2) {
    product /= a;
    denominator /= a;
  }
  if (denominator == 1) return toDecimal(product) + "s";
  return toDecimal(product) + "/" + toDecimal(denominator) + "s";
}

}  // namespace corvane
