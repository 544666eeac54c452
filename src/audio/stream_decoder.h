// StreamDecoder: one audio stream of a media file on its way into the mix
// that the media reader hands on: its decoder, its resampler to mono float
// at the base rate, and its alignment with the stretch asked for. Only the
// media reader uses it.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_status.h"
#include "audio/decimate.h"
#include "audio/decoding_steps.h"
#include "audio/ffmpeg_ptr.h"
#include "audio/media_file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace corvane::audio {

// A stream may end this much before the length its container states (in
// samples at the base rate) without being taken for a cut-off file.
constexpr int64_t kEndTolerance = 4000;

inline std::string errorText(int code) { return mediaErrorText(code); }

inline AudioStatus fail(AudioFailure code, int averror) { return AudioStatus::failure(code, errorText(averror)); }

inline double timeOrNaN(int64_t ts, AVRational base) {
  return ts == AV_NOPTS_VALUE ? std::nan("") : double(ts) * av_q2d(base);
}

// The mix of every stream as it is being read: `samples` holds mix samples
// from `base` on; those before have been handed on.
struct MixWindow {
  std::vector<float> samples;
  int64_t base = 0;
};

// Where the samples of a stream read in pieces stand in the read of it
// from its start: the stream time (in its own samples, its time base being
// one sample) of that read's first sample, and the mix sample its direct
// decimation's first output went to. Output k of that read stands at
// stream sample first + k · factor and goes to mix sample offset + k.
struct PieceGrid {
  int64_t first = 0;
  int64_t offset = 0;
};

// The resampler's filter length (FFmpeg's default is 32) when only the
// lower half of the band matters.
constexpr int kShortFilterSize = 16;

// The highest multiple of the base rate decimated directly (96 kHz).
constexpr int kMostDirectFactor = 12;

// One audio stream on its way into the mix: its decoder, its resampler to
// mono float at the base rate, and its alignment with the start.
class StreamDecoder {
 public:
  StreamDecoder(AVStream* stream, double origin, double start, int64_t expected, bool lowBand,
                double rate = kBaseRate)
      : stream_(stream), origin_(origin), start_(start), expected_(expected), lowBand_(lowBand), rate_(rate),
        aligner_(start, expected, rate) {}
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder() { av_channel_layout_uninit(&inLayout_); }

  AVStream* stream() const { return stream_; }

  /// Checks every frame against the one before it: that each starts, by
  /// its time, where the one before ended, that none is damaged and that
  /// the input never changes. A read that passes holds, sample for sample,
  /// what any piece of it read from partway holds. A frame that fails ends
  /// the read (exact() is then false).
  void checkJoins() { checked_ = true; }

  /// Reads the stream as a piece of the read `grid` describes, from its
  /// mix sample `from` on: this decoder's mix sample 0 is that read's
  /// `from`. The frames before the samples its first output needs are
  /// dropped by their time, and the first frame must come no later. Call
  /// before the first packet.
  void readAsPiece(const PieceGrid& grid, int64_t from) {
    checked_ = true;
    piece_ = true;
    mixFrom_ = from;
    pieceGrid_ = grid;
    const int factor = directFactor(stream_->codecpar->sample_rate);
    const int64_t delay = factor ? int64_t(CentredDecimator(factor, lowBand_).delay()) : 0;
    keepFrom_ = (from - grid.offset) * factor - delay;
    aligner_.startAt(0);
  }

  /// The stream time, in samples, from which a piece needs its frames.
  int64_t pieceFirstTime() const { return pieceGrid_.first + keepFrom_; }

