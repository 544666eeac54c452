#include "footage/footage_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "base/l10n.h"
#include "base/parallel.h"
#include "base/sync_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string extensionOf(const fs::path& file) {
  const std::string ext = file.extension().string();
  return lower(ext.empty() ? ext : ext.substr(1));
}

// Low-resolution copies cameras write beside the real clips, and their
// thumbnails: the clip itself is on the card too, so these would only
// repeat it.
bool isProxyFile(const fs::path& file) {
  const std::string ext = extensionOf(file);
  return ext == "lrv" || ext == "thm";
}

bool isProxyFolder(const fs::path& folder) {
  const std::string name = lower(folder.filename().string());
  return name == "proxy" || name == "proxies" || name == "proxy media";
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

class Gatherer {
 public:
  explicit Gatherer(fs::path folder) : folder_(std::move(folder)) {}

  Footage footage;

  // The device `entry` stands for: a folder's media at any depth, or a media file alone.
  void addDevice(const fs::path& entry) {
    std::error_code ec;
    Device device;
    if (fs::is_directory(entry, ec)) {
      if (isHidden(entry)) return;  // the system's own (.Trashes, .Spotlight-V100)
      if (isProxyFolder(entry)) return skip(entry, SkippedFile::Kind::proxy, true);
      device.name = entry.filename().string();
      collect(entry, device);
    } else {
      device.name = entry.stem().string();
      if (auto clip = examine(entry)) device.clips.push_back(std::move(*clip));
    }
    if (!device.clips.empty()) footage.devices.push_back(std::move(device));
  }

  // Probes every clip found, a file a thread; those FFmpeg cannot read as
  // sound or a moving picture are left out, and so is a device left empty.
  void probeAll() {
    std::vector<FootageClip*> clips;
    for (Device& d : footage.devices)
      for (FootageClip& c : d.clips) clips.push_back(&c);
    std::vector<std::optional<MediaProbe>> probes(clips.size());
    runInOrder(
        clips.size(), machineWorkers(), [&](size_t i) { probes[i] = probeMedia(clips[i]->file); }, [](size_t) {},
        [](size_t) {});
    size_t i = 0;
    for (Device& d : footage.devices) {
      std::vector<FootageClip> kept;
      for (FootageClip& c : d.clips) {
        if (std::optional<MediaProbe>& probe = probes[i++]) {
          c.probe = std::move(*probe);
          kept.push_back(std::move(c));
        } else {
          skip(c.file, SkippedFile::Kind::notMedia);
        }
      }
      d.clips = std::move(kept);
    }
    std::erase_if(footage.devices, [](const Device& d) { return d.clips.empty(); });
  }

 private:
  // Every media file below `folder`, in name order at every depth.
  void collect(const fs::path& folder, Device& device) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
      entries.push_back(it->path());
    if (ec) throw SyncError(L("The folder “%@” couldn't be read: %@.", relative(folder), ec.message()));
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return naturalLess(a.filename().string(), b.filename().string()); });
    for (const fs::path& entry : entries) {
      // A link to a folder could lead back up the tree; a card's copy has none.
      if (fs::is_directory(entry, ec) && !fs::is_symlink(entry, ec)) {
        if (isProxyFolder(entry)) skip(entry, SkippedFile::Kind::proxy, true);
        else if (!isHidden(entry)) collect(entry, device);
      } else if (fs::is_regular_file(entry, ec)) {
        if (auto clip = examine(entry)) device.clips.push_back(std::move(*clip));
      }
    }
  }

  std::optional<FootageClip> examine(const fs::path& file) {
    if (isProxyFile(file)) {
      skip(file, SkippedFile::Kind::proxy);
      return std::nullopt;
    }
    if (isHidden(file) || !hasMediaExtension(file)) {
      skip(file, SkippedFile::Kind::notMedia);
      return std::nullopt;
    }
    return FootageClip{file, file.stem().string(), {}};  // probed with the others
  }

  void skip(const fs::path& path, SkippedFile::Kind kind, bool folder = false) {
    footage.skipped.push_back({relative(path) + (folder ? "/" : ""), kind});
  }

  std::string relative(const fs::path& path) const {
    const fs::path r = path.lexically_relative(folder_);
    return r.empty() || *r.begin() == ".." ? path.string() : r.string();
  }

  fs::path folder_;
};

// A device's clips in the order they were recorded: by the date and time
// the files carry when every one has it, else by their timecode when every
// one has it, else by name (cameras number their files as they go).
void orderClips(Device& device) {
  auto byName = [](const FootageClip& a, const FootageClip& b) {
    return naturalLess(a.file.filename().string(), b.file.filename().string());
  };
  auto& clips = device.clips;
  std::stable_sort(clips.begin(), clips.end(), byName);
  if (std::all_of(clips.begin(), clips.end(), [](const FootageClip& c) { return !c.probe.recorded.empty(); }))
    std::stable_sort(clips.begin(), clips.end(),
                     [](const FootageClip& a, const FootageClip& b) { return a.probe.recorded < b.probe.recorded; });
  else if (std::all_of(clips.begin(), clips.end(), [](const FootageClip& c) { return c.probe.timecode.has_value(); }))
    std::stable_sort(clips.begin(), clips.end(),
                     [](const FootageClip& a, const FootageClip& b) { return *a.probe.timecode < *b.probe.timecode; });
}

