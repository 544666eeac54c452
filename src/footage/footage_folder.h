// A shoot's footage as it came off the cards: each folder one device (a
// camera's or a recorder's card), its media files that device's clips, in
// the order they were recorded. What the folder holds besides (sidecar
// files, thumbnails, proxies) is set aside and named, and so is every
// device, file and folder that cannot be read and every link not followed.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "model/left_out.h"
#include "model/media_probe.h"

namespace corvane {

/// One media file of a device.
struct FootageClip {
  std::filesystem::path file;  ///< absolute, as on disk (through the links followed to it)
  std::string name;            ///< the file's name without extension, or with the device's when it repeats; fit to show
  MediaProbe probe;
};

/// One camera or recorder: one lane of the timeline.
struct Device {
  std::string name;                ///< its folder's name, or its one file's name without extension; fit to show
  int lane = 0;                    ///< 1, 2, … with video; -1, -2, … without
  std::vector<FootageClip> clips;  ///< in recording order

  bool hasVideo() const;
  bool hasAudio() const;
};

struct Footage {
  std::string name;              ///< the shoot's: the folder's name, fit to show
  std::filesystem::path folder;  ///< absolute; relative names start here
  std::vector<Device> devices;   ///< devices with video on lanes 1, 2, …, then the others on -1, -2, …
  /// What is not in it and why, in the order found: every device, file and
  /// folder that cannot be read, what is not footage, proxies, links not
  /// followed.
  std::vector<LeftOut> leftOut;
  /// The files and folders whose names are shown otherwise than they are
  /// on disk (safeText), as shown, relative to `folder`.
  std::vector<std::string> renamed;
  std::vector<std::string> notes;  ///< other remarks for the report, worded (a file found twice)
};

/// @brief True when `path` is a Final Cut Pro bundle rather than a folder
/// of footage: a folder named "*.fcpxmld", or one holding "Info.fcpxml".
bool isProjectBundle(const std::filesystem::path& path);

/// @brief The footage in `folder`: each sub-folder is one device, whose
/// clips are the media files at any depth below it; a media file lying in
/// `folder` itself is a device of its own. Only regular files are opened.
/// A file found twice (a link, a hard link) is one clip, of the first device
/// in lane order, and a remark.
///
/// Links are followed where they lead to a folder or file inside `folder`
/// that is not read otherwise (at the top, a link to a folder is a device
/// named after the link); one that leads out of `folder`, or to a folder
/// read already (the shoot itself, a folder above it, a device), is left
/// out. Names are shown as safeText() makes them; the files keep theirs.
///
/// Each media file is probed with `probe` (probeMedia, audio/probe.h, but
/// for tests), several at once.
///
/// Throws SyncError when `folder` holds fewer than two devices (naming those
/// that cannot be read), or cannot be read itself, calling it `shown` (the
/// path as the user gave it, shown as safeText() makes it) or else by its
/// name; "Cancelled" once `stop` is requested, within a file's probe.
Footage gatherFootage(const std::filesystem::path& folder, const ProbeFunction& probe, std::stop_token stop = {},
                      std::string shown = {});

/// @brief The footage of `entries` given together (dropped on the window at
/// once): each folder and each media file one device, named `name`; links
/// inside them are followed where they stay inside one of the folders.
/// Throws SyncError as above.
Footage gatherFootage(const std::vector<std::filesystem::path>& entries, std::string name,
                      const ProbeFunction& probe, std::stop_token stop = {});

/// @brief The remarks for the report on how `footage` was read: what was
/// left out and why (a few named of each kind, every device), the names
/// shown otherwise, the devices without sound.
std::vector<std::string> footageNotes(const Footage& footage);

/// @brief True when the file's extension is one of the containers cameras,
/// phones and recorders write (".MP4", ".wav", …).
bool hasMediaExtension(const std::filesystem::path& file);

/// @brief a < b with runs of digits compared as numbers and letters without
/// case: "C2" before "c10".
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace corvane
