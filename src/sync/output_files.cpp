#include "sync/output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/l10n.h"
#include "base/safe_text.h"
#include "base/sync_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the system follows them (ELOOP)

// How much of an existing output is read to find its root element: any
// document Corvane writes names it within its first lines.
constexpr size_t kHeadBytes = 64 * 1024;

// An output as its errors name it: as the user gave it, shown as safeText()
// makes it, so that a name holding a line break or a terminal's control
// code cannot forge a line of the report or steer the terminal.
std::string shown(const std::string& output) { return safeText(output); }

std::string savedError(const std::string& output, int err) {
  return L("The file “%@” couldn't be saved: %@.", shown(output), std::strerror(err));
}

// The name of the root element of the XML document that `head` begins;
// empty when `head` does not begin as an XML document does (a byte order
// mark, blanks, then declarations, comments and processing instructions,
// then an element), or the root lies past it.
std::string rootName(std::string_view head) {
  size_t i = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto skipTo = [&](std::string_view end) {
    const size_t at = head.find(end, i);
    i = at == std::string_view::npos ? head.size() : at + end.size();
    return at != std::string_view::npos;
  };
  while (i < head.size()) {
    const std::string_view rest = head.substr(i);
    if (std::isspace(static_cast<unsigned char>(rest.front()))) {
      ++i;
    } else if (rest.starts_with("<?")) {
      if (!skipTo("?>")) return "";
    } else if (rest.starts_with("<!--")) {
      i += 4;
      if (!skipTo("-->")) return "";
    } else if (rest.starts_with("<!DOCTYPE")) {
      // Up to its closing ">", past an internal subset and quoted text.
      char quote = 0;
      bool subset = false;
      for (i += 9; i < head.size(); ++i) {
        const char c = head[i];
        if (quote) quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'') quote = c;
        else if (c == '[') subset = true;
        else if (c == ']') subset = false;
        else if (c == '>' && !subset) break;
      }
      if (i++ >= head.size()) return "";
    } else if (rest.front() == '<') {
      size_t end = 1;
      while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])) && rest[end] != '>' &&
             rest[end] != '/')
        ++end;
      return end < rest.size() ? std::string(rest.substr(1, end - 1)) : "";
    } else {
      return "";
    }
  }
  return "";
}

