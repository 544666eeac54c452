// The XML layer: the few document operations the engine uses, over pugixml.
//
// Elements are pugi::xml_node handles, cheap to copy and owned by their
// xml_document; a handle is valid while its document lives. Navigation on a
// null handle yields null, so chains need no checks at each step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace corvane::xml {

/// @brief The attribute's value, or nothing when the element has no such attribute.
std::optional<std::string> attr(pugi::xml_node element, const char* name);

/// @brief Replaces the value of an existing attribute in place (it keeps its
/// position), or adds the attribute after the existing ones.
void setAttr(pugi::xml_node element, const char* name, std::string_view value);

/// @brief The element children in document order; text, comments and other
/// nodes are skipped.
std::vector<pugi::xml_node> childElements(pugi::xml_node element);

/// @brief The attribute read as FCPXML time, in seconds; 0 when absent or unreadable.
double time(pugi::xml_node element, const char* name);

/// @brief True when `text` is strict UTF-8 holding only characters XML 1.0
/// allows, so that a document can carry it in an attribute or as text.
bool isXmlText(std::string_view text);

/// @brief Parses bytes as a well-formed XML document, keeping comments and
/// processing instructions. Never reads external entities or files. Fails
/// (returns false) on malformed input, several root elements, a missing root,
/// text that is not valid UTF-8, or a character XML 1.0 forbids (a control
/// character other than tab, line feed and carriage return, a surrogate,
/// U+FFFE or U+FFFF), written raw or as a character reference, a name that is
/// not an XML name, or an element that repeats an attribute.
bool parse(pugi::xml_document& document, std::string_view data);

/// @brief Serialises a document whose root is `root`: XML declaration
/// (version 1.0, UTF-8), a document type declaration naming `doctype` with no
/// identifiers, then the elements, one per line, indented by depth.
std::string serialize(pugi::xml_document& document, const char* doctype);

}  // namespace corvane::xml
