// The XML layer: the few document operations the engine uses, over pugixml.
//
// Elements are pugi::xml_node handles, cheap to copy and owned by their
// xml_document; a handle is valid while its document lives. Navigation on a
// null handle yields null, so chains need no checks at each step.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/sync_error.h"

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

/// @brief The deepest indentation `save` writes, in levels: far past any
/// document an editor makes (the deepest of real exports nest 13 elements),
/// so that only a document nested deeper than that is indented less.
constexpr unsigned kMaxIndentLevels = 32;

/// @brief Serialises `document` as it stands: each element on its own line,
/// indented by `indent` once per level, up to kMaxIndentLevels. The text
/// grows with the document, never with the square of its nesting. Throws
/// std::bad_alloc when the text cannot be held, rather than handing back
/// part of it.
std::string save(const pugi::xml_document& document, std::string_view indent);

/// @brief Serialises a document whose root is `root`: XML declaration
/// (version 1.0, UTF-8), a document type declaration naming `doctype` with no
/// identifiers, then the elements, one per line, indented by depth (as
/// save() does, four spaces a level). Throws std::bad_alloc as save() does.
std::string serialize(pugi::xml_document& document, const char* doctype);

/// Tells whether pugixml failed to allocate memory on this thread while it
/// lives. pugixml reports no such failure when a tree is built: a node it
/// cannot allocate comes back null, and a value it cannot copy is dropped,
/// so a document built short of memory would be written incomplete. A
/// writer looks before it hands its document on.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  /// @brief True when an allocation failed on this thread since the watch began.
  bool failed() const;

 private:
  bool before_;  // what an enclosing watch had seen
};

/// @brief What `make()` returns, made under an AllocationWatch: a tree
/// pugixml could not build whole, or text that could not be held, is no
/// document to write. Throws SyncError::outOfMemoryWriting(`format`) then.
template <class Make>
auto madeWhole(const char* format, Make make) -> decltype(make()) {
  const AllocationWatch watch;
  try {
    auto made = make();
    if (!watch.failed()) return made;
  } catch (const std::bad_alloc&) {
  }
  throw SyncError::outOfMemoryWriting(format);
}

}  // namespace corvane::xml
