// The walk of a folder of footage over a tree the input builds: names of any
// bytes, folders nested past the system's limit, links anywhere, modes,
// pipes, files that are no media or whose header lies. One entry a line:
//
//   d PATH          a folder (and the folders above it)
//   w PATH          a short recorder's WAV
//   r PATH          a WAV whose RF64 header claims ten days
//   f PATH<TAB>TEXT a file holding TEXT ("e PATH" for an empty one)
//   l PATH<TAB>TO   a symbolic link to TO, which may point anywhere
//   p PATH          a pipe
//   c PATH<TAB>MODE the mode of PATH, in octal (never through a link)
//
// PATH is split at "/", each part any bytes but "." and ".."; nothing is
// ever made outside the tree. Two readable recorders are there unless the
// input starts with "!". The process runs without the power to read past a
// mode, so that modes count even when it runs as root.
//
// Whatever the tree, the walk ends (no pipe is ever opened), every name it
// shows is fit to show, every clip is a regular file inside the tree, no
// folder is read twice, the project it makes is a well-formed document the
// reader takes, and every file of the tree is a clip or named among what
// was left out (or lies in a hidden folder, which the walk skips).
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/probe.h"
#include "base/safe_text.h"
#include "base/sync_error.h"
#include "fcpxml/fcpxml_reader.h"
#include "fcpxml/fcpxml_writer.h"
#include "footage/footage_folder.h"
#include "footage/footage_project.h"
#include "fuzz_check.h"
#include "model/fcp_project.h"
#include "model/xml.h"
#include "sync/input_loader.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMostEntries = 48;
constexpr size_t kMostParts = 64;

std::string wav(bool lying) {
  // Three quarters of a second of a tone at 8 kHz: enough to be a clip.
  std::string samples;
  for (int i = 0; i < 6000; ++i) {
    const int16_t v = int16_t((i * 37 % 200 - 100) * 100);
    samples.append(reinterpret_cast<const char*>(&v), 2);
  }
  std::string out;
  auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); };
  const uint64_t claimed = uint64_t(864000) * 16000;
  if (lying) {
    out += "RF64", u32(0xFFFFFFFF), out += "WAVE";
    out += "ds64", u32(28), u64(claimed + 72), u64(claimed), u64(claimed / 2), u32(0);
  } else {
    out += "RIFF", u32(uint32_t(36 + samples.size())), out += "WAVE";
  }
  out += "fmt ", u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  out += "data", u32(lying ? 0xFFFFFFFF : uint32_t(samples.size()));
  return out + samples;
}

// Lets the process obey modes as anyone else would, root included: without
// the power to read and search past them. The files made remain its own.
void obeyModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  ::syscall(SYS_capset, &header, data);
}

struct Made {
  std::vector<std::string> parts;  // below the shoot
  bool pipe = false;
};

class Tree {
 public:
  explicit Tree(fs::path root) : root_(std::move(root)) {}

  // The folder that holds `parts`' last, made as needed, opened without
  // following a link; -1 when that cannot be done.
  int parentOf(const std::vector<std::string>& parts, bool makeLast = false) {
    int at = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    const size_t folders = makeLast ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders && at >= 0; ++i) {
      ::mkdirat(at, parts[i].c_str(), 0755);
      const int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ::close(at);
      at = next;
    }
    return at;
  }

  void add(char op, const std::vector<std::string>& parts, std::string_view arg) {
    if (op == 'd') {
      const int at = parentOf(parts, true);
      if (at >= 0) ::close(at);
      return;
    }
    const int at = parentOf(parts);
    if (at < 0) return;
    const char* name = parts.back().c_str();
    bool made = false;
    if (op == 'w' || op == 'r' || op == 'f' || op == 'e') {
      const std::string bytes = op == 'w' || op == 'r' ? wav(op == 'r') : op == 'f' ? std::string(arg) : "";
      const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        made = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        ::close(fd);
      }
    } else if (op == 'l') {
      ::symlinkat(std::string(arg).c_str(), at, name);
    } else if (op == 'p') {
      made = ::mkfifoat(at, name, 0644) == 0;
    } else if (op == 'c') {
      // Never through a link: it could lead anywhere on the machine.
      struct stat st {};
      const unsigned long mode = std::strtoul(std::string(arg).c_str(), nullptr, 8) & 07777;
      if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) ::fchmodat(at, name, mode, 0);
    }
    ::close(at);
    if (made) made_.push_back({parts, op == 'p'});
  }

  const std::vector<Made>& made() const { return made_; }

 private:
  fs::path root_;
  std::vector<Made> made_;
};

// Everything inside the folder open at `at` removed, each folder opened
// again first; by descriptors, as the tree may nest past what a path names.
void removeInside(int at) {
  DIR* dir = ::fdopendir(::dup(at));
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      ::fchmodat(at, name.c_str(), 0700, 0);
      const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (inner >= 0) {
        removeInside(inner);
        ::close(inner);
      }
      ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(at, name.c_str(), 0);
    }
  }
}

