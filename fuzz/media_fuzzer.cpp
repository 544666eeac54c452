// What a media file's tags and header say, read: its creation time, a
// broadcast WAV's origination date and time, its timecode, its frame rate.
// The first byte chooses the reader, the rest is what a file would hold.
//
// Whatever they hold: a time is "" or fourteen digits with at most a
// fraction after them, and a well-formed time gives its own digits; a
// timecode is nothing or a finite number of seconds within what its fields
// can say, exact for a well-formed one; a frame lasts a positive time, from
// a thousandth of a second to a second.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "audio/probe.h"
#include "fuzz_check.h"

namespace corvane::fuzz {
namespace {

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void checkTime(const std::string& t) {
  if (t.empty()) return;
  check(t.size() >= 14 && allDigits(std::string_view(t).substr(0, 14)), "a time without its fourteen digits");
  if (t.size() > 14) check(t[14] == '.' && allDigits(std::string_view(t).substr(15)), "a time with more than a fraction");
}

// The bytes taken as numbers, as a well-formed text would carry them.
uint32_t number(std::string_view& data, uint32_t below) {
  uint32_t v = 0;
  for (int i = 0; i < 2 && !data.empty(); ++i) {
    v = v * 256 + static_cast<unsigned char>(data.front());
    data.remove_prefix(1);
  }
  return v % below;
}

double real(std::string_view& data) {
  double v = 0;
  if (data.size() >= sizeof v) {
    std::memcpy(&v, data.data(), sizeof v);
    data.remove_prefix(sizeof v);
  }
  return v;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  const uint8_t choice = bytes[0];
  std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  switch (choice % 5) {
    case 0: {  // a creation time, as text
      checkTime(sortableTime(data));
      break;
    }
    case 1: {  // the tags a file may have: creation, then a broadcast WAV's date and time
      std::optional<std::string> fields[3];
      std::string_view rest = data;
      for (int i = 0; i < 3; ++i) {
        const size_t end = rest.find('\n');
        if (choice & (8 << i)) fields[i] = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
      const std::string when = recordedTime(fields[0], fields[1], fields[2]);
      checkTime(when);
      if (fields[0] && !sortableTime(*fields[0]).empty())
        check(when == sortableTime(*fields[0]), "the creation time does not come first");
      break;
    }
    case 2: {  // a well-formed time, in the forms files use
      const uint32_t y = number(data, 10000), mo = number(data, 13), d = number(data, 32), h = number(data, 24),
                     mi = number(data, 60), s = number(data, 60), us = number(data, 1000000);
      char digits[32], iso[64], date[16], clock[16];
      std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u", y, mo, d, h, mi, s);
      std::snprintf(iso, sizeof iso, "%04u-%02u-%02uT%02u:%02u:%02u.%06uZ", y, mo, d, h, mi, s, us);
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", y, mo, d);
      std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", h, mi, s);
      char fraction[16];
      std::snprintf(fraction, sizeof fraction, ".%06u", us);
      check(sortableTime(iso) == std::string(digits) + fraction, "a creation time read wrong");
      check(recordedTime(std::nullopt, std::string(date), std::string(clock)) == digits,
            "a broadcast WAV's date and time read wrong");
      break;
    }
    case 3: {  // a timecode, at any rate a header may state
      const double fps = real(data);
      const std::optional<double> t = timecodeSeconds(data, fps);
      if (t) {
        check(std::isfinite(*t) && *t >= 0, "a timecode that is no time");
        check(*t <= 999 * 3600.0 + 59 * 60 + 59 + 999 / 1.0, "a timecode past what its fields say");
      }
      // And a well-formed one is read exactly.
      std::string_view numbers = data;
      const uint32_t h = number(numbers, 100), m = number(numbers, 60), s = number(numbers, 60), f = number(numbers, 30);
      char text[32];
      std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", h, m, s, choice & 8 ? ';' : ':', f);
      const std::optional<double> tc = timecodeSeconds(text, 30);
      check(tc && *tc == h * 3600.0 + m * 60 + s + f / 30.0, "a well-formed timecode read wrong");
      break;
    }
    case 4: {  // a frame rate, as a header may state it
      const RTime frame = frameDurationOf(real(data));
      check(frame.num > 0 && frame.den > 0, "a frame that lasts no time");
      check(frame.seconds() >= 0.001 - 1e-12 && frame.seconds() <= 1 + 1e-12, "a frame no camera shoots");
      break;
    }
  }
  return 0;
}
