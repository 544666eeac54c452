#include "audio/media_reader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "audio/decoding_steps.h"
#include "audio/ffmpeg_ptr.h"
#include "base/l10n.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace corvane::audio {
namespace {

// Reading starts this long before the stretch asked for. Audio codecs need
// the frames before a seek point to decode it cleanly (AAC overlaps frames,
// MP3 borrows bits from earlier ones), and some demuxers land a little after
// the target; the surplus is dropped by the alignment.
constexpr double kSeekLead = 1.0;

// The largest single read from the file. FFmpeg's reader otherwise fills its
// 32 KiB buffer on every refill; in a camera file, where each small audio
// chunk sits between large video frames, nearly all of those bytes would be
// video read for nothing.
constexpr const char* kReadBlockSize = "4096";

// A stream may end this much before the length its container states (in
// samples at the base rate) without being taken for a cut-off file.
constexpr int64_t kEndTolerance = 4000;

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

AudioStatus fail(AudioFailure code, int averror) { return AudioStatus::failure(code, errorText(averror)); }

// The library's log would otherwise go to standard error, where the command
// line prints its report.
void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

double timeOrNaN(int64_t ts, AVRational base) {
  return ts == AV_NOPTS_VALUE ? std::nan("") : double(ts) * av_q2d(base);
}

// The mix of every stream as it is being read: `samples` holds mix samples
// from `base` on; those before have been handed on.
struct MixWindow {
  std::vector<float> samples;
  int64_t base = 0;
};

// The resampler's filter length (FFmpeg's default is 32) when only the
// lower half of the band matters.
constexpr int kShortFilterSize = 16;

// Mix samples gathered before they are handed on.
constexpr int64_t kDeliverSamples = 32768;

// One audio stream on its way into the mix: its decoder, its resampler to
// mono float at the base rate, and its alignment with the start.
class StreamDecoder {
 public:
  StreamDecoder(AVStream* stream, double origin, double start, int64_t expected, bool lowBand)
      : stream_(stream), origin_(origin), start_(start), expected_(expected), lowBand_(lowBand),
        aligner_(start, expected) {}
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder() { av_channel_layout_uninit(&inLayout_); }

  AVStream* stream() const { return stream_; }
  bool full() const { return aligner_.full(); }
  /// The mix sample before which this stream adds nothing more.
  int64_t settled() const { return !aligner_.started() ? 0 : full() ? expected_ : aligner_.position(); }

  AudioStatus open() {
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return AudioStatus::failure(AudioFailure::unsupportedFormat);
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    if (!codec_ || !frame_) return fail(AudioFailure::cannotRead, AVERROR(ENOMEM));
    int ret = avcodec_parameters_to_context(codec_.get(), stream_->codecpar);
    if (ret < 0) return fail(AudioFailure::unsupportedFormat, ret);
    // Lets the decoder move frame times past the encoder's priming samples.
    codec_->pkt_timebase = stream_->time_base;
    ret = avcodec_open2(codec_.get(), codec, nullptr);
    if (ret < 0) return fail(AudioFailure::unsupportedFormat, ret);
    return {};
  }

  /// Sends one packet, or the end of the stream when `packet` is null, and
  /// adds every frame that comes out into `mix`.
  AudioStatus decode(const AVPacket* packet, MixWindow& mix) {
    int ret = avcodec_send_packet(codec_.get(), packet);
    if (ret == AVERROR(ENOMEM)) return fail(AudioFailure::readingInterrupted, ret);
    if (ret < 0 && ret != AVERROR_EOF) {
      // A damaged packet is skipped, as players do: the rest of the file may
      // well be fine. Silence stands in for it, so that what follows keeps
      // its time.
      lastError_ = ret;
      if (packet) fillGap(*packet);
      return {};
    }
    for (;;) {
      ret = avcodec_receive_frame(codec_.get(), frame_.get());
      if (ret == AVERROR(EAGAIN)) return {};
      if (ret == AVERROR_EOF) return drainResampler(mix);
      if (ret == AVERROR(ENOMEM)) return fail(AudioFailure::readingInterrupted, ret);
      if (ret < 0) {
        // The decoder dropped what it was working on; at the end of the
        // stream, stop asking it for more.
        lastError_ = ret;
        return packet ? AudioStatus{} : drainResampler(mix);
      }
      ++frames_;
      AudioStatus status = addFrame(mix);
      av_frame_unref(frame_.get());
      if (!status.ok()) return status;
    }
  }

