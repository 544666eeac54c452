#include "audio/probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "audio/decoding_steps.h"
#include "audio/ffmpeg_ptr.h"
#include "audio/media_file.h"
#include "audio/media_reader.h"
#include "base/l10n.h"
#include "base/numeric.h"

extern "C" {
#include <libavutil/display.h>
}

namespace corvane {

using audio::Dictionary;
using audio::FormatCtxPtr;

namespace {

// The fewest bytes a second of any media takes: a phone's speech codec at
// its lowest rate takes some 600; a header claiming more seconds than the
// file holds at this rate lies.
constexpr double kLeastBytesPerSecond = 100;

// The first tag of these names on the container or on any stream.
std::optional<std::string> tag(const AVFormatContext* format, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, key, nullptr, 0)) return e->value;
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (const AVDictionaryEntry* e = av_dict_get(format->streams[i]->metadata, key, nullptr, 0)) return e->value;
  }
  return std::nullopt;
}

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

// Seconds in `base` units of a stream's `duration`, when it states one.
std::optional<double> statedSeconds(int64_t duration, AVRational base) {
  if (duration == AV_NOPTS_VALUE || duration <= 0 || base.num <= 0 || base.den <= 0) return std::nullopt;
  return double(duration) * av_q2d(base);
}

// How far the video's packets reach, read to the end: for a file of
// picture alone whose header cannot be trusted.
std::optional<double> videoReach(AVFormatContext* format, const AVStream* video) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i] != video) format->streams[i]->discard = AVDISCARD_ALL;
  audio::PacketPtr packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
  while (av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE) {
      if (first == AV_NOPTS_VALUE || packet->pts < first) first = packet->pts;
      const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
      if (last == AV_NOPTS_VALUE || end > last) last = end;
    }
    av_packet_unref(packet.get());
  }
  if (first == AV_NOPTS_VALUE || last <= first) return std::nullopt;
  return statedSeconds(last - first, video->time_base);
}

// The clip's length: the container's, or its streams' when they all say
// they end sooner (a movie header that claims more than its tracks hold).
// Where the file is too small to hold that long, the header lies: the
// length is then what decodes of its sound (or how far its picture's
// packets reach), and nothing when even that cannot be told.
std::optional<double> lengthOf(const std::filesystem::path& path, AVFormatContext* format, const AVStream* video,
                               double pcmBytesPerSecond, const std::stop_token* stop) {
  double seconds = double(format->duration) / AV_TIME_BASE;
  std::optional<double> streams;
  bool allStated = true;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO && s != video) continue;
    const std::optional<double> own = statedSeconds(s->duration, s->time_base);
    if (!own) allStated = false;
    else streams = std::max(streams.value_or(0), *own);
  }
  if (allStated && streams && *streams < seconds) seconds = *streams;

  const int64_t bytes = format->pb ? avio_size(format->pb) : -1;
  const double least = pcmBytesPerSecond > 0 ? pcmBytesPerSecond : kLeastBytesPerSecond;
  if (bytes < 0 || sizeCanHold(seconds, bytes, least)) return seconds;
  double measured = 0;
  if (pcmBytesPerSecond > 0 || std::any_of(format->streams, format->streams + format->nb_streams, [](const AVStream* s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      })) {
    const audio::AudioStatus status = audio::decodedSeconds(path, measured, stop ? *stop : std::stop_token());
    if (!status.ok() || measured * audio::kBaseRate < double(audio::kMinSampleCount)) return std::nullopt;
    return measured;
  }
  const std::optional<double> reach = video ? videoReach(format, video) : std::nullopt;
  if (!reach || !sizeCanHold(*reach, bytes, kLeastBytesPerSecond)) return std::nullopt;
  return reach;
}

}  // namespace

RTime frameDurationOf(double rate) {
  static constexpr std::array<RTime, 12> kStandard = {{{1001, 24000}, {1, 24}, {1, 25}, {1001, 30000}, {1, 30},
                                                       {1, 48}, {1, 50}, {1001, 60000}, {1, 60}, {1, 100},
                                                       {1001, 120000}, {1, 120}}};
  for (const RTime& d : kStandard)
    if (std::abs(rate * d.seconds() - 1) < 0.002) return d;
  // A file may claim any rate; one no camera shoots says nothing.
  if (!(rate >= 1 && rate <= 1000)) return {1, 25};
  return *RTime::exact(1000, std::llround(rate * 1000));
}

