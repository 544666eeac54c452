#include "model/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/rtime.h"

namespace corvane::xml {

std::optional<std::string> attr(pugi::xml_node element, const char* name) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

void setAttr(pugi::xml_node element, const char* name, std::string_view value) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) a = element.append_attribute(name);
  a.set_value(std::string(value).c_str());
}

std::vector<pugi::xml_node> childElements(pugi::xml_node element) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}

double time(pugi::xml_node element, const char* name) {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) return 0;
  auto t = RTime::parse(std::string_view(a.value()));
  return t ? t->seconds() : 0;
}

namespace {

// pugixml's memory comes through here, so that a failure is noticed
// (AllocationWatch): the same malloc and free pugixml uses by default, so
// that memory taken before this was installed is freed alike.
thread_local bool allocationFailed = false;

void* allocate(size_t size) {
  void* p = std::malloc(size);
  if (!p) allocationFailed = true;
  return p;
}

const bool kAllocatorInstalled = [] {
  pugi::set_memory_management_functions(allocate, std::free);
  return true;
}();

// A character XML 1.0 allows in a document: tab, line feed, carriage return
// and everything from U+0020 up, less the surrogates, U+FFFE and U+FFFF.
bool isXmlChar(uint64_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Strict UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF) holding
// only characters that XML 1.0 allows.
bool isXmlUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    int extra;
    unsigned min;
    if ((c & 0xE0) == 0xC0) extra = 1, min = 0x80, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, min = 0x800, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, min = 0x10000, c &= 0x07;
    else return false;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || !isXmlChar(c)) return false;
    p += extra + 1;
  }
  return true;
}

// Every character reference ("&#27;", "&#x1B;") in `s` names a character
// XML 1.0 allows. Malformed references ("&#x;", "&#X41;") are not references:
// pugixml leaves them as text, which is harmless.
bool referencesAllowed(std::string_view s) {
  for (size_t at = s.find("&#"); at != std::string_view::npos; at = s.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < s.size() && s[i] == 'x';
    if (hex) ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i, ++digits) {
      const char c = s[i];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = unsigned(c - '0');
      else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
      else break;
      // Anything past U+10FFFF is refused; stop counting before 64 bits wrap.
      value = std::min<uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (digits > 0 && i < s.size() && s[i] == ';' && !isXmlChar(value)) return false;
  }
  return true;
}