  /// The number of frames decoded so far.
  int64_t frames() const { return frames_; }
  /// The last decoding error, 0 when none.
  int lastError() const { return lastError_; }

  /// True when the stream stopped clearly before the end its container
  /// states for it, and before the end of the stretch: the file is cut off.
  bool endedEarly() const {
    if (stream_->duration == AV_NOPTS_VALUE || stream_->duration <= 0) return false;
    const int64_t first = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
    const double end = timeOrNaN(first + stream_->duration, stream_->time_base) - origin_;
    const int64_t promised = std::min(expected_, secondsToSamples(end - start_));
    return aligner_.position() + kEndTolerance < promised;
  }

 private:
  AudioStatus addFrame(MixWindow& mix) {
    const AVFrame* frame = frame_.get();
    if (!timed_) {
      timed_ = true;
      const int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
      firstTime_ = timeOrNaN(ts, stream_->time_base) - origin_;
    }
    if (swr_ && !sameInput(frame)) {
      // The stream changed its rate, format or channels: finish with the old
      // resampler, then go on with a new one.
      AudioStatus status = drainResampler(mix);
      if (!status.ok()) return status;
      swr_.reset();
    }
    if (!swr_) {
      AudioStatus status = makeResampler(frame);
      if (!status.ok()) return status;
    }
    const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (room < 0) return fail(AudioFailure::readingInterrupted, room);
    buffer_.resize(size_t(room) + 1);
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
    const int got = swr_convert(swr_.get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0) return fail(AudioFailure::readingInterrupted, got);
    aligner_.add(firstTime_, std::span<const float>(buffer_.data(), size_t(got)), mix.samples, mix.base);
    return {};
  }

  // Feeds the resampler silence for as long as a skipped packet lasts.
  void fillGap(const AVPacket& packet) {
    if (!swr_ || packet.duration <= 0 || inRate_ <= 0) return;
    const int64_t count = av_rescale_q(packet.duration, stream_->time_base, AVRational{1, inRate_});
    if (count > 0 && count < inRate_ * 10) swr_inject_silence(swr_.get(), int(count));
  }

  // Takes the samples the resampler still holds back for its filter.
  AudioStatus drainResampler(MixWindow& mix) {
    if (!swr_) return {};
    for (;;) {
      const int room = swr_get_out_samples(swr_.get(), 0);
      if (room <= 0) return {};
      buffer_.resize(size_t(room));
      uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
      const int got = swr_convert(swr_.get(), &out, room, nullptr, 0);
      if (got < 0) return fail(AudioFailure::readingInterrupted, got);
      if (got == 0) return {};
      aligner_.add(firstTime_, std::span<const float>(buffer_.data(), size_t(got)), mix.samples, mix.base);
    }
  }

  bool sameInput(const AVFrame* frame) const {
    return frame->format == inFormat_ && frame->sample_rate == inRate_ &&
           av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0;
  }

  // The resampler mixes the frame's channels down to mono with FFmpeg's
  // standard downmix (LFE left out) and converts to float at the base rate.
  AudioStatus makeResampler(const AVFrame* frame) {
    av_channel_layout_uninit(&inLayout_);
    int ret = av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    if (ret < 0) return fail(AudioFailure::unsupportedFormat, ret);
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;

    // Channels without positions (a bare WAV header, say) get the usual
    // layout for their count, so that they can be mixed down.
    AVChannelLayout in = {};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else
      ret = av_channel_layout_copy(&in, &frame->ch_layout);
    AVChannelLayout mono = {};
    av_channel_layout_default(&mono, 1);
    SwrContext* swr = nullptr;
    if (ret >= 0)
      ret = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, int(kBaseRate), &in,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    swr_.reset(swr);
    // A signal bound for a lower rate needs no clean top octave: the
    // decimation that follows removes it, aliases and all. A filter half
    // the default length then saves a sixth of the decoding time.
    if (ret >= 0 && lowBand_) ret = av_opt_set_int(swr_.get(), "filter_size", kShortFilterSize, 0);
    if (ret >= 0) ret = swr_init(swr_.get());
    if (ret < 0) {
      swr_.reset();
      return fail(AudioFailure::unsupportedFormat, ret);
    }
    return {};
  }

  AVStream* stream_;
  double origin_;
  double start_;
  int64_t expected_;
  bool lowBand_;
  CodecCtxPtr codec_;
  FramePtr frame_;
  SwrPtr swr_;
  int inFormat_ = -1;
  int inRate_ = 0;
  AVChannelLayout inLayout_ = {};
  bool timed_ = false;
  double firstTime_ = 0;
  int64_t frames_ = 0;
  int lastError_ = 0;
  std::vector<float> buffer_;
  StreamAligner aligner_;
};

void discardAllButAudio(AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) format->streams[i]->discard = AVDISCARD_ALL;
}