std::string sortableTime(std::string_view text) {
  std::string digits;
  size_t i = 0;
  for (; i < text.size() && digits.size() < 14; ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
  if (digits.size() < 14) return "";
  // A fraction of a second, when the text gives one right after the seconds.
  if (i < text.size() && text[i] == '.') {
    digits += '.';
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) digits += text[i];
  }
  return digits;
}

std::string recordedTime(const std::optional<std::string>& creation, const std::optional<std::string>& date,
                         const std::optional<std::string>& time) {
  if (creation)
    if (std::string when = sortableTime(*creation); !when.empty()) return when;
  // A broadcast WAV keeps its date and time apart.
  if (date && time) return sortableTime(*date + "T" + *time);
  return "";
}

bool sizeCanHold(double seconds, int64_t bytes, double leastBytesPerSecond) {
  // A little over the size: headers, rounding, a last packet's padding.
  return seconds * leastBytesPerSecond <= double(bytes) * 1.01 + 65536;
}

ProbeResult probeMedia(const std::filesystem::path& path, const std::stop_token* stop) {
  auto unreadable = [](std::string reason) { return ProbeResult{std::nullopt, false, std::move(reason)}; };
  auto notMedia = [](std::string reason) { return ProbeResult{std::nullopt, true, std::move(reason)}; };
  Dictionary options;
  FormatCtxPtr format;
  int ret = audio::openMedia(path, format, options, stop);
  if (ret < 0) {
    std::error_code ec;
    if (ret == AVERROR_INVALIDDATA && std::filesystem::file_size(path, ec) == 0 && !ec)
      return unreadable(L("the file is empty"));
    if (ret == AVERROR_INVALIDDATA) return unreadable(L("not a media file FFmpeg recognises"));
    return unreadable(audio::mediaErrorText(ret));
  }
  ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) return unreadable(audio::mediaErrorText(ret));

  MediaProbe probe;
  const AVStream* video = nullptr;
  double pcmBytesPerSecond = 0;  // what the file's PCM audio needs: exactly known
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (isMovingPicture(s) && !video) video = s;
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || s->codecpar->sample_rate <= 0) continue;
    if (probe.audioStreams++ == 0) probe.audioRate = s->codecpar->sample_rate;
    probe.audioChannels = std::max(probe.audioChannels, s->codecpar->ch_layout.nb_channels);
    if (const int bits = av_get_exact_bits_per_sample(s->codecpar->codec_id); bits > 0)
      pcmBytesPerSecond += double(s->codecpar->sample_rate) * std::max(1, s->codecpar->ch_layout.nb_channels) * bits / 8;
  }
  probe.hasAudio = probe.audioStreams > 0;
  probe.hasVideo = video != nullptr;
  if (!probe.hasAudio && !probe.hasVideo) return notMedia(L("holds neither sound nor a moving picture"));
  if (format->duration <= 0) return notMedia(L("holds neither sound nor a moving picture"));  // a still, or no end
  const std::optional<double> seconds = lengthOf(path, format.get(), video, pcmBytesPerSecond, stop);
  if (!seconds) return unreadable(L("its length can't be established"));
  probe.duration = *RTime::exact(std::max<int64_t>(1, std::llround(*seconds * 1e6)), 1'000'000);

  double fps = 25;
  if (video) {
    const AVRational average = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (average.num > 0 && average.den > 0) fps = av_q2d(average);
    probe.frameDuration = frameDurationOf(fps);
    probe.width = video->codecpar->width;
    probe.height = video->codecpar->height;
    if (std::lround(std::abs(rotation(video))) % 180 == 90) std::swap(probe.width, probe.height);
  }
  probe.recorded = recordedTime(tag(format.get(), {"creation_time"}), tag(format.get(), {"date", "origination_date"}),
                                tag(format.get(), {"origination_time"}));
  if (auto tc = tag(format.get(), {"timecode"})) {
    probe.timecode = timecodeSeconds(*tc, fps);
    if (probe.timecode) probe.timecodeText = *tc;
  }
  if (auto reference = tag(format.get(), {"time_reference"}); reference && probe.hasAudio)
    if (std::optional<int64_t> samples = parseInteger(*reference); samples && *samples > 0) probe.timeReference = samples;
  return {std::move(probe), true, {}};
}

}  // namespace corvane
