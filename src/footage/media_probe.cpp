/*
 * Opens a media file with libavformat and condenses it into a MediaProbe, or into nothing when it
 * has no usable picture or sound, or no length. probeMedia walks the streams once for picture and
 * sound, then settles the frame rate, and reads the time tags last because a timecode's frames can
 * only be turned into seconds with that rate. The conversions of rates, dates and timecodes work
 * on plain values, so they can be called without a file.
 */
#include "footage/media_probe.h"

#include <array>
#include <cctype>
#include <cmath>

#include "audio/ffmpeg_ptr.h"

extern "C" {
#include <libavutil/display.h>
}

namespace corvane {

using audio::Dictionary;
using audio::FormatCtxPtr;

namespace {

// The first tag of these names on the container or on any stream.
std::optional<std::string> tag(const AVFormatContext* format, std::initializer_list<const char*> keys) {
  // The order of the keys outranks the place: an earlier key found on a stream wins over a later
  // key on the container.
  for (const char* key : keys) {
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, key, nullptr, 0)) return e->value;
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (const AVDictionaryEntry* e = av_dict_get(format->streams[i]->metadata, key, nullptr, 0)) return e->value;
  }
  return std::nullopt;
}

// Cover art is stored as a video stream too; without the disposition test a song with a cover
// would count as a camera.
bool isMovingPicture(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
         s->codecpar->width > 0 && s->codecpar->height > 0;
}

// Degrees the picture turns when shown (a phone held upright), from the
// stream's display matrix.
double rotation(const AVStream* s) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
  const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
#else
  const AVPacketSideData* side = av_packet_side_data_get(s->codecpar->coded_side_data,
                                                         s->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  const uint8_t* matrix = side ? side->data : nullptr;
#endif
  return matrix ? av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)) : 0;
}

}  // namespace

RTime frameDurationOf(double rate) {
  static constexpr std::array<RTime, 12> kStandard = {{{1001, 24000}, {1, 24}, {1, 25}, {1001, 30000}, {1, 30},
                                                       {1, 48}, {1, 50}, {1001, 60000}, {1, 60}, {1, 100},
                                                       {1001, 120000}, {1, 120}}};
  for (const RTime& d : kStandard)
    if (std::abs(rate * d.seconds() - 1) < 0.002) return d;
  // Written as a negation so that NaN lands here too, along with zero, negative and infinite
  // rates.
  if (!(rate > 0) || !std::isfinite(rate)) return {1, 25};
  // Other rates are kept to a thousandth of a frame: 12.5 becomes 1000/12500, which is 2/25 s.
  return *RTime::exact(1000, std::llround(rate * 1000));
}

// Keeps only the digits, year first, so that comparing the strings compares the times. What
// follows the seconds and their fraction, such as a "Z", is ignored.
std::string sortableTime(std::string_view text) {
  std::string digits;
  size_t i = 0;
  for (; i < text.size() && digits.size() < 14; ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
  // A date alone has 8 of the 14 digits and gives no time.
  if (digits.size() < 14) return "";
  // A fraction of a second, when the text gives one right after the seconds.
  if (i < text.size() && text[i] == '.') {
    digits += '.';
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) digits += text[i];
  }
  return digits;
}

// Reads hours, minutes, seconds and frames: "01:00:10:12" at 25 is 3610 + 12/25 = 3610.48.
std::optional<double> timecodeSeconds(std::string_view text, double fps) {
  std::array<int, 4> part{};
  size_t field = 0, digits = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      part[field] = part[field] * 10 + (c - '0');
      // Three digits a field at most, which also keeps the sum within an int for any text.
      if (++digits > 3) return std::nullopt;
    } else if ((c == ':' || (field == 2 && (c == ';' || c == '.'))) && digits > 0 && field < 3) {
      ++field;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (field != 3 || digits == 0 || !(fps > 0)) return std::nullopt;
  return part[0] * 3600.0 + part[1] * 60.0 + part[2] + part[3] / fps;
}

std::optional<MediaProbe> probeMedia(const std::filesystem::path& path) {
  // Local files only, as the decoder reads them: nothing a file names may
  // bring in another protocol.
  Dictionary options;
  options.set("protocol_whitelist", "file");
  // The explicit prefix keeps a colon in a file name from being read as a protocol.
  const std::string url = "file:" + path.string();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, url.c_str(), nullptr, options.address()) < 0) return std::nullopt;
  // Owns the context from here on, so the early returns below release it.
  FormatCtxPtr format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

  MediaProbe probe;
  const AVStream* video = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (isMovingPicture(s) && !video) video = s;
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || s->codecpar->sample_rate <= 0) continue;
    if (probe.audioStreams++ == 0) probe.audioRate = s->codecpar->sample_rate;
    // The widest stream's count, not a sum: a mono and a six-channel stream give 2 streams and 6
    // channels.
    probe.audioChannels = std::max(probe.audioChannels, s->codecpar->ch_layout.nb_channels);
  }
  probe.hasAudio = probe.audioStreams > 0;
  probe.hasVideo = video != nullptr;
  if (!probe.hasAudio && !probe.hasVideo) return std::nullopt;
  if (format->duration <= 0) return std::nullopt;  // a still image, or a stream without an end
  probe.duration = *RTime::exact(format->duration, AV_TIME_BASE);

  // Stays 25 for sound without picture, whose timecode still needs a rate.
  double fps = 25;
  if (video) {
    const AVRational average = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (average.num > 0 && average.den > 0) fps = av_q2d(average);
    probe.frameDuration = frameDurationOf(fps);
    probe.width = video->codecpar->width;
    probe.height = video->codecpar->height;
    // A quarter turn either way swaps the sides, 1920x1080 becoming 1080x1920; a half turn leaves
    // them.
    if (std::lround(std::abs(rotation(video))) % 180 == 90) std::swap(probe.width, probe.height);
  }
  if (auto when = tag(format.get(), {"creation_time"})) probe.recorded = sortableTime(*when);
  if (probe.recorded.empty()) {
    // A broadcast WAV keeps its date and time apart.
    auto date = tag(format.get(), {"date", "origination_date"});
    auto time = tag(format.get(), {"origination_time"});
    if (date && time) probe.recorded = sortableTime(*date + "T" + *time);
  }
  if (auto tc = tag(format.get(), {"timecode"})) probe.timecode = timecodeSeconds(*tc, fps);
  return probe;
}

}  // namespace corvane