// Room for the samples the file can still give from `start`, never more than
// `expected`; FFmpeg's length estimate is only a hint.
size_t reserveCount(const AVFormatContext* format, double start, int64_t expected) {
  int64_t count = std::min<int64_t>(expected, int64_t(1) << 24);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    count = std::min(expected, secondsToSamples(double(format->duration) / AV_TIME_BASE - start + 1));
  return size_t(std::max<int64_t>(count, 0));
}

// Opens the file at `path` into `format` with its audio streams alone.
// `stop` is asked while FFmpeg waits, so it must outlive `format`.
AudioStatus openMediaFile(const std::filesystem::path& path, std::stop_token& stop, FormatCtxPtr& format) {
  // Local files only: through the file protocol, and nothing the file names
  // (playlists, references) may bring in another protocol.
  Dictionary options;
  options.set("protocol_whitelist", "file");
  options.set("blocksize", kReadBlockSize);
  const std::string url = "file:" + path.string();
  AVFormatContext* opened = avformat_alloc_context();
  if (!opened) return fail(AudioFailure::cannotRead, AVERROR(ENOMEM));
  // FFmpeg asks this whenever it waits on the file, so a stopped run ends
  // its read instead of waiting on it.
  opened->interrupt_callback.callback = [](void* token) {
    return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
  };
  opened->interrupt_callback.opaque = &stop;
  int ret = avformat_open_input(&opened, url.c_str(), nullptr, options.address());
  format.reset(opened);
  if (ret < 0) return fail(AudioFailure::cannotRead, ret);

  // Streams found by probing (in transport streams, say) are discarded too.
  discardAllButAudio(format.get());
  ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) return fail(AudioFailure::cannotRead, ret);
  discardAllButAudio(format.get());
  return {};
}

// The decoders of a file's audio streams, found by stream index as well.
struct Decoders {
  std::vector<std::unique_ptr<StreamDecoder>> all;
  std::vector<StreamDecoder*> byIndex;

  // A decoder for every audio stream that can be decoded; a stream that
  // cannot leaves the others to carry the clip, and is discarded.
  AudioStatus open(AVFormatContext* format, double origin, double start, int64_t expected, bool lowBand) {
    byIndex.assign(format->nb_streams, nullptr);
    bool anyAudio = false;
    AudioStatus firstFailure;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      anyAudio = true;
      auto decoder = std::make_unique<StreamDecoder>(stream, origin, start, expected, lowBand);
      AudioStatus status = decoder->open();
      if (!status.ok()) {
        if (firstFailure.ok()) firstFailure = status;
        stream->discard = AVDISCARD_ALL;
        continue;
      }
      byIndex[i] = decoder.get();
      all.push_back(std::move(decoder));
    }
    if (!anyAudio) return AudioStatus::failure(AudioFailure::noAudioTrack);
    if (all.empty()) return firstFailure;
    return {};
  }

  // The decoder of the packet's stream; null for a stream not decoded.
  StreamDecoder* forPacket(const AVPacket& packet) const {
    return size_t(packet.stream_index) < byIndex.size() ? byIndex[size_t(packet.stream_index)] : nullptr;
  }

  bool allFull() const {
    return std::all_of(all.begin(), all.end(), [](auto& d) { return d->full(); });
  }

  // The mix sample before which no stream adds anything more.
  int64_t settled(int64_t expected) const {
    int64_t least = expected;
    for (const auto& d : all) least = std::min(least, d->settled());
    return least;
  }

  // Packets came but not one decoded: the cause is the decoder's complaint.
  AudioStatus failureWithoutFrames() const {
    const bool anyFrame = std::any_of(all.begin(), all.end(), [](auto& d) { return d->frames() > 0; });
    if (!anyFrame)
      for (auto& decoder : all)
        if (decoder->lastError() < 0) return fail(AudioFailure::readingInterrupted, decoder->lastError());
    return {};
  }
};

