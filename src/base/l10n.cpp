#include "base/l10n.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "base/plural_forms.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDomain = "corvane";

// Folders that may hold <lang>/LC_MESSAGES/corvane.mo, most specific first:
// an explicit override, the installed tree beside the executable, the build
// tree, then the install prefix the build was configured with.
std::vector<fs::path> catalogFolders() {
  std::vector<fs::path> folders;
  if (const char* env = std::getenv("CORVANE_LOCALEDIR"); env && *env) folders.emplace_back(env);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(exe.parent_path().parent_path() / "share/locale");
#ifdef CORVANE_BUILD_LOCALEDIR
  folders.emplace_back(CORVANE_BUILD_LOCALEDIR);
#endif
#ifdef CORVANE_INSTALL_LOCALEDIR
  folders.emplace_back(CORVANE_INSTALL_LOCALEDIR);
#endif
  return folders;
}

std::optional<fs::path> catalogFile(const std::string& lang) {
  for (const fs::path& folder : catalogFolders()) {
    fs::path file = folder / lang / "LC_MESSAGES" / (std::string(kDomain) + ".mo");
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// "fr_CA.UTF-8@euro" → {"fr_CA", "fr"}; "C" and "POSIX" mean English.
std::vector<std::string> languagesOf(std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty()) return {};
  if (name == "C" || name == "POSIX") return {"en"};
  std::vector<std::string> out{name};
  size_t underscore = name.find('_');
  if (underscore != std::string::npos) out.push_back(name.substr(0, underscore));
  return out;
}

std::string chooseLocale() {
  std::vector<std::string> preferred;
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string list = language;
    for (size_t from = 0; from <= list.size();) {
      size_t colon = std::min(list.find(':', from), list.size());
      if (colon > from) preferred.push_back(list.substr(from, colon - from));
      from = colon + 1;
    }
  }
  // LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      preferred.emplace_back(v);
      break;
    }
  }
  for (const std::string& p : preferred)
    for (const std::string& lang : languagesOf(p)) {
      if (lang == "en" || lang.starts_with("en_")) return "en";  // the keys are English
      if (catalogFile(lang)) return lang;
    }
  return "en";
}

