// SyncError: the engine's one exception. It carries a finished sentence for
// the user, already localised; what() returns it unchanged.
#pragma once

#include <exception>
#include <string>

namespace corvane {

class SyncError : public std::exception {
 public:
  explicit SyncError(std::string description) : description_(std::move(description)) {}
  /// @brief "not enough memory for the analysis": what every layer says when
  /// an allocation for a run fails.
  static SyncError outOfMemory();
  /// @brief "not enough memory to write the FCPXML document": what a writer
  /// says when its document cannot be held whole.
  static SyncError outOfMemoryWriting(const std::string& document);
  /// @brief The message for the user.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

}  // namespace corvane
