// FCPProject: the first project of an FCPXML document, read into lanes
// (Angles) of clips, and turned back into a multicam document.
//
// The parsed input document is kept whole and never changed: clips point
// into it, and the writer copies what it needs from it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "model/rtime.h"
#include "model/timeline.h"
#include "model/url.h"

namespace corvane {

/// The multicam document and what the writer noticed while laying it out.
struct MulticamDocument {
  std::string data;                   ///< the serialised FCPXML bytes
  std::vector<std::string> warnings;  ///< overlap warnings, in the order raised
};

class FCPProject {
 public:
  /// @brief Reads `data` as FCPXML. `baseURL` is the folder that relative
  /// media references resolve against (the folder holding the file, or the
  /// .fcpxmld bundle itself); none for data dragged from Final Cut Pro.
  /// Throws SyncError with a message for the user when the document cannot
  /// be aligned at all.
  FCPProject(std::string_view data, const std::optional<Url>& baseURL);
  FCPProject(const FCPProject&) = delete;
  FCPProject& operator=(const FCPProject&) = delete;

  /// @brief The twelve element names that can be items of a storyline.
  static const std::set<std::string, std::less<>>& anchorNames();

  /// @brief Writes the multicam document: one angle per lane, every clip at
  /// its current `position`, `reference` supplying the sound. `reference`
  /// must be one of `angles`. Leaves the input document untouched, so two
  /// calls give the same bytes.
  MulticamDocument buildMulticam(const Angle& reference) const;

  // Fixed once read.
  pugi::xml_document document;     ///< the parsed input
  pugi::xml_node root;             ///< its "fcpxml" element
  std::string version;             ///< the root's "version", or "1.11"
  pugi::xml_node projectElement;   ///< the first "project" of the document
  pugi::xml_node sequence;         ///< that project's "sequence"
  std::string name;                ///< the project's name
  RTime frameDuration;             ///< one frame of the project; positive

  // Filled while reading; the sync run appends to `notes`.
  std::unordered_map<std::string, Asset> assets;  ///< by "id"
  std::vector<std::unique_ptr<Angle>> angles;     ///< video lanes bottom to top, then audio lanes
  std::vector<std::string> notes;                 ///< remarks for the user, in order

 private:
  void walk(pugi::xml_node element, double position, int lane);
  void record(pugi::xml_node element, double position, int lane);
  void nameAngles();

  std::map<int, std::unique_ptr<Angle>> lanes_;  // while reading
  std::set<std::string> unsupported_;            // while reading
};

/// @brief Every door that takes a file calls this first: a folder (such as a
/// .fcpxmld bundle) stands for the "Info.fcpxml" inside it.
namespace InputLoader {
std::filesystem::path resolve(const std::filesystem::path& path);
}

}  // namespace corvane