// Calls `visit` on every node below `document` in document order until it
// returns false. Iterative: a document may nest far deeper than the call
// stack allows.
template <typename Visit>
bool everyNode(const pugi::xml_document& document, Visit visit) {
  pugi::xml_node n = document.first_child();
  while (n) {
    if (!visit(n)) return false;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return true;
}

// Checks what pugixml decodes without looking: the character references in
// text and attribute values (pugixml turns "&#0;" into an end of string and
// "&#1;" into a control character) and, for documents that are not UTF-8,
// every name and value after conversion. `raw` must be parsed from the same
// bytes without decoding references.
bool charactersAllowed(const pugi::xml_document& raw, bool checkText) {
  return everyNode(raw, [checkText](pugi::xml_node n) {
    if (checkText && !(isXmlUtf8(n.name()) && isXmlUtf8(n.value()))) return false;
    if (n.type() == pugi::node_pcdata && !referencesAllowed(n.value())) return false;
    for (pugi::xml_attribute a : n.attributes()) {
      if (checkText && !(isXmlUtf8(a.name()) && isXmlUtf8(a.value()))) return false;
      if (!referencesAllowed(a.value())) return false;
    }
    return true;
  });
}

// XML 1.0 name characters. pugixml checks the ASCII ones only and takes any
// other byte as part of a name.
bool isNameStartChar(uint32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// `s` is an XML name; it must already be valid UTF-8.
bool isXmlName(std::string_view s) {
  if (s.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  bool first = true;
  while (p < end) {
    uint32_t c = *p;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra > 0) c &= 0x3F >> extra;
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (p[i] & 0x3F);
    if (!(first ? isNameStartChar(c) : isNameChar(c))) return false;
    first = false;
    p += extra + 1;
  }
  return true;
}

// Element, attribute and processing-instruction names are XML names, and no
// element repeats an attribute: pugixml takes `<a x="1" x="2"/>` and would
// write it back the same way.
bool namesWellFormed(const pugi::xml_document& document) {
  std::vector<std::string_view> names;
  return everyNode(document, [&names](pugi::xml_node n) {
    const pugi::xml_node_type type = n.type();
    if (type != pugi::node_element && type != pugi::node_pi) return true;
    if (!isXmlName(n.name())) return false;
    names.clear();
    for (pugi::xml_attribute a : n.attributes()) {
      if (!isXmlName(a.name())) return false;
      names.emplace_back(a.name());
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  });
}

}  // namespace

bool isXmlText(std::string_view text) { return isXmlUtf8(text); }

bool parse(pugi::xml_document& document, std::string_view data) {
  // Comments and processing instructions are kept so that copied clips carry
  // them. The document type is skipped: its entity declarations are never
  // expanded and nothing it names is ever read.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
  pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), options);
  if (!result) return false;
  // pugixml accepts fragments; a document has exactly one root element.
  int roots = 0;
  for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) ++roots;
  if (roots != 1) return false;
  // A character XML 1.0 forbids, raw or as a reference, makes the document
  // unreadable, as it does for any conforming parser.
  const bool utf8 = result.encoding == pugi::encoding_utf8;
  if (utf8 && !isXmlUtf8(data)) return false;
  if (!utf8 || data.find("&#") != std::string_view::npos) {
    pugi::xml_document raw;
    if (!raw.load_buffer(data.data(), data.size(), options & ~pugi::parse_escapes)) return false;
    if (!charactersAllowed(raw, !utf8)) return false;
  }
  return namesWellFormed(document);
}

namespace {

// pugixml indents a line by writing its indent string once per level. It is
// given a single control character as that string, which a document never
// holds otherwise (pugixml writes those as character references in text and
// attribute values, and the reader refuses them everywhere else); each run of
// it becomes the real indentation here, at most kMaxIndentLevels of it.
constexpr char kLevel = '\x01';

class IndentingText : public pugi::xml_writer {
 public:
  IndentingText(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

  void write(const void* data, size_t size) override {
    if (failed_) return;
    try {
      const char* p = static_cast<const char*>(data);
      const char* end = p + size;
      while (p < end) {
        if (*p == kLevel) {
          ++levels_;
          ++p;
          continue;
        }
        indent();
        const void* level = std::memchr(p, kLevel, size_t(end - p));
        const char* next = level ? static_cast<const char*>(level) : end;
        out_.append(p, next);
        p = next;
      }
    } catch (const std::bad_alloc&) {
      failed_ = true;  // pugixml is not asked to carry the exception
    }
  }

  // Ends the text; throws when any of it could not be held.
  void finish() {
    if (!failed_) {
      try {
        indent();
      } catch (const std::bad_alloc&) {
        failed_ = true;
      }
    }
    if (failed_) throw std::bad_alloc();
  }

 private:
  void indent() {
    for (size_t i = 0; i < std::min<size_t>(levels_, kMaxIndentLevels); ++i) out_.append(indent_);
    levels_ = 0;
  }

  std::string& out_;
  std::string_view indent_;
  size_t levels_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string save(const pugi::xml_document& document, std::string_view indent) {
  std::string out;
  IndentingText text(out, indent);
  const char level[] = {kLevel, 0};
  document.save(text, level, pugi::format_default, pugi::encoding_utf8);
  text.finish();
  return out;
}

std::string serialize(pugi::xml_document& document, const char* doctype) {
  pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  document.insert_child_after(pugi::node_doctype, declaration).set_value(doctype);
  return save(document, "    ");
}

AllocationWatch::AllocationWatch() : before_(allocationFailed) {
  (void)kAllocatorInstalled;
  allocationFailed = false;
}

AllocationWatch::~AllocationWatch() { allocationFailed = allocationFailed || before_; }

bool AllocationWatch::failed() const { return allocationFailed; }

}  // namespace corvane::xml
