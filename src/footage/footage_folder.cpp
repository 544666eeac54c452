#include "footage/footage_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/l10n.h"
#include "base/parallel.h"
#include "base/regular_file.h"
#include "base/safe_text.h"
#include "base/sync_error.h"
#include "footage/footage_notes.h"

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

// What names a folder for what was read of it: its file system and inode.
struct FolderId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FolderId&) const = default;
};

// True when `path` is `root` or lies inside it; both canonical.
bool isInside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The names of a folder's entries, or the errno that kept them from being
// read; the folder's identity with them.
struct Listing {
  std::vector<std::string> names;
  FolderId id{};
  int error = 0;
};

Listing list(const fs::path& folder) {
  Listing listing;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    listing.error = errno;
    return listing;
  }
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) == 0) listing.id = {st.st_dev, st.st_ino};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      listing.error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(listing.names.begin(), listing.names.end(), [](const std::string& a, const std::string& b) {
    return naturalLess(a, b);
  });
  return listing;
}

// Walks the folders of a shoot: first every real folder and file, then the
// links found on the way, each to what it leads to (links found in a
// folder reached through a link join the end of the queue). Each folder is
// read once: a link to one read already, or to one above, is left out, so
// no loop can form.
class Gatherer {
 public:
  // `folder` is where relative names start; `roots` are the canonical
  // folders given, which no link may lead out of.
  Gatherer(fs::path folder, std::vector<fs::path> roots, const ProbeFunction& probe, std::stop_token stop)
      : folder_(std::move(folder)), roots_(std::move(roots)), probe_(probe), stop_(std::move(stop)) {
    std::error_code ec;
    canonicalFolder_ = fs::canonical(folder_, ec);
    if (ec) canonicalFolder_ = folder_;
  }

  Footage footage;

  // A folder given, read as the shoot's: its entries are what add() takes.
  std::vector<fs::path> entriesOf(const fs::path& folder, const std::string& shown) {
    Listing listing = list(folder);
    if (listing.error != 0)
      throw SyncError(L("The folder “%@” couldn't be read: %@.", shown, std::strerror(listing.error)));
    walked_.insert(listing.id);
    std::vector<fs::path> entries;
    for (const std::string& name : listing.names) entries.push_back(folder / name);
    return entries;
  }

  // The device `entry` stands for: a folder's media at any depth, or a media
  // file alone. `given` is true for what the user named: a link is then
  // taken as what it leads to.
  void add(const fs::path& entry, bool given = false) {
    checkStop();
    struct stat st {};
    if ((given ? ::stat(entry.c_str(), &st) : ::lstat(entry.c_str(), &st)) != 0)
      return unreadable(entry, std::strerror(errno), false, std::nullopt, hasMediaExtension(entry));
    if (S_ISLNK(st.st_mode)) {
      links_.push_back({entry, std::nullopt});
    } else if (S_ISDIR(st.st_mode)) {
      if (isHidden(entry)) return;  // the system's own (.Trashes, .Spotlight-V100)
      if (isProxyFolder(entry)) return leave(entry, LeftOut::Kind::proxy, true);
      collect(entry, newDevice(shownName(entry, entry.filename().string())), true);
    } else if (S_ISREG(st.st_mode)) {
      examine(entry, newDevice(shownName(entry, entry.stem().string())));
    } else {
      unreadable(entry, notRegularText(), false, std::nullopt, hasMediaExtension(entry));
    }
  }

