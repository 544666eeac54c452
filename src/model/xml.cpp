#include "model/xml.h"

#include <sstream>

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

// Strict UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF), and no
// C0 control characters other than tab, line feed and carriage return, which
// XML 1.0 forbids.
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
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace

bool parse(pugi::xml_document& document, std::string_view data) {
  // Comments and processing instructions are kept so that copied clips carry
  // them. The document type is skipped: its entity declarations are never
  // expanded and nothing it names is ever read.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
  pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), options);
  if (!result) return false;
  if (result.encoding == pugi::encoding_utf8 && !isXmlUtf8(data)) return false;
  // pugixml accepts fragments; a document has exactly one root element.
  int roots = 0;
  for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) ++roots;
  return roots == 1;
}

std::string serialize(pugi::xml_document& document, const char* doctype) {
  pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  document.insert_child_after(pugi::node_doctype, declaration).set_value(doctype);
  std::ostringstream out;
  document.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace corvane::xml
