// FCPProject: the first project of an FCPXML document, read into lanes
// (Angles) of clips.
//
// The parsed input document is kept whole and never changed: clips point
// into it, and the multicam writer copies what it needs from it.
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

#include "model/left_out.h"
#include "model/rtime.h"
#include "model/timeline.h"
#include "model/url.h"

namespace corvane {

class FCPProject {
 public:
  /// @brief Reads `data` as FCPXML. `baseURL` is the folder that relative
  /// media references resolve against (the folder holding the file, or the
  /// .fcpxmld bundle itself); none for data dragged from Final Cut Pro.
  /// Throws SyncError with a message for the user when the document cannot
  /// be aligned at all. `laneNames` names lanes (a folder of footage names
  /// each after its device), as safeText() shows them; the others are
  /// named from their clips.
  FCPProject(std::string_view data, const std::optional<Url>& baseURL,
             const std::map<int, std::string>& laneNames = {});
  FCPProject(const FCPProject&) = delete;
  FCPProject& operator=(const FCPProject&) = delete;

  /// @brief The most frames a project may span. Frame counts are held in 63
  /// bits, and the writer adds a clip's length to a position: about 2^62
  /// leaves room for that, far past any real timeline.
  static constexpr double kMaxFrames = 4.6e18;
  /// @brief The shortest frame read as a frame rate: a millisecond (1000 fps).
  static constexpr int64_t kMaxFramesPerSecond = 1000;
  /// @brief The deepest nesting of elements read. Final Cut Pro's exports
  /// nest a dozen or so; a document nested deeper is refused, since every
  /// step that walks or writes it grows with its depth.
  static constexpr int64_t kMaxDepth = 256;

  /// @brief The twelve element names that can be items of a storyline.
  static const std::set<std::string, std::less<>>& storylineItemNames();

  /// @brief True when `child`, an element inside the clip or gap `parent`,
  /// is an item of the timeline in its own right (a connected clip, a
  /// storyline, or any storyline item inside an asset-clip or a gap) rather
  /// than part of what `parent` plays (the lane-less "video" and "audio" of
  /// a clip). The reader visits such children; the writer leaves them behind
  /// when it copies a clip.
  static bool isAttachedItem(pugi::xml_node parent, pugi::xml_node child);

  // Fixed once read.
  pugi::xml_document document;     ///< the parsed input
  pugi::xml_node root;             ///< its "fcpxml" element
  std::string version;             ///< the root's "version", or "1.11"
  pugi::xml_node projectElement;   ///< the first "project" of the document
  pugi::xml_node sequence;         ///< that project's "sequence"
  std::string name;                ///< the project's name
  RTime frameDuration;             ///< one frame of the project; positive
  std::optional<Url> baseURL;      ///< the folder relative media references resolve against

  // Filled while reading; the sync run appends to `notes`.
  std::unordered_map<std::string, Asset> assets;  ///< by "id"
  std::vector<std::unique_ptr<Angle>> angles;     ///< video lanes bottom to top, then audio lanes
  std::vector<std::string> notes;                 ///< remarks for the user, in order
  std::vector<LeftOut> leftOut;                   ///< what of the input (a folder of footage) is not in the project

 private:
  pugi::xml_node readProject();
  std::unordered_map<std::string, pugi::xml_node> readResources();
  void noteUnsupported();
  void collectAngles();
  void walk(pugi::xml_node element, double position, int lane);
  void record(pugi::xml_node element, double position, int lane);
  void nameAngles(const std::map<int, std::string>& laneNames);
  double extentInFrames() const;  // from the first clip's start to the last one's end, while reading

  std::map<int, std::unique_ptr<Angle>> lanes_;  // while reading
  std::set<std::string> unsupported_;            // while reading
};

}  // namespace corvane
