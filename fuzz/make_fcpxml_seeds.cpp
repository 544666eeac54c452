// Writes seed inputs for fuzz_fcpxml into a folder, one file per document:
//
//   make_fcpxml_seeds OUT_DIR SOURCE...
//
// A SOURCE ending in .fcpxml is copied whole. From any other source (the
// reader and writer tests, their fixture) every string literal holding
// markup is taken: a whole document as it is, resources inside the tests'
// document with two lanes, anything else as the spine of the tests' document.
// Files are named by a hash of their bytes, so a second run adds nothing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fcpxml/fcpxml_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The string literals of a C++ source: raw ones (R"delim(...)delim") and
// plain ones with their simple escapes decoded.
std::vector<std::string> literals(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    // A character literal ('"' among them), not a digit separator (1'000).
    if (s[i] == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      const bool escaped = i + 1 < s.size() && s[i + 1] == '\\';
      const size_t end = s.find('\'', i + (escaped ? 3 : 2));
      i = end == std::string::npos ? s.size() : end + 1;
      continue;
    }
    if (s.compare(i, 2, "R\"") == 0) {
      const size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const size_t end = s.find(close, open + 1);
      if (end == std::string::npos) break;
      out.push_back(s.substr(open + 1, end - open - 1));
      i = end + close.size();
      continue;
    }
    if (s[i] == '"') {
      std::string text;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
          text += s[i];
          continue;
        }
        const char e = s[++i];
        if (e == 'n') text += '\n';
        else if (e == 'r') text += '\r';
        else if (e == 't') text += '\t';
        else if (e == 'x') {
          int value = 0;
          while (i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            value = value * 16 + std::stoi(std::string(1, s[++i]), nullptr, 16);
          text += char(value);
        } else text += e;
      }
      ++i;
      out.push_back(text);
      continue;
    }
    ++i;
  }
  return out;
}

std::string document(const std::string& literal) {
  using namespace corvane::test;
  if (literal.find("<fcpxml") != std::string::npos) return literal;
  if (literal.find("<resources") != std::string::npos) return fcpxml(kTwoLanes, literal);
  return fcpxml(literal);
}

void write(const fs::path& dir, const std::string& data) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.fcpxml", static_cast<unsigned long long>(hash));
  std::ofstream(dir / name, std::ios::binary) << data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_fcpxml_seeds OUT_DIR SOURCE...\n");
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  std::set<std::string> seen;
  auto add = [&](const std::string& data) {
    if (seen.insert(data).second) write(dir, data);
  };
  add(corvane::test::fcpxml(corvane::test::kTwoLanes));
  for (int a = 2; a < argc; ++a) {
    const fs::path source = argv[a];
    const std::string text = slurp(source);
    if (source.extension() == ".fcpxml") {
      add(text);
      continue;
    }
    for (const std::string& literal : literals(text))
      if (literal.find('<') != std::string::npos) add(document(literal));
  }
  std::printf("%zu seeds in %s\n", seen.size(), dir.c_str());
  return 0;
}
