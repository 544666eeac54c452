#include "model/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>


namespace corvane {

std::string timecodeText(double seconds, const Timecode& tc) {
  const double fps = double(tc.frame.den) / double(tc.frame.num);
  const int64_t nominal = std::max<int64_t>(1, std::llround(fps));
  const double t = tc.start + seconds;
  const bool negative = t < 0;
  // A hair of tolerance, so that 3.0 s at 1001/30000 is not frame 89.9999.
  int64_t frames = int64_t(std::floor(std::abs(t) * fps + 1e-6));
  const bool drop = tc.dropFrame && (nominal == 30 || nominal == 60) && std::abs(fps - double(nominal)) > 1e-3;
  if (drop) {
    // Drop-frame counting skips the first labels of every minute but each
    // tenth: 2 at 29.97, 4 at 59.94.
    const int64_t dropped = nominal / 15;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  const int64_t ff = frames % nominal, totalSeconds = frames / nominal;
  char text[64];
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld%c%0*lld", negative ? "-" : "",
                static_cast<long long>(totalSeconds / 3600), static_cast<long long>(totalSeconds / 60 % 60),
                static_cast<long long>(totalSeconds % 60), drop ? ';' : ':', nominal >= 100 ? 3 : 2,
                static_cast<long long>(ff));
  return text;
}

}  // namespace corvane
