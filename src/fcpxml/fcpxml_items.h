// What FCPXML's storylines are made of, as both the reader and the writer
// of the format see it: which children of a clip are items of the timeline
// in their own right, and which are part of what the clip plays.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <pugixml.hpp>

namespace corvane {

/// @brief The deepest nesting of elements read. Final Cut Pro's exports
/// nest a dozen or so; a document nested deeper is refused, since every
/// step that walks or writes it grows with its depth.
inline constexpr int64_t kMaxDepth = 256;

/// @brief The twelve element names that can be items of a storyline.
const std::set<std::string, std::less<>>& storylineItemNames();

/// @brief True when `child`, an element inside the clip or gap `parent`,
/// is an item of the timeline in its own right (a connected clip, a
/// storyline, or any storyline item inside an asset-clip or a gap) rather
/// than part of what `parent` plays (the lane-less "video" and "audio" of
/// a clip). The reader visits such children; the writer leaves them behind
/// when it copies a clip.
bool isAttachedItem(pugi::xml_node parent, pugi::xml_node child);

}  // namespace corvane
