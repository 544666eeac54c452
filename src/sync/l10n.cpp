/*
 * Fills printf-like templates from a list of typed arguments, and supplies the locale and decimal
 * mark that go with them. The locale is fixed at "en" and L returns its key unchanged, so
 * decimalSeparator settles on a full stop. The formatter copies plain text and rebuilds each
 * placeholder for snprintf, reading an argument by the type it holds rather than the one the
 * template names.
 */
#include "sync/l10n.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

const std::string& uiLocale() {
  static const std::string locale = "en";
  return locale;
}

std::string L(const char* key) { return key; }

namespace l10n {

char decimalSeparator() {
  // Languages whose numbers are written with a decimal comma.
  static const char separator = [] {
    std::string_view lang = uiLocale();
    // Two letters are compared, so a regional form such as "de-AT" counts as "de".
    for (std::string_view comma : {"fr", "de", "es", "it", "pt", "nl", "ru", "pl", "sv", "da", "nb", "fi", "cs", "tr"})
      if (lang.substr(0, 2) == comma) return ',';
    return '.';
  }();
  return separator;
}

std::string format(std::string_view fmt, const std::vector<Arg>& args, char decimalSeparator) {
  std::string out;
  size_t next = 0;  // the next argument for placeholders without a position
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      continue;
    }
    // Optional position "n$".
    size_t index = next;
    size_t j = i;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
    bool positional = j > i && j < fmt.size() && fmt[j] == '$';
    if (positional) {
      // Positions count from 1, so "%2$s" reads args[1]. Position 0 wraps to the largest size_t
      // and prints nothing, like any index past the end.
      index = size_t(std::atoi(std::string(fmt.substr(i, j - i)).c_str())) - 1;
      i = j + 1;
    }
    // Flags, width and precision, kept for snprintf.
    size_t specStart = i;
    while (i < fmt.size() && std::string_view("-+ #0123456789.").find(fmt[i]) != std::string_view::npos) ++i;
    std::string spec(fmt.substr(specStart, i - specStart));
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'z' || fmt[i] == 'q' || fmt[i] == 'j')) ++i;
    // A template ending inside a placeholder, as "50%" does, keeps that tail as written.
    if (i >= fmt.size()) {
      out += fmt.substr(start);
      break;
    }
    char conversion = fmt[i];
    // Positional placeholders leave the counter alone: in "%2$d %d" the second reads args[0].
    if (!positional) ++next;
    if (index >= args.size()) continue;  // a placeholder without an argument prints nothing
    const Arg& a = args[index];
    char buffer[512];
    switch (conversion) {
      case '@':
      case 's':
        // Text ignores width and precision; a double goes through "%g" to get the decimal mark
        // too.
        if (auto* s = std::get_if<std::string_view>(&a)) out += *s;
        else if (auto* n = std::get_if<int64_t>(&a)) out += std::to_string(*n);
        else out += format("%g", {a}, decimalSeparator);
        break;
      case 'd':
      case 'i':
      case 'u': {
        long long v = 0;
        if (auto* n = std::get_if<int64_t>(&a)) v = *n;
        else if (auto* d = std::get_if<double>(&a)) v = (long long)*d;
        // The template's own length modifier was skipped above, because "ll" must match `v`. A
        // double argument has lost its fraction by now: 2.9 prints as 2.
        std::snprintf(buffer, sizeof buffer, ("%" + spec + "lld").c_str(), v);
        out += buffer;
        break;
      }
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'e':
      case 'E': {
        double v = 0;
        if (auto* d = std::get_if<double>(&a)) v = *d;
        else if (auto* n = std::get_if<int64_t>(&a)) v = double(*n);
        // snprintf follows the C locale here, which writes a full stop.
        std::snprintf(buffer, sizeof buffer, ("%" + spec + conversion).c_str(), v);
        for (char* p = buffer; *p; ++p)
          if (*p == '.') *p = decimalSeparator;
        out += buffer;
        break;
      }
      default:
        // An unknown conversion is copied through whole, though without a position it has still
        // used up an argument.
        out += fmt.substr(start, i - start + 1);
        break;
    }
  }
  return out;
}

}  // namespace l10n
}  // namespace corvane