void removeTree(const fs::path& root) {
  ::chmod(root.c_str(), 0700);
  const int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (at < 0) return;
  removeInside(at);
  ::close(at);
  ::rmdir(root.c_str());
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

void checkFootage(const Footage& footage, const fs::path& shoot, const std::vector<Made>& made) {
  std::error_code ec;
  const fs::path root = fs::canonical(shoot, ec);
  check(!ec, "the shoot's folder vanished");
  check(isShownText(footage.name), "the shoot's name is not fit to show");
  std::set<fs::path> seen;
  std::set<std::string> clips;
  for (const Device& d : footage.devices) {
    check(isShownText(d.name), "a device's name is not fit to show");
    check(!d.clips.empty(), "a device without clips");
    for (const FootageClip& c : d.clips) {
      check(isShownText(c.name), "a clip's name is not fit to show");
      struct stat st {};
      check(::stat(c.file.c_str(), &st) == 0 && S_ISREG(st.st_mode), "a clip that is not a regular file");
      const fs::path real = fs::canonical(c.file, ec);
      check(!ec, "a clip that cannot be found");
      auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
      check(r == root.end(), "a clip outside the shoot's folder");
      // The same file twice only through a link to that file, never
      // through a folder read twice.
      if (::lstat(c.file.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        check(seen.insert(real).second, "a file read twice through its folders");
      clips.insert(c.file.lexically_relative(shoot).string());
    }
  }
  std::set<std::string> named;
  for (const LeftOut& f : footage.leftOut) {
    check(isShownText(f.path) && isShownText(f.reason), "a left-out entry not fit to show");
    named.insert(f.path);
  }
  for (const std::string& note : footageNotes(footage)) check(isShownText(note), "a remark not fit to show");

  // Nothing lost: each file made is a clip, or it or a folder above it is
  // named, or a folder above it is hidden.
  for (const Made& m : made) {
    bool accounted = !m.pipe && clips.contains(joined(m.parts, m.parts.size()));
    for (size_t n = m.parts.size(); n > 0 && !accounted; --n) {
      const std::string above = safeText(joined(m.parts, n));
      accounted = named.contains(above) || named.contains(above + "/") || (n < m.parts.size() && m.parts[n - 1][0] == '.');
    }
    if (!accounted) std::fprintf(stderr, "lost: %s\n", joined(m.parts, m.parts.size()).c_str());
    check(accounted, "a file neither in the footage nor named among what was left out");
  }

  // The project it makes names its lanes fit to show, and the FCPXML
  // written of it is a document the reader takes.
  const std::unique_ptr<FCPProject> project = footageProject(footage);
  for (const auto& angle : project->angles) check(isShownText(angle->name), "a lane's name is not fit to show");
  const Document written = buildMulticam(*project, *project->angles.front());
  pugi::xml_document doc;
  check(xml::parse(doc, written.data), "the footage's document is not well-formed");
  try {
    (void)readFcpxml(written.data, Url::fromPath(shoot, true));
  } catch (const SyncError& e) {
    check(std::string_view(e.what()) != "This file isn't a readable FCPXML.", "the footage's document is refused");
  }
}

fs::path gRoot;

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace corvane::fuzz;
  obeyModes();
  char pattern[] = "/tmp/corvane-footage-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  gRoot = pattern;
  std::atexit([] { removeTree(gRoot); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const fs::path shoot = gRoot / "Shoot";
  removeTree(shoot);
  fs::create_directory(shoot);
  Tree tree(shoot);
  if (!input.starts_with('!')) {
    tree.add('w', {"REC0", "a.wav"}, "");
    tree.add('w', {"REC1", "b.wav"}, "");
  }
  size_t entries = 0;
  while (!input.empty() && entries < kMostEntries) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.size() < 3 || line[1] != ' ') continue;
    const char op = line[0];
    line.remove_prefix(2);
    const size_t tab = line.find('\t');
    const std::string_view path = line.substr(0, tab), arg = tab == std::string_view::npos ? "" : line.substr(tab + 1);
    std::vector<std::string> parts;
    bool usable = true;
    for (size_t at = 0; at <= path.size() && usable;) {
      const size_t slash = std::min(path.find('/', at), path.size());
      const std::string part(path.substr(at, slash - at));
      at = slash + 1;
      if (part.empty()) continue;
      usable = part != "." && part != ".." && part.find('\0') == std::string::npos && part.size() <= 255 &&
               parts.size() < kMostParts;
      parts.push_back(part);
    }
    if (!usable || parts.empty() || (op != 'd' && op != 'w' && op != 'r' && op != 'f' && op != 'e' && op != 'l' &&
                                     op != 'p' && op != 'c'))
      continue;
    tree.add(op, parts, arg);
    ++entries;
  }

  try {
    const Footage footage = gatherFootage(shoot, probeMedia);
    checkFootage(footage, shoot, tree.made());
  } catch (const SyncError& e) {
    check(isShownText(e.what()), "a refusal not fit to show");
  }
  return 0;
}