// Jumps to a little before `start`, so that reading does not go through
// all that comes before it.
void seekBeforeStart(AVFormatContext* format, double origin, double start) {
  if (start > kSeekLead) {
    const double target = std::min(origin + start - kSeekLead, 1e12);
    // When the file cannot seek, reading starts at its beginning and the
    // alignment drops what comes before the start.
    av_seek_frame(format, -1, int64_t(target * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  }
}

// Hands `sink` the mix up to `settled`, as far as it has been read.
void deliverSettled(int64_t settled, MixWindow& mix, MixSink& sink) {
  const int64_t count = std::min<int64_t>(settled - mix.base, int64_t(mix.samples.size()));
  if (count <= 0) return;
  sink.add(std::span<const float>(mix.samples.data(), size_t(count)));
  mix.samples.erase(mix.samples.begin(), mix.samples.begin() + count);
  mix.base += count;
}

// Reads packets until every stream has given its share or the file ends.
// Samples are handed on as soon as no stream can add to them any more, so
// that the window stays short however long the stretch.
AudioStatus readUntilFull(AVFormatContext* format, Decoders& decoders, int64_t expected, MixWindow& mix,
                          MixSink& sink) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return fail(AudioFailure::readingInterrupted, AVERROR(ENOMEM));
  while (!decoders.allFull()) {
    const int ret = av_read_frame(format, packet.get());
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return fail(AudioFailure::readingInterrupted, ret);
    StreamDecoder* decoder = decoders.forPacket(*packet);
    AudioStatus status;
    if (decoder && !decoder->full()) {
      status = decoder->decode(packet.get(), mix);
      // Once a stream has given its share, the demuxer can skip its packets.
      if (decoder->full()) decoder->stream()->discard = AVDISCARD_ALL;
    }
    av_packet_unref(packet.get());
    if (!status.ok()) return status;
    if (int64_t(mix.samples.size()) >= 2 * kDeliverSamples) {
      const int64_t settled = decoders.settled(expected);
      if (settled - mix.base >= kDeliverSamples) deliverSettled(settled, mix, sink);
    }
  }
  return {};
}

// At the end of the file: the frames the decoders still hold back, then a
// check that no stream was cut off before its stated length.
AudioStatus finishAtEnd(const AVFormatContext* format, Decoders& decoders, MixWindow& mix) {
  for (auto& decoder : decoders.all) {
    if (decoder->full()) continue;
    AudioStatus status = decoder->decode(nullptr, mix);
    if (!status.ok()) return status;
  }
  // A length estimated from the bit rate is too rough to call a file short.
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    for (auto& decoder : decoders.all)
      if (decoder->endedEarly())
        return AudioStatus::failure(AudioFailure::readingInterrupted, L("the audio ends before its stated length"));
  return {};
}

}  // namespace

AudioStatus readMixedAudio(const std::filesystem::path& path, double start, int64_t expected,
                           std::vector<float>& mix, ReadStats* stats, std::stop_token stop) {
  struct Gather : MixSink {
    explicit Gather(std::vector<float>& into) : mix(into) { mix.clear(); }
    void expect(int64_t count) override { mix.reserve(size_t(count)); }
    void add(std::span<const float> samples) override { mix.insert(mix.end(), samples.begin(), samples.end()); }
    std::vector<float>& mix;
  } gather(mix);
  return readMixedAudio(path, start, expected, gather, stats, std::move(stop));
}

AudioStatus readMixedAudio(const std::filesystem::path& path, double start, int64_t expected, MixSink& sink,
                           ReadStats* stats, std::stop_token stop) {
  silenceLibraryLog();
  FormatCtxPtr format;
  AudioStatus status = openMediaFile(path, stop, format);
  if (!status.ok()) return status;

  // Time 0 of the file, as a player counts it.
  const double origin = format->start_time == AV_NOPTS_VALUE ? 0.0 : double(format->start_time) / AV_TIME_BASE;
  Decoders decoders;
  status = decoders.open(format.get(), origin, start, expected, sink.lowBand());
  if (!status.ok()) return status;
  seekBeforeStart(format.get(), origin, start);

  MixWindow mix;
  sink.expect(int64_t(reserveCount(format.get(), start, expected)));
  status = readUntilFull(format.get(), decoders, expected, mix, sink);
  if (!status.ok()) return status;
  // Reading stopped short of every stream's share: the file ended first.
  if (!decoders.allFull()) {
    status = finishAtEnd(format.get(), decoders, mix);
    if (!status.ok()) return status;
  }
  deliverSettled(expected, mix, sink);

  status = decoders.failureWithoutFrames();
  if (!status.ok()) return status;
  if (stats) {
    stats->bytesRead = format->pb ? format->pb->bytes_read : 0;
    stats->fileSize = format->pb ? avio_size(format->pb) : -1;
  }
  return {};
}

}  // namespace corvane::audio
