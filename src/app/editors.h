// Editors: which kinds of project this machine can open, as the desktop's
// MIME database says, so that the window starts at the output the user can
// use. Read from the XDG desktop entries (their MimeType lists) and the
// mimeapps.list files that add and remove associations; nothing is run.
#pragma once

#include <QStringList>

namespace corvane::app::editors {

/// Which project documents an installed application opens.
struct Openers {
  bool fcpxml = false;    ///< Final Cut Pro's XML (Final Cut Pro, DaVinci Resolve)
  bool mlt = false;       ///< MLT XML (Shotcut)
  bool kdenlive = false;  ///< a Kdenlive project
  bool operator==(const Openers&) const = default;
};

/// The XDG folders the look-up reads, most important first.
struct Folders {
  QStringList config;  ///< XDG_CONFIG_HOME, then each of XDG_CONFIG_DIRS
  QStringList data;    ///< XDG_DATA_HOME, then each of XDG_DATA_DIRS

  /// @brief The folders the environment names, with the XDG defaults.
  static Folders fromEnvironment();
};

/// @brief What the applications in `folders` open: an entry counts when it
/// declares one of the format's MIME types or a mimeapps.list associates it
/// with one, unless a mimeapps.list removes that association or the entry
/// is hidden. An entry of a given id hides the same id in less important
/// folders; Corvane's own entry, which opens FCPXML to sync it, does not
/// count. DaVinci Resolve counts for FCPXML whatever types it declares: it
/// imports FCPXML without saying so in its entry.
Openers find(const Folders& folders);

}  // namespace corvane::app::editors