// The first bytes of the regular file `file`, or nothing with errno set. A
// file opened to be looked at must not hold the run up, whatever it is.
std::optional<std::string> headOf(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// The signals that remove the temporary files being written, and the files.
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSlots = 64;  // files written at once; past them, a file is not removed by a signal
std::array<std::atomic<const char*>, kSlots> temporaries{};
std::mutex handlersMutex;
int handlersUsers = 0;                                 // TemporaryFiles alive
std::array<struct sigaction, kSignals.size()> before;  // what each signal did before
std::array<bool, kSignals.size()> handled{};           // whether it is handled here

// Only what a signal handler may do: unlink, sigaction, raise.
void removeTemporaries(int signal) {
  for (auto& slot : temporaries)
    if (const char* path = slot.load()) ::unlink(path);
  // Then whatever the signal would have done: the previous handler runs, or
  // the process ends as the signal ends it, once this handler returns.
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (kSignals[i] == signal) {
      ::sigaction(signal, &before[i], nullptr);
      ::raise(signal);
    }
}

void installHandlers() {
  std::lock_guard<std::mutex> hold(handlersMutex);
  if (handlersUsers++ > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    handled[i] = false;
    if (::sigaction(kSignals[i], nullptr, &before[i]) != 0) continue;
    // A signal the process ignores (nohup) is left alone; one that another
    // part of the program handles goes on to its handler.
    if (!(before[i].sa_flags & SA_SIGINFO) && before[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporaries;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    handled[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void restoreHandlers() {
  std::lock_guard<std::mutex> hold(handlersMutex);
  if (--handlersUsers > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (handled[i]) ::sigaction(kSignals[i], &before[i], nullptr);
}

// Blocks the signals on this thread while it lives, so that a file is never
// created without being registered.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

}  // namespace

TemporaryFile::TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
  installHandlers();
  const SignalsHeld held;
  fd_ = ::mkstemp(path_.data());
  if (fd_ < 0) return;
  created_ = true;
  for (size_t i = 0; i < kSlots; ++i) {
    const char* empty = nullptr;
    if (temporaries[i].compare_exchange_strong(empty, path_.c_str())) {
      slot_ = int(i);
      break;
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (created_ && !kept_) ::unlink(path_.c_str());
  if (slot_ >= 0) temporaries[size_t(slot_)].store(nullptr);
  restoreHandlers();
}

int TemporaryFile::close() {
  const int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

void TemporaryFile::keep() {
  kept_ = true;
  if (slot_ >= 0) temporaries[size_t(slot_)].store(nullptr);
  slot_ = -1;
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return FileIdentity{st.st_dev, st.st_ino, {}};
  const fs::path file = writtenFile(path);
  if (file.empty() || ::stat(file.parent_path().c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, file.filename().string()};
}

fs::path writtenFile(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::absolute(path, ec);
  if (ec) return {};
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    if (hops == kMaxLinks) return {};
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return {};
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target.lexically_normal();
}

std::optional<std::string> whyNotReplaceable(const std::string& output) {
  const fs::path file = writtenFile(output);
  struct stat st {};
  if (file.empty()) return savedError(output, ELOOP);
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;  // a new file
  if (S_ISDIR(st.st_mode)) return L("The output “%@” is a folder: choose a file.", shown(output));
  if (!S_ISREG(st.st_mode)) return L("The output “%@” is not a regular file: choose another file.", shown(output));
  if (st.st_size == 0) return std::nullopt;
  const std::optional<std::string> head = headOf(file);
  if (!head)
    return L("The output “%@” already exists and can't be read, so it can't be told to be a document Corvane "
             "wrote: choose another file.",
             shown(output));
  const std::string root = rootName(*head);
  if (root == "fcpxml" || root == "mlt") return std::nullopt;
  return L("The output “%@” already exists and is not a document Corvane writes: only an FCPXML or MLT document, "
           "or an empty file, is replaced. Choose another file.",
           shown(output));
}

void checkOutputs(const std::vector<std::string>& outputs, const fs::path& input) {
  std::error_code ec;
  const bool inputExists = fs::exists(input, ec);
  const std::optional<FileIdentity> project = inputExists ? identityOf(input) : std::nullopt;
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const std::string& output : outputs) {
    if (output.empty()) throw SyncError(L("The output file name is empty."));
    const fs::path file = writtenFile(output);
    if (file.empty()) throw SyncError(savedError(output, ELOOP));
    const std::optional<FileIdentity> identity = identityOf(output);
    if (identity && project && *identity == *project)
      throw SyncError(L("The output “%@” is the project being synced: choose another file.", shown(output)));
    for (const auto& [other, name] : seen)
      if (identity && *identity == other)
        throw SyncError(L("The outputs “%@” and “%@” are the same file: choose two.", shown(name), shown(output)));
    // Its folder, found and writable now rather than once the sync is done.
    struct stat folder {};
    if (::stat(file.parent_path().c_str(), &folder) != 0) throw SyncError(savedError(output, errno));
    if (!S_ISDIR(folder.st_mode)) throw SyncError(savedError(output, ENOTDIR));
    if (::access(file.parent_path().c_str(), W_OK | X_OK) != 0) throw SyncError(savedError(output, errno));
    if (identity) seen.emplace_back(*identity, output);
  }
}

void checkOutputsAgainst(const std::vector<std::string>& outputs, const FCPProject& project) {
  std::vector<std::pair<FileIdentity, std::string>> targets;
  for (const std::string& output : outputs)
    if (std::optional<FileIdentity> identity = identityOf(output)) targets.emplace_back(*identity, output);
  for (const auto& [id, asset] : project.assets) {
    const std::optional<fs::path> media = asset.url ? asset.url->path() : std::nullopt;
    if (!media) continue;
    const std::optional<FileIdentity> identity = identityOf(*media);
    if (!identity) continue;
    for (const auto& [target, output] : targets)
      if (*identity == target)
        throw SyncError(
            L("The output “%@” is “%@”, a media file of the project: choose another file.", shown(output),
              shown(media->string())));
  }
  for (const std::string& output : outputs)
    if (std::optional<std::string> why = whyNotReplaceable(output)) throw SyncError(*why);
}

std::string writeAtomically(const std::string& path, const std::string& bytes) {
  const fs::path target = writtenFile(path);
  if (target.empty()) return savedError(path, ELOOP);
  TemporaryFile temp((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string());
  if (temp.fd() < 0) return savedError(path, errno);
  // A file being replaced keeps its permissions; a new one gets the usual.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    ::fchmod(temp.fd(), existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temp.fd(), 0666 & ~mask);
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(temp.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return savedError(path, errno);
    p += n;
    left -= size_t(n);
  }
  if (::fsync(temp.fd()) != 0) return savedError(path, errno);
  if (const int err = temp.close()) return savedError(path, err);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return savedError(path, errno);
  temp.keep();
  // The new name made lasting too; a folder that cannot be flushed (some
  // file systems refuse) still holds the file, which is written.
  if (const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return "";
}

std::string writeDocument(const std::string& path, const std::string& bytes) {
  if (std::optional<std::string> why = whyNotReplaceable(path)) return *why;
  return writeAtomically(path, bytes);
}

}  // namespace corvane
