// Where the documents go. An output never destroys anything of the
// editor's: not the project, not a media file, not another output, not a
// file of any other kind; and a document is written whole or not at all.
//
// Files are told apart by what the system knows them as (their device and
// inode, through every link), not by how they are spelled: "out.mlt" may be
// a link to "out.fcpxml", "o/alias/" a link to "o/sub/", "take.fcpxml" a
// hard link to a camera's file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/fcp_project.h"

namespace corvane {

/// A file as the system knows it: its device and inode, through every link.
/// For a file that does not exist yet, its folder's, and its name in it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  ///< empty for a file that exists

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// @brief The identity of `path`; nothing when neither it nor its folder
/// exists.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

/// @brief The file that writing to `path` replaces or creates: `path` made
/// absolute, through the symbolic links it ends in (a link is written
/// through, and stays). Empty when the links go round.
std::filesystem::path writtenFile(const std::filesystem::path& path);

/// @brief Refuses, before the input is read, the outputs (as the user named
/// them) that would destroy something or could not be written: a name that
/// is empty; the same file as `input` (the project file read, or the folder
/// of footage); the same file as another output; a folder that does not
/// exist or cannot be written. Throws SyncError naming the output and what
/// it is.
void checkOutputs(const std::vector<std::string>& outputs, const std::filesystem::path& input);

/// @brief Refuses, once `project` is read and before it is synced, the
/// outputs that are a media file it names, found or missing (a missing one
/// would be created where the project expects its media), naming both; then
/// those that exist and are anything but an empty file or a document
/// Corvane writes (whyNotReplaceable): a media file of another project, a
/// folder, a device, any other document. Throws SyncError.
void checkOutputsAgainst(const std::vector<std::string>& outputs, const FCPProject& project);

/// @brief What stops `output`, a file that exists, from being replaced:
/// nothing when it is empty or a document Corvane writes; else the sentence
/// for the user.
std::optional<std::string> whyNotReplaceable(const std::string& output);

/// @brief Writes `bytes` to `path` through a temporary file beside it and a
/// rename, every step checked (writing, flushing, closing, renaming), so a
/// failed write never leaves a half file in place of an earlier one, and an
/// interrupt or termination while writing leaves no temporary file behind.
/// A symbolic link is written through: its final target is replaced and
/// the link stays. A file that exists keeps its permissions. Returns an
/// error text, or "" on success.
std::string writeAtomically(const std::string& path, const std::string& bytes);

/// @brief writeAtomically(), once `path` is seen again to be something it
/// may replace (whyNotReplaceable): the sync may have taken long enough for
/// another file to have taken its place.
std::string writeDocument(const std::string& path, const std::string& bytes);

/// A temporary file that SIGINT, SIGTERM and SIGHUP remove while it lives,
/// before they do what they would have done without it (end the process,
/// most often). Signals the process ignores stay ignored.
class TemporaryFile {
 public:
  /// @brief Creates a new file from `pattern`, whose last six characters
  /// are "XXXXXX" (mkstemp). fd() is -1 when it could not be created, errno
  /// then saying why.
  explicit TemporaryFile(std::string pattern);
  /// @brief Removes the file, unless kept.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  /// @brief Closes the file; returns 0, or the error of closing it.
  int close();
  /// @brief The file has been renamed into place: neither a signal nor the
  /// destructor removes it any more.
  void keep();

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  int slot_ = -1;  // its place among the files signals remove; -1 for none
};

}  // namespace corvane