  /// When checked: whether every frame so far passed.
  bool exact() const { return exact_ && frames_ > 0; }
  /// When checked, after the first frame: where this read's samples stand.
  const std::optional<PieceGrid>& grid() const { return grid_; }
  /// When checked: the stream times, in samples, of the first frame read
  /// and of the end of the last.
  int64_t firstTime() const { return firstPts_; }
  int64_t endTime() const { return nextPts_.value_or(firstPts_); }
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
      if (checked_) return inexact();
      // A damaged packet is skipped, as players do: the rest of the file may
      // well be fine. Silence stands in for it, so that what follows keeps
      // its time.
      lastError_ = ret;
      if (packet) fillGap(*packet, mix);
      return {};
    }
    for (;;) {
      ret = avcodec_receive_frame(codec_.get(), frame_.get());
      if (ret == AVERROR(EAGAIN)) return {};
      if (ret == AVERROR_EOF) return drainResampler(mix);
      if (ret == AVERROR(ENOMEM)) return fail(AudioFailure::readingInterrupted, ret);
      if (ret < 0) {
        if (checked_) return inexact();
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
    const int64_t promised = std::min(mixFrom_ + expected_, secondsToSamples(end - start_, rate_));
    return mixFrom_ + aligner_.position() + kEndTolerance < promised;
  }

 private:
  // The one base-rate multiple a stream read in pieces may have.
  static int directFactor(int rate) {
    const int base = int(kBaseRate);
    const int factor = rate > 0 && rate % base == 0 ? rate / base : 0;
    return factor >= 2 && factor <= kMostDirectFactor ? factor : 0;
  }

  AudioStatus inexact() {
    exact_ = false;
    return AudioStatus::failure(AudioFailure::readingInterrupted);
  }

  // A checked frame: where it stands, and how many of its samples a piece
  // drops (all of them: -1).
  int64_t checkFrame(const AVFrame* frame) {
    if (frame->pts == AV_NOPTS_VALUE || frame->nb_samples <= 0 || (nextPts_ && frame->pts != *nextPts_) ||
        frame->sample_rate != stream_->codecpar->sample_rate || directFactor(frame->sample_rate) == 0)
      return -2;
    if (!nextPts_) firstPts_ = frame->pts;
    nextPts_ = frame->pts + frame->nb_samples;
    if (!piece_) return 0;
    const int64_t at = frame->pts - pieceGrid_.first;
    if (!begun_ && frames_ == 1 && at > keepFrom_) return -2;  // the seek went past the piece's start
    if (at + frame->nb_samples <= keepFrom_) return -1;
    begun_ = true;
    return std::max<int64_t>(0, keepFrom_ - at);
  }

  AudioStatus addFrame(MixWindow& mix) {
    const AVFrame* frame = frame_.get();
    int64_t skip = 0;
    if (checked_) {
      skip = checkFrame(frame);
      if (skip == -2) return inexact();
      if (skip == -1) return {};
    }
    if (!timed_) {
      timed_ = true;
      const int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
      firstTime_ = timeOrNaN(ts, stream_->time_base) - origin_;
      if (checked_ && !piece_) {
        if (!std::isfinite(firstTime_)) return inexact();
        grid_ = PieceGrid{frame->pts, secondsToSamples(firstTime_ - start_, rate_)};
      }
    }
    if ((swr_ || plain_) && !sameInput(frame)) {
      if (checked_) return inexact();
      // The stream changed its rate, format or channels: finish with the old
      // resampler, then go on with a new one.
      AudioStatus status = drainResampler(mix);
      if (!status.ok()) return status;
      swr_.reset();
      plain_ = false;
    }
    if (!swr_ && !plain_) {
      AudioStatus status = makeResampler(frame);
      if (!status.ok()) return status;
    }
    if (plain_) {
      toFloat(frame);
      hand(std::span<const float>(buffer_).subspan(size_t(skip)), mix);
      return {};
    }
    const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (room < 0) return fail(AudioFailure::readingInterrupted, room);
    buffer_.resize(size_t(room) + 1);
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
    const int got = swr_convert(swr_.get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0) return fail(AudioFailure::readingInterrupted, got);
    // Checked, the stream is at a multiple of the base rate: the resampler
    // only mixes its channels, sample for sample.
    if (checked_ && got != frame->nb_samples) return inexact();
    hand(std::span<const float>(buffer_.data(), size_t(got)).subspan(size_t(skip)), mix);
    return {};
  }

  // Hands the resampler's output on at the base rate, through the direct
  // decimation when the stream's rate is a multiple of it.
  void hand(std::span<const float> samples, MixWindow& mix) {
    if (direct_) {
      based_.clear();
      direct_->add(samples, based_);
      samples = based_;
    }
    if (!samples.empty()) aligner_.add(firstTime_, samples, mix.samples, mix.base);
  }

  // Feeds silence in for as long as a skipped packet lasts.
  void fillGap(const AVPacket& packet, MixWindow& mix) {
    if ((!swr_ && !plain_) || packet.duration <= 0 || inRate_ <= 0) return;
    const int64_t count = av_rescale_q(packet.duration, stream_->time_base, AVRational{1, inRate_});
    if (count <= 0 || count >= inRate_ * 10) return;
    if (swr_) {
      swr_inject_silence(swr_.get(), int(count));
    } else {
      buffer_.assign(size_t(count), 0.0f);
      hand(buffer_, mix);
    }
  }

  // Takes the samples the resampler, and the direct decimation, still hold
  // back for their filters.
  AudioStatus drainResampler(MixWindow& mix) {
    if (!swr_ && !plain_) return {};
    while (swr_) {
      const int room = swr_get_out_samples(swr_.get(), 0);
      if (room <= 0) break;
      buffer_.resize(size_t(room));
      uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
      const int got = swr_convert(swr_.get(), &out, room, nullptr, 0);
      if (got < 0) return fail(AudioFailure::readingInterrupted, got);
      if (got == 0) break;
      hand(std::span<const float>(buffer_.data(), size_t(got)), mix);
    }
    if (direct_) {
      based_.clear();
      direct_->finish(based_);
      if (!based_.empty()) aligner_.add(firstTime_, based_, mix.samples, mix.base);
    }
    return {};
  }

  static bool plainFormat(int format) {
    switch (format) {
      case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
      case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
        return true;
      default:
        return false;
    }
  }

  // The samples of a one-channel frame in a plainFormat(), as float, scaled
  // as the resampler scales them: integers by the inverse of their range.
  void toFloat(const AVFrame* frame) {
    const size_t n = size_t(frame->nb_samples);
    buffer_.resize(n);
    float* out = buffer_.data();
    const uint8_t* in = frame->extended_data[0];
    switch (frame->format) {
      case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: {
        const auto* x = reinterpret_cast<const int16_t*>(in);
        for (size_t i = 0; i < n; ++i) out[i] = float(x[i]) * (1.0f / (1 << 15));
        break;
      }
      case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: {
        const auto* x = reinterpret_cast<const int32_t*>(in);
        for (size_t i = 0; i < n; ++i) out[i] = float(x[i]) * (1.0f / (1U << 31));
        break;
      }
      default:
        std::copy_n(reinterpret_cast<const float*>(in), n, out);
    }
  }

  bool sameInput(const AVFrame* frame) const {
    return frame->format == inFormat_ && frame->sample_rate == inRate_ &&
           av_channel_layout_compare(&frame->ch_layout, &inLayout_) == 0;
  }

  // The resampler mixes the frame's channels down to mono with FFmpeg's
  // standard downmix (LFE left out) and converts to float at the base rate.
  // A rate that is a whole multiple of the base rate (48 kHz, most of all:
  // WAV and AIFF from recorders, AAC from cameras) is only converted, at
  // its own rate, and brought down by the direct decimation, which computes
  // just the samples kept, through a filter no longer than the band the
  // reader uses needs; a single channel at such a rate skips the resampler
  // altogether (a recorder's mono WAV then reads in half the time). 44.1 kHz
  // material keeps the resampler.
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
    const int base = int(rate_);
    const int factor = frame->sample_rate % base == 0 ? frame->sample_rate / base : 0;
    direct_.reset();
    if (factor >= 2 && factor <= kMostDirectFactor) direct_.emplace(factor, lowBand_, !piece_);
    // One channel at such a rate, in a plain format, needs only converting;
    // the resampler would do that and no more, at several times the cost.
    plain_ = direct_ && ret >= 0 && av_channel_layout_compare(&in, &mono) == 0 && plainFormat(frame->format);
    if (plain_) {
      av_channel_layout_uninit(&in);
      return {};
    }
    SwrContext* swr = nullptr;
    if (ret >= 0)
      ret = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, direct_ ? frame->sample_rate : base, &in,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    swr_.reset(swr);
    // A signal bound for a lower rate needs no clean top octave: the
    // decimation that follows removes it, aliases and all. A filter half
    // the default length then saves a sixth of the decoding time.
    if (ret >= 0 && lowBand_ && !direct_) ret = av_opt_set_int(swr_.get(), "filter_size", kShortFilterSize, 0);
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
  double rate_;  // of the mix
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
  std::optional<CentredDecimator> direct_;  // when the stream's rate is a multiple of the base rate
  bool plain_ = false;                      // converted here, without a resampler
  std::vector<float> based_;                // its output, at the base rate
  StreamAligner aligner_;
  // Checking a read against its pieces (checkJoins(), readAsPiece()).
  bool checked_ = false;
  bool exact_ = true;
  std::optional<int64_t> nextPts_;  // where the next frame must start
  int64_t firstPts_ = 0;
  std::optional<PieceGrid> grid_;  // of a checked read from the start
  bool piece_ = false;
  bool begun_ = false;      // a frame of the piece has been kept
  int64_t mixFrom_ = 0;     // the mix sample of the whole read this one's 0 is
  PieceGrid pieceGrid_;     // of the read this is a piece of
  int64_t keepFrom_ = 0;    // the first stream sample, from the grid's first, a piece keeps
};

}  // namespace corvane::audio
