// A shoot's footage as it came off the cards: each folder one device (a
// camera's or a recorder's card), its media files that device's clips, in
// the order they were recorded. What the folder holds besides (sidecar
// files, thumbnails, proxies) is set aside and named.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "footage/media_probe.h"

namespace corvane {

/// One media file of a device.
struct FootageClip {
  std::filesystem::path file;  ///< absolute
  std::string name;            ///< the file's name without extension, or with the device's when it repeats
  MediaProbe probe;
};

/// One camera or recorder: one lane of the timeline.
struct Device {
  std::string name;                ///< its folder's name, or its one file's name without extension
  int lane = 0;                    ///< 1, 2, … with video; -1, -2, … without
  std::vector<FootageClip> clips;  ///< in recording order

  bool hasVideo() const;
  bool hasAudio() const;
};

/// A file found beside the footage and left out of it.
struct SkippedFile {
  std::string file;  ///< as the user finds it, relative to the folder given
  enum class Kind { notMedia, proxy } kind;
};

struct Footage {
  std::string name;              ///< the shoot's: the folder's name
  std::filesystem::path folder;  ///< absolute; relative names start here
  std::vector<Device> devices;   ///< devices with video on lanes 1, 2, …, then the others on -1, -2, …
  std::vector<SkippedFile> skipped;
  std::vector<std::string> notes;  ///< other remarks for the report, worded (a file found twice)
};

/// @brief True when `path` is a Final Cut Pro bundle rather than a folder
/// of footage: a folder named "*.fcpxmld", or one holding "Info.fcpxml".
bool isProjectBundle(const std::filesystem::path& path);

/// @brief The footage in `folder`: each sub-folder is one device, whose
/// clips are the media files at any depth below it; a media file lying in
/// `folder` itself is a device of its own. A file found twice (a link, a
/// hard link) is one clip, of the first device in lane order, and a remark.
/// Throws SyncError when it holds fewer than two devices, or cannot be read.
Footage gatherFootage(const std::filesystem::path& folder);

/// @brief The footage of `entries` given together (dropped on the window at
/// once): each folder and each media file one device, named `name`.
/// Throws SyncError as above.
Footage gatherFootage(const std::vector<std::filesystem::path>& entries, std::string name);

/// @brief True when the file's extension is one of the containers cameras,
/// phones and recorders write (".MP4", ".wav", …).
bool hasMediaExtension(const std::filesystem::path& file);

/// @brief a < b with runs of digits compared as numbers and letters without
/// case: "C2" before "c10".
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace corvane