  // Follows the links found, in the order found.
  void followLinks() {
    for (size_t i = 0; i < links_.size(); ++i) {
      checkStop();
      const Link link = links_[i];
      std::error_code ec;
      const fs::path target = fs::canonical(link.path, ec);
      if (ec) {
        unreadable(link.path, ec.message(), false, link.device, !link.device && hasMediaExtension(link.path));
        continue;
      }
      if (std::none_of(roots_.begin(), roots_.end(), [&](const fs::path& r) { return isInside(target, r); })) {
        leave(link.path, LeftOut::Kind::link, false, L("leads out of the shoot's folder, to “%@”", shownTarget(target)));
        continue;
      }
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) {
        unreadable(link.path, std::strerror(errno), false, link.device);
      } else if (S_ISDIR(st.st_mode)) {
        if (walked_.contains({st.st_dev, st.st_ino})) {
          leave(link.path, LeftOut::Kind::link, false,
                L("leads to “%@”, which is read already", shownTarget(target)));
        } else if (isHidden(link.path)) {
          continue;
        } else if (isProxyFolder(link.path)) {
          leave(link.path, LeftOut::Kind::proxy, true);
        } else {
          const bool top = !link.device;
          collect(link.path, top ? newDevice(shownName(link.path, link.path.filename().string())) : *link.device, top);
        }
      } else if (S_ISREG(st.st_mode)) {
        examine(link.path, link.device ? *link.device : newDevice(shownName(link.path, link.path.stem().string())));
      } else {
        unreadable(link.path, notRegularText(), false, link.device, !link.device && hasMediaExtension(link.path));
      }
    }
  }

  // Probes every clip found, a file a thread; those that are no clip are
  // left out and named, and so is a device left without any because none
  // of its files could be read.
  void probeAll() {
    std::vector<std::pair<size_t, FootageClip*>> clips;
    for (size_t d = 0; d < footage.devices.size(); ++d)
      for (FootageClip& c : footage.devices[d].clips) clips.emplace_back(d, &c);
    std::vector<ProbeResult> probes(clips.size());
    runInOrder(
        clips.size(), machineWorkers(),
        [&](size_t i) {
          if (!stop_.stop_requested()) probes[i] = probe_(clips[i].second->file, &stop_);
        },
        [&](size_t) { checkStop(); }, [&](size_t) { checkStop(); });
    size_t i = 0;
    for (size_t d = 0; d < footage.devices.size(); ++d) {
      std::vector<FootageClip> kept;
      for (FootageClip& c : footage.devices[d].clips) {
        ProbeResult& result = probes[i++];
        if (result.probe) {
          c.probe = std::move(*result.probe);
          kept.push_back(std::move(c));
        } else if (result.readable) {
          leave(c.file, LeftOut::Kind::notFootage, false, result.reason);
        } else {
          unreadable(c.file, result.reason, false, d);
        }
      }
      footage.devices[d].clips = std::move(kept);
    }
    for (size_t d = 0; d < footage.devices.size(); ++d) {
      const DeviceState& state = states_[d];
      if (footage.devices[d].clips.empty() && !state.lost && state.unreadable > 0)
        footage.leftOut.push_back({shownPath(state.entry, state.folder), LeftOut::Kind::unreadable,
                                   L("none of its files can be read"), true});
    }
    std::erase_if(footage.devices, [](const Device& d) { return d.clips.empty(); });
  }

 private:
  struct Link {
    fs::path path;                ///< the link, as found
    std::optional<size_t> device;  ///< the device it lies in; none at the top
  };
  struct DeviceState {
    fs::path entry;       ///< its folder or file
    bool folder = false;
    bool lost = false;    ///< its own folder could not be read: said already
    size_t unreadable = 0;  ///< files and folders in it that could not be read
  };

  void checkStop() const {
    if (stop_.stop_requested()) throw SyncError(L("Cancelled"));
  }

  size_t newDevice(std::string name) {
    Device device;
    device.name = std::move(name);
    footage.devices.push_back(std::move(device));
    states_.emplace_back();
    return footage.devices.size() - 1;
  }

  // Every media file below `folder`, in name order at every depth; the
  // links found are queued. `top` when `folder` is the device's own.
  void collect(const fs::path& folder, size_t device, bool top = false) {
    checkStop();
    if (top) states_[device] = {folder, true, false, 0};
    Listing listing = list(folder);
    if (listing.error != 0 && listing.names.empty()) {
      if (top) states_[device].lost = true;
      return unreadable(folder, std::strerror(listing.error), true, device, top);
    }
    if (!walked_.insert(listing.id).second)
      return leave(folder, LeftOut::Kind::link, true, L("leads to “%@”, which is read already", relative(folder)));
    // A folder that stops answering halfway: what it gave is kept, and it is named.
    if (listing.error != 0) unreadable(folder, std::strerror(listing.error), true, device);
    for (const std::string& name : listing.names) {
      const fs::path entry = folder / name;
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) {
        unreadable(entry, std::strerror(errno), false, device);
      } else if (S_ISLNK(st.st_mode)) {
        links_.push_back({entry, device});
      } else if (S_ISDIR(st.st_mode)) {
        if (isProxyFolder(entry)) leave(entry, LeftOut::Kind::proxy, true);
        else if (!isHidden(entry)) collect(entry, device);
      } else if (S_ISREG(st.st_mode)) {
        examine(entry, device);
      } else {
        unreadable(entry, notRegularText(), false, device);
      }
    }
  }

  // A regular file of `device`: a clip to probe, or set aside by its name.
  void examine(const fs::path& file, size_t device) {
    if (states_[device].entry.empty()) states_[device] = {file, false, false, 0};
    if (isProxyFile(file)) return leave(file, LeftOut::Kind::proxy);
    if (isHidden(file) || !hasMediaExtension(file)) {
      // Not footage only when it can be read; otherwise why not.
      if (RegularFile readable(file); !readable.ok()) return unreadable(file, readable.why(), false, device);
      return leave(file, LeftOut::Kind::notFootage);
    }
    footage.devices[device].clips.push_back({file, shownName(file, file.stem().string()), {}});
  }

  void leave(const fs::path& path, LeftOut::Kind kind, bool folder = false, std::string reason = {}) {
    footage.leftOut.push_back({shownPath(path, folder), kind, std::move(reason), false});
  }

  // `path` cannot be read, for `why`; it counts against `device`, and is a
  // whole device when `wholeDevice`.
  void unreadable(const fs::path& path, std::string why, bool folder, std::optional<size_t> device,
                  bool wholeDevice = false) {
    if (device) {
      DeviceState& state = states_[*device];
      // A device that is one file at the top: this entry says it all.
      if (!state.folder && state.entry == path) {
        wholeDevice = hasMediaExtension(path);
        state.lost = true;
      }
      ++state.unreadable;
    }
    footage.leftOut.push_back({shownPath(path, folder), LeftOut::Kind::unreadable, std::move(why), wholeDevice});
  }

  // The name `raw` of `path` as shown; a name that is shown otherwise is
  // noted, once.
  std::string shownName(const fs::path& path, const std::string& raw) {
    std::string shown = safeText(raw);
    if (shown != raw && renamed_.insert(path).second) footage.renamed.push_back(relative(path));
    return shown;
  }

  std::string shownPath(const fs::path& path, bool folder) const { return relative(path) + (folder ? "/" : ""); }

  // As the user finds it: relative to the folder given, fit to show.
  std::string relative(const fs::path& path) const {
    const fs::path r = path.lexically_relative(folder_);
    return safeText(r.empty() || *r.begin() == ".." ? path.string() : r.string());
  }

  // Where a link leads, as the user finds it: relative to the shoot's
  // folder (its own name for the folder itself), or the whole path outside.
  std::string shownTarget(const fs::path& target) const {
    if (target == canonicalFolder_) return footage.name;
    if (isInside(target, canonicalFolder_)) return safeText(target.lexically_relative(canonicalFolder_).string());
    return safeText(target.string());
  }

  fs::path folder_, canonicalFolder_;
  std::vector<fs::path> roots_;
  const ProbeFunction& probe_;
  std::stop_token stop_;
  std::vector<Link> links_;
  std::set<FolderId> walked_;
  std::vector<DeviceState> states_;  // as footage.devices, until probeAll() drops the empty ones
  std::set<fs::path> renamed_;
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
  constexpr size_t kNamed = 5;  // a card copied twice holds thousands
  std::map<std::pair<dev_t, ino_t>, std::pair<const Device*, fs::path>> first;
  size_t twice = 0;
  for (Device& d : footage.devices)
    std::erase_if(d.clips, [&](const FootageClip& c) {
      struct stat st {};
      if (::stat(c.file.c_str(), &st) != 0) return false;
      const auto [at, added] = first.try_emplace({st.st_dev, st.st_ino}, &d, c.file);
      if (added) return false;
      if (++twice > kNamed) return true;
      const fs::path& kept = at->second.second;
      footage.notes.push_back(L("“%@” is the same file as “%@”: it is kept once, on “%@”.",
                                safeText(c.file.lexically_relative(footage.folder).string()),
                                safeText(kept.lexically_relative(footage.folder).string()), at->second.first->name));
      return true;
    });
  if (twice > kNamed) {
    const int64_t more = int64_t(twice - kNamed);
    footage.notes.push_back(Ln("%ld more file is the same file as one kept on an earlier device: it is kept once.",
                               "%ld more files are the same files as ones kept on an earlier device: each is kept once.",
                               more, more));
  }
  std::erase_if(footage.devices, [](const Device& d) { return d.clips.empty(); });
}

