/*
 * Sorts a clip's child elements by name, then by lane and parent, so that reading and copying
 * agree on what is attached.
 */
#include "fcpxml/fcpxml_items.h"

#include <string_view>

namespace corvane {

namespace {

bool isNamed(pugi::xml_node n, std::string_view name) { return std::string_view(n.name()) == name; }

}  // namespace

const std::set<std::string, std::less<>>& storylineItemNames() {
  static const std::set<std::string, std::less<>> names = {
      "audio",    "video",     "clip",       "title",    "caption", "mc-clip",
      "ref-clip", "sync-clip", "asset-clip", "audition", "spine",   "live-drawing"};
  return names;
}

bool isAttachedItem(pugi::xml_node parent, pugi::xml_node child) {
  // Notes, markers and text nodes stop here, whatever their parent.
  if (child.type() != pugi::node_element || !storylineItemNames().contains(std::string_view(child.name())))
    return false;
  // An asset-clip plays its asset by "ref", so even a lane-less "video" inside it is attached;
  // inside a "clip" that same element is its media.
  const bool ownsAll = isNamed(parent, "asset-clip") || isNamed(parent, "gap");
  // The lane's presence counts, not its value: lane="0" is attached too.
  return child.attribute("lane") || isNamed(child, "spine") || ownsAll;
}

}  // namespace corvane
