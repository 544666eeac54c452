#include "model/url.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include <uriparser/Uri.h>

namespace corvane {
namespace {

// A parsed uriparser structure that frees its members when it goes.
struct ParsedUri {
  UriUriA uri{};
  bool valid = false;
  explicit ParsedUri(std::string_view text) : source(text) {
    const char* error = nullptr;
    valid = uriParseSingleUriExA(&uri, source.data(), source.data() + source.size(), &error) == URI_SUCCESS;
  }
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
  bool hasScheme() const { return valid && uri.scheme.first != nullptr && uri.scheme.afterLast != uri.scheme.first; }
  std::string str() const {
    int chars = 0;
    if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) return {};
    std::string out(size_t(chars) + 1, '\0');
    if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) return {};
    out.resize(size_t(chars));
    // Without an authority, a path that starts with "//" (left by resolving
    // "x:.//a") would be read back as one: RFC 3986 (5.2.4) writes it "/.//a".
    const size_t pathAt = hasScheme() ? size_t(uri.scheme.afterLast - uri.scheme.first) + 1 : 0;
    if (uri.hostText.first == nullptr && out.compare(pathAt, 2, "//") == 0) out.insert(pathAt, "/.");
    return out;
  }

 private:
  std::string source;  // uriparser points into the text it parsed
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// uriparser escapes every character outside the unreserved set. Final Cut Pro
// (through the system's URL class) leaves the sub-delimiters a path may hold
// as they are, with ":" and "@" ("14:34:49.mp4", "title@3x.png"); writing
// them the same way keeps our documents' media URLs the ones it would write.
std::string unescapePathDelimiters(std::string_view text) {
  static constexpr std::string_view kKept = "!$&'()*+,=:@";
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      const char c = char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      if (kKept.find(c) != std::string_view::npos) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  ParsedUri p(text);
  if (!p.hasScheme()) return std::nullopt;
  return Url(p.str());
}

Url Url::fromPath(const std::filesystem::path& path, bool isDirectory) {
  // Without a working folder (it may have been deleted) a relative path
  // stays relative rather than throwing. An empty path is the working folder
  // itself (std::filesystem::absolute refuses it).
  std::error_code ec;
  std::filesystem::path full =
      path.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(path, ec);
  std::string absolute = (ec ? path : full).string();
  if (isDirectory && (absolute.empty() || absolute.back() != '/')) absolute += '/';
  std::vector<char> buffer(absolute.size() * 3 + 8 + 1);
  if (uriUnixFilenameToUriStringA(absolute.c_str(), buffer.data()) != URI_SUCCESS) return Url("file://" + absolute);
  return Url(unescapePathDelimiters(buffer.data()));
}

Url Url::resolveReference(std::string_view reference, const std::optional<Url>& base) {
  ParsedUri ref(reference);
  if (ref.valid) {
    if (base) {
      ParsedUri baseUri(base->text());
      ParsedUri resolved;
      if (baseUri.valid &&
          uriAddBaseUriA(&resolved.uri, &ref.uri, &baseUri.uri) == URI_SUCCESS) {
        resolved.valid = true;
        if (resolved.hasScheme()) return Url(resolved.str());
      }
    } else if (ref.hasScheme()) {
      return Url(ref.str());
    }
  }
  std::filesystem::path p{std::string(reference)};
  if (p.is_relative() && base) {
    if (auto folder = base->path()) p = *folder / p;
  }
  return fromPath(p);
}

std::string Url::scheme() const {
  size_t colon = text_.find(':');
  return colon == std::string::npos ? std::string() : lower(text_.substr(0, colon));
}

std::optional<std::filesystem::path> Url::path() const {
  if (!isFile()) return std::nullopt;
  ParsedUri p(text_);
  if (!p.valid) return std::nullopt;
  // "file://localhost/x" names the same file as "file:///x"; any other host
  // ("file://server/share/x") is another machine's file, not a local one.
  const UriTextRangeA& host = p.uri.hostText;
  const bool hasAuthority = host.first != nullptr;
  if (hasAuthority && host.afterLast != host.first &&
      lower(std::string(host.first, host.afterLast)) != "localhost")
    return std::nullopt;
  // Without an authority the path must be absolute ("file:/x"): "file:x"
  // would name a file relative to whatever the working folder is.
  if (!hasAuthority && !p.uri.absolutePath) return std::nullopt;
  std::string path;
  for (const UriPathSegmentA* s = p.uri.pathHead; s; s = s->next) {
    std::vector<char> segment(s->text.first, s->text.afterLast);
    segment.push_back('\0');
    const char* end = uriUnescapeInPlaceA(segment.data());
    // "%00" would cut the name short where the system reads it.
    if (size_t(end - segment.data()) != std::char_traits<char>::length(segment.data())) return std::nullopt;
    path += '/';
    path.append(static_cast<const char*>(segment.data()), end);
  }
  if (path.empty()) path = "/";
  return std::filesystem::path(path);
}

std::string Url::lastPathComponent() const {
  if (auto p = path()) {
    std::filesystem::path name = p->filename();
    if (name.empty()) name = p->parent_path().filename();
    return name.string();
  }
  ParsedUri p(text_);
  if (!p.valid || !p.uri.pathTail) return {};
  const UriPathSegmentA* last = p.uri.pathTail;
  std::string segment(last->text.first, last->text.afterLast);
  std::vector<char> buffer(segment.begin(), segment.end());
  buffer.push_back('\0');
  uriUnescapeInPlaceA(buffer.data());
  return buffer.data();
}

}  // namespace corvane
