// RTime: an exact rational time value in the text form FCPXML uses for every
// time attribute ("1001/30000s", "3600s", "0s").
//
// Inside the engine times are double seconds; RTime lives only at the edges,
// where FCPXML text is read or a whole number of frames is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

struct RTime {
  /// @brief Numerator: a count of time units.
  int64_t num = 0;
  /// @brief Denominator: units per second. Never 0 when read from text.
  int64_t den = 1;

  constexpr RTime() = default;
  /// @brief The memberwise value; checks nothing and reduces nothing.
  constexpr RTime(int64_t n, int64_t d) : num(n), den(d) {}

  /// @brief Reads FCPXML time text ("1001/30000s", "25", " 1.5s").
  /// Not reduced: "3600/2400s" keeps 3600 and 2400. Returns nothing for an
  /// absent or unreadable text, a zero denominator, or a number that does not
  /// fit 64 bits.
  static std::optional<RTime> parse(const std::optional<std::string_view>& text);

  /// @brief num / den in lowest terms, its denominator positive; nothing
  /// when the denominator is 0 or the terms do not fit 64 bits.
  static std::optional<RTime> exact(__int128 num, __int128 den);

  /// @brief This value in lowest terms, its denominator positive (itself
  /// when its denominator is 0).
  RTime reduced() const;

  /// @brief a + b, exactly, in lowest terms; nothing when it does not fit.
  static std::optional<RTime> sum(const RTime& a, const RTime& b);

  /// @brief k times this value, exactly, in lowest terms; nothing when it
  /// does not fit.
  std::optional<RTime> multiplied(int64_t k) const;

  /// @brief num / den as a double.
  double seconds() const noexcept { return double(num) / double(den); }

  /// @brief The FCPXML text of k times this value, in lowest terms:
  /// with 1001/30000, times(30) is "1001/1000s"; with 1/25, times(50) is "2s".
  /// Exact for every k: the product is formed in 128 bits.
  std::string times(int64_t k) const;

  /// @brief The FCPXML text of this value, in lowest terms ("1/25s").
  std::string text() const { return times(1); }

  friend constexpr bool operator==(const RTime& a, const RTime& b) noexcept {
    return a.num == b.num && a.den == b.den;
  }
};

/// @brief Prints "num/den" so test failures read as times.
inline void PrintTo(const RTime& t, std::ostream* os) { *os << t.num << '/' << t.den; }

}  // namespace corvane