Footage finish(Gatherer& gatherer, const std::string& shown) {
  gatherer.followLinks();
  gatherer.probeAll();
  Footage& footage = gatherer.footage;
  // Named as the folders are listed, whatever was found when.
  std::stable_sort(footage.leftOut.begin(), footage.leftOut.end(),
                   [](const LeftOut& a, const LeftOut& b) { return naturalLess(a.path, b.path); });
  auto& devices = footage.devices;
  for (Device& d : devices) orderClips(d);
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.hasVideo() != b.hasVideo()) return a.hasVideo();
    return naturalLess(a.name, b.name);
  });
  keepEachFileOnce(footage);
  // Two names may be shown alike ("CAM�" for two bytes that are not UTF-8).
  std::map<std::string, int> seen;
  for (Device& d : devices)
    if (int n = ++seen[d.name]; n > 1) d.name += " (" + std::to_string(n) + ")";
  int above = 0, below = 0;
  for (Device& d : devices) d.lane = d.hasVideo() ? ++above : -++below;
  nameClips(devices);
  if (devices.size() < 2) {
    std::string error =
        devices.empty()
            ? L("The folder “%@” holds no footage Corvane can read.", shown)
            : L("The folder “%@” holds the footage of one device only (“%@”). Give Corvane the folder that holds a "
                "folder for each camera and recorder.",
                shown, devices.front().name);
    if (const std::string lost = lostDevicesNote(footage); !lost.empty()) error += " " + lost;
    // A device may be missing because its files are links out of the
    // folder: the error says which, or the editor is left to guess.
    if (const std::string links = linksNote(footage); !links.empty()) error += " " + links;
    throw SyncError(error);
  }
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

