// FCPXML time text: RTime::parse on any text, and RTime::times on what it
// reads. The text `times` writes reads back as the same value in lowest
// terms whenever that value fits 64 bits, and is refused otherwise.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/rtime.h"

namespace corvane::fuzz {
namespace {

using i128 = __int128;

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

bool fits64(i128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

void checkTimes(const RTime& t, int64_t k) {
  const std::string text = t.times(k);
  check(text.size() >= 2 && text.back() == 's', "times() text does not end in s");
  i128 num = i128(k) * t.num, den = t.den;
  if (num == 0) {
    den = 1;
  } else {
    i128 a = magnitude(num), b = magnitude(den);
    while (b != 0) {
      const i128 r = a % b;
      a = b;
      b = r;
    }
    num /= a;
    den /= a;
  }
  const auto back = RTime::parse(text);
  if (fits64(num) && fits64(den)) {
    check(back.has_value(), "times() wrote a text that does not read back");
    check(i128(back->num) == num && i128(back->den) == den, "times() text reads back as another value");
  } else {
    check(!back.has_value(), "a value past 64 bits was read");
  }
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  // The first eight bytes, when there are that many, are a multiplier.
  int64_t k = 1;
  if (size >= 8) {
    std::memcpy(&k, data, 8);
    data += 8;
    size -= 8;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = RTime::parse(text);
  if (!t) return 0;
  fuzz::check(t->den != 0, "a zero denominator was read");
  (void)t->seconds();
  for (int64_t m : {k, int64_t(0), int64_t(1), int64_t(-1), std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()})
    fuzz::checkTimes(*t, m);
  return 0;
}
