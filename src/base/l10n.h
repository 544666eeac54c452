// L: every text meant for the user goes through here.
//
// The key is the English text. L(key) returns its translation for uiLocale(),
// or the key itself. L(format, args...) looks the format up the same way and
// fills its printf-style placeholders: "%@" takes a text, "%ld" and "%d" an
// integer, "%.1f" and the like a number, written with the locale's decimal
// separator. Positional forms ("%2$@") let a translation reorder arguments.
// Ln(singular, plural, n, …) does the same with the form the language gives
// the count n, by its catalog's Plural-Forms rule.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

/// @brief The language the interface speaks ("fr", "en"), chosen once.
const std::string& uiLocale();

/// @brief The translation of `key`, or `key` itself.
std::string L(const char* key);

/// @brief The translation of `singular` in the form the count `n` takes:
/// the catalog's, or English's (`singular` for 1, `plural` otherwise).
std::string Ln(const char* singular, const char* plural, int64_t n);

namespace l10n {

using Arg = std::variant<std::string_view, int64_t, double>;

/// @brief Fills printf-style placeholders; `decimalSeparator` replaces the
/// full stop in numbers.
std::string format(std::string_view format, const std::vector<Arg>& args, std::string_view decimalSeparator);

/// @brief The decimal separator numbers are written with: the user's
/// locale's (its LC_NUMERIC, as the C++ library reads it), unless the
/// program set another.
std::string decimalSeparator();

/// @brief Writes numbers with `separator` from now on: the window sets its
/// QLocale's, which knows every locale whether or not the system has it.
void setDecimalSeparator(std::string separator);

inline Arg arg(std::string_view s) { return s; }
inline Arg arg(const std::string& s) { return std::string_view(s); }
inline Arg arg(const char* s) { return std::string_view(s); }
inline Arg arg(std::integral auto v) { return int64_t(v); }
inline Arg arg(std::floating_point auto v) { return double(v); }

}  // namespace l10n

/// @brief The translation of `format`, filled with `args`.
template <class... Args>
  requires(sizeof...(Args) > 0)
std::string L(const char* format, const Args&... args) {
  return l10n::format(L(format), {l10n::arg(args)...}, l10n::decimalSeparator());
}

/// @brief The form of `singular` that `n` takes, filled with `args` (which
/// usually hold `n` itself).
template <class... Args>
  requires(sizeof...(Args) > 0)
std::string Ln(const char* singular, const char* plural, int64_t n, const Args&... args) {
  return l10n::format(Ln(singular, plural, n), {l10n::arg(args)...}, l10n::decimalSeparator());
}

}  // namespace corvane