Footage gatherFootage(const fs::path& given, const ProbeFunction& probe, std::stop_token stop, std::string shown) {
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  // The project is named after the folder; an error calls the folder as
  // the user did, when that is known.
  const std::string name = safeText(folder.filename().string());
  if (shown.empty()) shown = name;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) throw SyncError(L("The folder “%@” couldn't be read: %@.", shown, ec.message()));
  Gatherer gatherer(folder, {root}, probe, std::move(stop));
  gatherer.footage.name = name;
  gatherer.footage.folder = folder;
  if (name != folder.filename().string()) gatherer.footage.renamed.push_back(name);
  for (const fs::path& entry : gatherer.entriesOf(folder, shown)) gatherer.add(entry);
  return finish(gatherer, shown);
}

Footage gatherFootage(const std::vector<fs::path>& given, std::string name, const ProbeFunction& probe,
                      std::stop_token stop) {
  std::vector<fs::path> entries, roots;
  std::error_code ec;
  for (const fs::path& p : given) {
    entries.push_back(fs::absolute(p, ec).lexically_normal());
    // What links inside a folder dropped may lead to: that folder.
    if (fs::is_directory(entries.back(), ec))
      if (fs::path root = fs::canonical(entries.back(), ec); !ec) roots.push_back(std::move(root));
  }
  fs::path folder = entries.empty() ? fs::path() : entries.front().parent_path();
  Gatherer gatherer(folder, std::move(roots), probe, std::move(stop));
  gatherer.footage.name = safeText(name);
  gatherer.footage.folder = folder;
  for (const fs::path& entry : entries) gatherer.add(entry, true);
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
