/*
 * Converts between seconds, frame counts and timecode labels. Labels count at the nearest whole
 * rate, so at 29.97 fps a label second holds 30 frames, and drop frame makes up the difference by
 * skipping labels, not pictures. Writing a label adds the skipped numbers to the real count;
 * timecodeFrames reads one through timecodeSeconds and takes them off again, so the two
 * corrections must stay inverse.
 */
#include "model/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cctype>
#include <optional>


namespace corvane {

std::string timecodeText(double seconds, const Timecode& tc) {
  const double fps = double(tc.frame.den) / double(tc.frame.num);
  const int64_t nominal = std::max<int64_t>(1, std::llround(fps));
  const double t = tc.start + seconds;
  const bool negative = t < 0;
  // A hair of tolerance, so that 3.0 s at 1001/30000 is not frame 89.9999.
  int64_t frames = int64_t(std::floor(std::abs(t) * fps + 1e-6));
  // A project running at exactly 30 or 60 fps has nothing to make up, so its drop-frame flag is
  // ignored.
  const bool drop = tc.dropFrame && (nominal == 30 || nominal == 60) && std::abs(fps - double(nominal)) > 1e-3;
  if (drop) {
    // Drop-frame counting skips the first labels of every minute but each
    // tenth: 2 at 29.97, 4 at 59.94.
    const int64_t dropped = nominal / 15;
    const int64_t perTenMinutes = nominal * 600 - dropped * 9;
    const int64_t perMinute = nominal * 60 - dropped;
    const int64_t tens = frames / perTenMinutes, rest = frames % perTenMinutes;
    // At 29.97, frame 1800 is past the first minute's 1798 and two more, so it gains 2 and reads
    // 00:01:00;02; frame 17982 completes ten minutes, gains 18 and reads 00:10:00;00.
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

std::optional<double> timecodeSeconds(std::string_view text, double fps) {
  std::array<int, 4> part{};
  size_t field = 0, digits = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      part[field] = part[field] * 10 + (c - '0');
      // Three digits leave room for frame numbers at 100 fps and above, and keep the int from
      // overflowing on a long run of digits.
      if (++digits > 3) return std::nullopt;
    } else if ((c == ':' || (field == 2 && (c == ';' || c == '.'))) && digits > 0 && field < 3) {
      ++field;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // Written as a negated comparison so that a NaN rate is refused too.
  if (field != 3 || digits == 0 || !(fps >= 1) || !std::isfinite(fps)) return std::nullopt;
  if (part[1] > 59 || part[2] > 59) return std::nullopt;
  return part[0] * 3600.0 + part[1] * 60.0 + part[2] + part[3] / fps;
}

std::optional<int64_t> timecodeFrames(std::string_view text, const RTime& frameDuration) {
  const double seconds = frameDuration.seconds();
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  const int64_t nominal = std::llround(1 / seconds);  // 30 for 29.97
  if (nominal < 1) return std::nullopt;
  const std::optional<double> labelled = timecodeSeconds(text, double(nominal));
  if (!labelled) return std::nullopt;
  // Rounding undoes the division by the same rate in timecodeSeconds, which may leave a hair's
  // error.
  int64_t frames = std::llround(*labelled * double(nominal));
  // Drop frame: the first two labels of every minute but each tenth (four
  // at 59.94) do not exist, so that the labels keep up with the clock.
  const bool drop = text.find_first_of(";.") != std::string_view::npos && (nominal == 30 || nominal == 60) &&
                    std::fabs(seconds * double(nominal) - 1.001) < 1e-6;
  if (drop) {
    const int64_t minutes = frames / (nominal * 60);
    // 00:01:00;02 labels 1802, less 2 for one minute, giving frame 1800; at 00:10:00;00 nine of
    // ten minutes skipped labels, so 18000 becomes 17982.
    frames -= (nominal / 15) * (minutes - minutes / 10);
  }
  return frames;
}

}  // namespace corvane
