// Media references: Url::parse and Url::resolveReference on any text, then
// every accessor. The input is the reference, then optionally a NUL and the
// base (attribute values never hold a NUL, so neither part does). A resolved
// URL reads back as itself, and a local path is always absolute.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/url.h"

namespace corvane::fuzz {
namespace {

void checkUrl(const Url& url) {
  check(!url.scheme().empty(), "a URL without a scheme");
  const std::optional<Url> again = Url::parse(url.text());
  check(again.has_value() && *again == url, "a URL does not read back as itself");
  if (const auto path = url.path()) {
    check(url.isFile(), "a path from a URL that is not a file URL");
    check(path->is_absolute(), "a local path that is not absolute");
    check(path->native().find('\0') == std::string::npos, "a local path holding a NUL");
  }
  (void)url.lastPathComponent();
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  const std::string_view reference = bytes.substr(0, nul);
  std::optional<Url> base;
  if (nul != std::string_view::npos) {
    std::string_view rest = bytes.substr(nul + 1);
    rest = rest.substr(0, rest.find('\0'));
    base = Url::parse(rest);
    if (base) fuzz::checkUrl(*base);
  }
  if (const auto url = Url::parse(reference)) fuzz::checkUrl(*url);
  fuzz::checkUrl(Url::resolveReference(reference, base));
  return 0;
}
