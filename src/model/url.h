// Url: an absolute URL, as the project's media references resolve to.
//
// Only file URLs name media Corvane can read; the others are kept so that
// the clip can say what it points at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Url {
 public:
  /// @brief Parses an absolute URL ("file:///Volumes/Media/A001.mov").
  /// Nothing when the text is not a URL or has no scheme.
  static std::optional<Url> parse(std::string_view text);

  /// @brief The file URL of a local path; a relative path is taken from the
  /// current working folder. A folder gets a trailing slash so that
  /// references resolve inside it.
  static Url fromPath(const std::filesystem::path& path, bool isDirectory = false);

  /// @brief Resolves an FCPXML "src" text: read as a URL reference against
  /// `base` (when given), else, when that fails or leaves no scheme, as a file
  /// path relative to `base` or to the current working folder.
  static Url resolveReference(std::string_view reference, const std::optional<Url>& base);

  /// @brief The URL text, percent-encoded.
  const std::string& text() const noexcept { return text_; }
  /// @brief The scheme, lower-cased ("file", "http").
  std::string scheme() const;
  bool isFile() const { return scheme() == "file"; }
  /// @brief The local path of a file URL, percent-decoded, always absolute;
  /// nothing for other schemes, for a file on another host
  /// ("file://server/a.mov"; "localhost" is this one), for a relative file
  /// URL ("file:a.mov"), and for a name holding "%00".
  std::optional<std::filesystem::path> path() const;
  /// @brief The last path segment, decoded ("A001 take 2.mov").
  std::string lastPathComponent() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace corvane