uint32_t readWord(const std::string& data, size_t at, bool swap) {
  if (at + 4 > data.size()) return 0;
  uint32_t v;
  std::memcpy(&v, data.data() + at, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// A compiled catalog: its translations, those with plural forms apart, and
// its plural rule.
struct Catalog {
  std::unordered_map<std::string, std::string> texts;
  std::unordered_map<std::string, std::vector<std::string>> plurals;  // by singular
  l10n::PluralForms rule = l10n::PluralForms::english();
};

// A compiled gettext catalog (.mo): a count, then two tables of
// (length, offset) pairs for the original and translated strings. An entry
// with plural forms holds "singular\0plural" and its forms likewise; the
// empty key holds the catalog's header, with its Plural-Forms rule.
Catalog loadCatalog(const fs::path& file) {
  Catalog catalog;
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t magic = readWord(data, 0, false);
  if (magic != 0x950412de && magic != 0xde120495) return catalog;
  const bool swap = magic == 0xde120495;
  const uint32_t count = readWord(data, 8, swap);
  const uint32_t originals = readWord(data, 12, swap);
  const uint32_t translations = readWord(data, 16, swap);
  auto string = [&](uint32_t tableAt, uint32_t i) -> std::optional<std::string> {
    uint64_t length = readWord(data, size_t(tableAt) + 8 * size_t(i), swap);
    uint64_t offset = readWord(data, size_t(tableAt) + 8 * size_t(i) + 4, swap);
    if (offset + length > data.size()) return std::nullopt;
    return data.substr(offset, length);
  };
  for (uint32_t i = 0; i < count; ++i) {
    auto key = string(originals, i);
    auto value = string(translations, i);
    if (!key || !value || value->empty()) continue;
    if (key->empty()) {
      if (auto rule = l10n::PluralForms::parse(*value)) catalog.rule = *rule;
    } else if (const size_t nul = key->find('\0'); nul != std::string::npos) {
      std::vector<std::string> forms;
      for (size_t from = 0; from <= value->size();) {
        const size_t to = std::min(value->find('\0', from), value->size());
        forms.push_back(value->substr(from, to - from));
        from = to + 1;
      }
      catalog.plurals.emplace(key->substr(0, nul), std::move(forms));
    } else {
      catalog.texts.emplace(std::move(*key), std::move(*value));
    }
  }
  return catalog;
}

const Catalog& catalog() {
  static const Catalog loaded = [] {
    if (uiLocale() == "en") return Catalog();
    auto file = catalogFile(uiLocale());
    return file ? loadCatalog(*file) : Catalog();
  }();
  return loaded;
}

// The decimal separator of the user's numeric locale, as the C++ library
// has it; a full stop where the system lacks that locale.
std::string systemDecimalSeparator() {
  try {
    return std::string(1, std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point());
  } catch (const std::runtime_error&) {
    return ".";
  }
}

struct Separator {
  std::mutex lock;
  std::string text = systemDecimalSeparator();
};

Separator& separator() {
  static Separator s;
  return s;
}

}  // namespace

const std::string& uiLocale() {
  static const std::string locale = chooseLocale();
  return locale;
}

std::string L(const char* key) {
  const auto& table = catalog().texts;
  auto found = table.find(key);
  return found == table.end() ? std::string(key) : found->second;
}

std::string Ln(const char* singular, const char* plural, int64_t n) {
  const Catalog& c = catalog();
  const auto found = c.plurals.find(singular);
  if (found == c.plurals.end()) return n == 1 ? singular : plural;
  const size_t form = size_t(c.rule.index(n));
  return form < found->second.size() ? found->second[form] : found->second.front();
}

namespace l10n {

std::string decimalSeparator() {
  Separator& s = separator();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.text;
}

void setDecimalSeparator(std::string text) {
  Separator& s = separator();
  std::lock_guard<std::mutex> hold(s.lock);
  s.text = std::move(text);
}

namespace {

// One argument written by the conversion `conversion` with printf's flags,
// width and precision `spec`; numbers with `decimalSeparator`.
std::string convert(char conversion, const std::string& spec, const Arg& a, std::string_view decimalSeparator) {
  char buffer[512];
  std::string out;
  switch (conversion) {
    case '@':
    case 's':
      if (auto* s = std::get_if<std::string_view>(&a)) return std::string(*s);
      if (auto* n = std::get_if<int64_t>(&a)) return std::to_string(*n);
      return format("%g", {a}, decimalSeparator);
    case 'd':
    case 'i':
    case 'u': {
      long long v = 0;
      if (auto* n = std::get_if<int64_t>(&a)) v = *n;
      else if (auto* d = std::get_if<double>(&a)) v = (long long)*d;
      std::snprintf(buffer, sizeof buffer, ("%" + spec + "lld").c_str(), v);
      return buffer;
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
      for (const char* p = buffer; *p; ++p)
        if (*p == '.') out += decimalSeparator;
        else out += *p;
      return out;
    }
  }
  return out;
}

}  // namespace

std::string format(std::string_view fmt, const std::vector<Arg>& args, std::string_view decimalSeparator) {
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
      index = size_t(std::atoi(std::string(fmt.substr(i, j - i)).c_str())) - 1;
      i = j + 1;
    }
    // Flags, width and precision, kept for snprintf.
    size_t specStart = i;
    while (i < fmt.size() && std::string_view("-+ #0123456789.").find(fmt[i]) != std::string_view::npos) ++i;
    std::string spec(fmt.substr(specStart, i - specStart));
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'z' || fmt[i] == 'q' || fmt[i] == 'j')) ++i;
    if (i >= fmt.size()) {
      out += fmt.substr(start);
      break;
    }
    if (!positional) ++next;
    if (index >= args.size()) continue;  // a placeholder without an argument prints nothing
    if (std::string_view("@sdiufFgGeE").find(fmt[i]) == std::string_view::npos)
      out += fmt.substr(start, i - start + 1);  // not a conversion: kept as written
    else
      out += convert(fmt[i], spec, args[index], decimalSeparator);
  }
  return out;
}

}  // namespace l10n
}  // namespace corvane
