// L: every text meant for the user goes through here.
//
// The key is the English text. L(key) returns its translation for uiLocale(),
// or the key itself. L(format, args...) looks the format up the same way and
// fills its printf-style placeholders: "%@" takes a text, "%ld" and "%d" an
// integer, "%.1f" and the like a number, written with the locale's decimal
// separator. Positional forms ("%2$@") let a translation reorder arguments.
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

namespace l10n {

using Arg = std::variant<std::string_view, int64_t, double>;

/// @brief Fills printf-style placeholders; `decimalSeparator` replaces the
/// full stop in numbers.
std::string format(std::string_view format, const std::vector<Arg>& args, char decimalSeparator);

/// @brief The decimal separator of uiLocale().
char decimalSeparator();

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

}  // namespace corvane
