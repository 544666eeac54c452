// The workspace: where Corvane meets other applications. Finds an application by
// its bundle identifier, opens a file with it, and shows a file in the file
// manager.
//
// On Linux an application with a bundle identifier is the desktop entry named
// after it ("com.apple.FinalCut.desktop"), looked up in the XDG applications
// folders: XDG_DATA_HOME first, then each folder of XDG_DATA_DIRS. On macOS
// the system's launch services answer.
#pragma once

#include <optional>

#include <QString>

namespace corvane::app::workspace {

/// An installed application, as the look-up found it.
struct Application {
  QString entry;     ///< what launches it: the desktop entry file (Linux) or the bundle (macOS)
  QString location;  ///< its folder: the entry's Path, else the folder holding its executable
};

/// @brief The installed application with this bundle identifier, or nothing.
std::optional<Application> application(const QString& bundleId);

/// @brief Asks `application` to open `file`; does not wait for it. False when
/// the launch could not even start.
bool open(const QString& file, const Application& application);

/// @brief Shows `file` selected in the file manager, or at least opens the
/// folder that holds it. False when nothing could be asked to.
bool reveal(const QString& file);

/// @brief Whether reveal() has a file manager to ask: one on the session's
/// bus, or an application the desktop opens folders with. A bare window
/// manager has neither, and the window then offers no "Show in Folder".
bool canReveal();

/// @brief Asks the desktop which application should open `file`, with its
/// own chooser (the desktop portal's "open with" dialog), and opens it
/// there. False when the desktop offers no chooser.
bool openWithChooser(const QString& file);

/// @brief Opens `file` with the application the desktop's MIME database
/// gives its type. False when none could be started.
bool openWithDefault(const QString& file);

}  // namespace corvane::app::workspace
