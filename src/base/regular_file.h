// Opening a file named from outside (a project, a bundle's Info.fcpxml, a
// clip on a card, a media file a project points to) for reading. Only a
// regular file is ever opened: a pipe would hold the open, or the first
// read, until something writes to it, and a device may do anything on open.
// The check cannot be raced: the file is opened without waiting and looked
// at through the descriptor it got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane {

class RegularFile {
 public:
  /// @brief Opens `path` (links followed) for reading when it names a
  /// regular file; otherwise ok() is false and why() says what is wrong.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
  /// @brief The open descriptor, -1 when not ok().
  int fd() const noexcept { return fd_; }
  /// @brief The errno of the failure, 0 when ok() or when the path names
  /// something other than a regular file.
  int error() const noexcept { return error_; }
  /// @brief True when the path names something other than a regular file
  /// (a folder, a pipe, a device, a socket).
  bool notRegular() const noexcept { return notRegular_; }
  /// @brief Why the file could not be opened, in the user's words ("not a
  /// regular file", "Permission denied"); "" when ok().
  std::string why() const;
  /// @brief Its size in bytes, when ok().
  int64_t size() const noexcept { return size_; }
  /// @brief A name that opens this same file again, for a library that
  /// opens files by name ("/proc/self/fd/7"); valid while this lives. ""
  /// where the system names no descriptors (no /proc, no /dev/fd).
  std::string reopenPath() const;

  /// @brief Reads the whole file into `bytes`; false with error() set when a read fails.
  bool readAll(std::string& bytes);

 private:
  int fd_ = -1;
  int error_ = 0;
  bool notRegular_ = false;
  int64_t size_ = 0;
};

/// @brief "not a regular file", in the user's words: what every layer says
/// of a pipe, a device or a socket where a file was expected.
std::string notRegularText();

}  // namespace corvane
