#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/l10n.h"

namespace corvane {

RegularFile::RegularFile(const std::filesystem::path& path) {
  // Looked at first, so that nothing but a regular file is opened at all
  // (opening some devices already acts); then opened without waiting, in
  // case it was swapped for a pipe in between, and looked at again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error_ = errno;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    notRegular_ = true;
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    notRegular_ = true;
    ::close(fd);
    return;
  }
  // Reads of a regular file ignore the flag; cleared all the same, so that
  // whoever reads through the descriptor sees an ordinary one.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = int64_t(st.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::why() const {
  if (ok()) return "";
  if (notRegular_) return notRegularText();
  return std::strerror(error_);
}

std::string RegularFile::reopenPath() const {
  // Linux names a process's descriptors under /proc/self/fd; opening one
  // there opens the same file. Elsewhere (macOS) /dev/fd does the same.
  static const char* const folder = ::access("/proc/self/fd", X_OK) == 0 ? "/proc/self/fd/"
                                    : ::access("/dev/fd", X_OK) == 0      ? "/dev/fd/"
                                                                          : nullptr;
  if (!ok() || !folder) return "";
  return folder + std::to_string(fd_);
}

bool RegularFile::readAll(std::string& bytes) {
  bytes.clear();
  if (!ok()) return false;
  if (size_ > 0) bytes.reserve(size_t(size_));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    bytes.append(buffer, size_t(n));
  }
}

std::string notRegularText() { return L("not a regular file"); }

}  // namespace corvane