// Cards number their files alike (C0001.MP4 on every Sony): a name that
// repeats gets its device's in front, and one that still repeats (two
// folders of one card) a number after.
void nameClips(std::vector<Device>& devices) {
  std::map<std::string, int> seen;
  for (const Device& d : devices)
    for (const FootageClip& c : d.clips) ++seen[c.name];
  for (Device& d : devices)
    for (FootageClip& c : d.clips)
      if (seen[c.name] > 1) c.name = d.name + " " + c.name;
  std::map<std::string, int> used;
  for (Device& d : devices)
    for (FootageClip& c : d.clips)
      if (int n = ++used[c.name]; n > 1) c.name += " (" + std::to_string(n) + ")";
}

// A file reached twice, through a link or a hard link, or from two folders
// of one card, is one recording: kept once, on the first device that has
// it, so that it is not synced against itself on another lane. The devices
// are in lane order; one left without clips is dropped.
void keepEachFileOnce(Footage& footage) {
  std::map<std::pair<dev_t, ino_t>, std::pair<const Device*, fs::path>> first;
  for (Device& d : footage.devices)
    std::erase_if(d.clips, [&](const FootageClip& c) {
      struct stat st {};
      if (::stat(c.file.c_str(), &st) != 0) return false;
      const auto [at, added] = first.try_emplace({st.st_dev, st.st_ino}, &d, c.file);
      if (added) return false;
      const fs::path& kept = at->second.second;
      footage.notes.push_back(L("“%@” is the same file as “%@”: it is kept once, on “%@”.",
                                c.file.lexically_relative(footage.folder).string(),
                                kept.lexically_relative(footage.folder).string(), at->second.first->name));
      return true;
    });
  std::erase_if(footage.devices, [](const Device& d) { return d.clips.empty(); });
}

Footage finish(Gatherer& gatherer, const std::string& shown) {
  gatherer.probeAll();
  Footage& footage = gatherer.footage;
  auto& devices = footage.devices;
  for (Device& d : devices) orderClips(d);
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.hasVideo() != b.hasVideo()) return a.hasVideo();
    return naturalLess(a.name, b.name);
  });
  keepEachFileOnce(footage);
  int above = 0, below = 0;
  for (Device& d : devices) d.lane = d.hasVideo() ? ++above : -++below;
  nameClips(devices);
  if (devices.empty()) throw SyncError(L("The folder “%@” holds no footage Corvane can read.", shown));
  if (devices.size() == 1)
    throw SyncError(L("The folder “%@” holds the footage of one device only (“%@”). Give Corvane the folder that "
                      "holds a folder for each camera and recorder.",
                      shown, devices.front().name));
  return std::move(footage);
}

}  // namespace

bool Device::hasVideo() const {
  return std::any_of(clips.begin(), clips.end(), [](const FootageClip& c) { return c.probe.hasVideo; });
}

bool Device::hasAudio() const {
  return std::any_of(clips.begin(), clips.end(), [](const FootageClip& c) { return c.probe.hasAudio; });
}

// FFmpeg would open many more files than these (a JPEG thumbnail as one
// frame of video, a sidecar text as a subtitle), so only these are probed.
bool hasMediaExtension(const fs::path& file) {
  static const std::set<std::string, std::less<>> kMedia = {
      "3g2", "3gp", "aac", "ac3", "aif", "aifc", "aiff", "avi", "bwf", "caf", "dv",   "flac", "flv", "m2t",
      "m2ts", "m4a", "m4v", "mkv", "mod", "mov", "mp3", "mp4", "mpeg", "mpg", "mts", "mxf", "oga", "ogg",
      "opus", "rf64", "tod", "ts",  "w64", "wav", "wave", "webm", "wma", "wmv"};
  return kMedia.contains(extensionOf(file));
}

bool isProjectBundle(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  fs::path p = path.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return lower(p.extension().string()) == ".fcpxmld" || fs::exists(path / "Info.fcpxml", ec);
}

Footage gatherFootage(const fs::path& given) {
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string shown = folder.filename().string();
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) throw SyncError(L("The folder “%@” couldn't be read: %@.", shown, ec.message()));
  Gatherer gatherer(folder);
  for (const fs::path& entry : entries) gatherer.addDevice(entry);
  gatherer.footage.name = shown;
  gatherer.footage.folder = folder;
  return finish(gatherer, shown);
}

Footage gatherFootage(const std::vector<fs::path>& given, std::string name) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (const fs::path& p : given) entries.push_back(fs::absolute(p, ec).lexically_normal());
  fs::path folder = entries.empty() ? fs::path() : entries.front().parent_path();
  Gatherer gatherer(folder);
  for (const fs::path& entry : entries) gatherer.addDevice(entry);
  gatherer.footage.name = std::move(name);
  gatherer.footage.folder = folder;
  return finish(gatherer, gatherer.footage.name);
}

bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      size_t ie = i2, je = j2;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      if (ie - i2 != je - j2) return ie - i2 < je - j2;
      if (int c = a.substr(i2, ie - i2).compare(b.substr(j2, je - j2)); c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const char ca = char(std::tolower(static_cast<unsigned char>(a[i])));
    const char cb = char(std::tolower(static_cast<unsigned char>(b[j])));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or zeros: a fixed order all the same
}

}  // namespace corvane
