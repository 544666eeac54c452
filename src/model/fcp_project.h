// FCPProject: the project a run syncs, whatever it was read from: its
// lanes (Angles) of clips, its frame and timecode, its media, and what
// reading it noticed. The FCPXML reader makes one of a document, the footage
// reader one of a folder of cards; the writers make documents of it.
//
// A project read from FCPXML keeps its parsed document whole and never
// changed: clips point into it, and the FCPXML writer copies what it needs
// from it. A project made of media files has no document: what the writers
// need is in its values (the picture, each asset's description).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "model/left_out.h"
#include "model/rtime.h"
#include "model/timecode.h"
#include "model/timeline.h"
#include "model/url.h"

namespace corvane {

class FCPProject {
 public:
  FCPProject() = default;
  FCPProject(const FCPProject&) = delete;
  FCPProject& operator=(const FCPProject&) = delete;

  /// @brief The most frames a project may span. Frame counts are held in 63
  /// bits, and the writer adds a clip's length to a position: about 2^62
  /// leaves room for that, far past any real timeline.
  static constexpr double kMaxFrames = 4.6e18;
  /// @brief The shortest frame read as a frame rate: a millisecond (1000 fps).
  static constexpr int64_t kMaxFramesPerSecond = 1000;

  // Fixed once read.
  std::string name;                ///< the project's name
  RTime frameDuration;             ///< one frame of the project; positive
  Timecode timecode;               ///< how the project counts its time
  Picture picture;                 ///< the picture of the project's format
  std::optional<Url> baseURL;      ///< the folder relative media references resolve against

  /// When read from FCPXML: the parsed input, whole. Empty (null nodes) for
  /// a project made of media files.
  pugi::xml_document document;
  pugi::xml_node root;             ///< its "fcpxml" element
  std::string version;             ///< the root's "version", or "1.11"
  pugi::xml_node projectElement;   ///< the first "project" of the document
  pugi::xml_node sequence;         ///< that project's "sequence"

  // Filled while reading; the sync run appends to `notes`.
  std::unordered_map<std::string, Asset> assets;  ///< by "id"
  std::vector<std::string> assetOrder;            ///< the assets' ids in the order the input lists them
  std::vector<std::unique_ptr<Angle>> angles;     ///< video lanes bottom to top, then audio lanes
  std::vector<std::string> notes;                 ///< remarks for the user, in order
  std::vector<LeftOut> leftOut;                   ///< what of the input (a folder of footage) is not in the project
};

}  // namespace corvane
