// LeftOut: a file or folder of the input that is not in the project, and
// why. Reading a folder of footage finds them; the report names them, so
// that nothing the user gave vanishes without a word.
#pragma once

#include <string>

namespace corvane {

struct LeftOut {
  enum class Kind {
    unreadable,  ///< could not be read: a folder that cannot be listed, a file that cannot be opened or is no media
    notFootage,  ///< read, and not media (a sidecar, a text, a still)
    proxy,       ///< a proxy or thumbnail of a clip that is there
    link,        ///< a link not followed (it leads out of the shoot, or to what is read already)
  };
  std::string path;    ///< as the user finds it, relative to the folder given, "/" after a folder; fit to show
  Kind kind = Kind::unreadable;
  std::string reason;  ///< why, in the user's words ("Permission denied"); for a link, where it leads
  bool device = false; ///< a whole device (a folder or file of the top level) is out for this
};

/// @brief The kind as the JSON report names it: "unreadable", "not footage",
/// "proxy" or "link"; never localised.
inline const char* kindWord(LeftOut::Kind kind) {
  switch (kind) {
    case LeftOut::Kind::unreadable: return "unreadable";
    case LeftOut::Kind::notFootage: return "not footage";
    case LeftOut::Kind::proxy: return "proxy";
    case LeftOut::Kind::link: return "link";
  }
  return "?";
}

}  // namespace corvane
