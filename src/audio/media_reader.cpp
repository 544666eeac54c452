#include "audio/media_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "audio/decoding_steps.h"
#include "audio/ffmpeg_ptr.h"
#include "audio/media_file.h"
#include "audio/stream_decoder.h"
#include "base/l10n.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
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

// In a file of audio alone (a recorder's WAV) every byte is wanted: it is
// read in blocks this large, and the WAV demuxer makes packets as large,
// where it would make 4 KiB ones. A 12-hour recording is then read in
// 64,000 packets instead of a million, each a call through the demuxer,
// the decoder and the conversion. Not larger: the refinement reads windows
// of a few seconds, and a packet is read whole.
constexpr int kAudioOnlyBlock = 65536;

// Mix samples gathered before they are handed on.
constexpr int64_t kDeliverSamples = 32768;

// The bytes a PCM WAV's stream is probed over: one packet (kReadBlockSize).
constexpr int64_t kPcmWavProbeSize = 4096;

bool isPcmWav(const AVFormatContext* format) {
  return format->iformat && std::strcmp(format->iformat->name, "wav") == 0 && format->nb_streams > 0 &&
         std::all_of(format->streams, format->streams + format->nb_streams,
                     [](const AVStream* s) { return s->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE; });
}

void discardAllButAudio(AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) format->streams[i]->discard = AVDISCARD_ALL;
}

// Room for the samples the file can still give from `start`, never more than
// `expected`; FFmpeg's length estimate is only a hint.
size_t reserveCount(const AVFormatContext* format, double start, int64_t expected, double rate) {
  int64_t count = std::min<int64_t>(expected, int64_t(1) << 24);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    count = std::min(expected, secondsToSamples(double(format->duration) / AV_TIME_BASE - start + 1, rate));
  return size_t(std::max<int64_t>(count, 0));
}

// Opens the file at `path` into `format` with its audio streams alone.
// `stop` is asked while FFmpeg waits, so it must outlive `format`.
AudioStatus openMediaFile(const std::filesystem::path& path, std::stop_token& stop, FormatCtxPtr& format) {
  Dictionary options;
  options.set("blocksize", kReadBlockSize);
  int ret = openMedia(path, format, options, &stop);
  if (ret < 0) return fail(AudioFailure::cannotRead, ret);

  // A 16-bit PCM WAV's header says all there is to know of its stream, but
  // FFmpeg probes its first 32 packets for compressed audio carried as PCM
  // (S/PDIF), running every demuxer's probe over the growing buffer: 9 ms an
  // open, paid again by each of the refinement's short reads. Such audio
  // shows in its first packet, and the demuxer's header check has looked
  // for it already.
  if (isPcmWav(format.get())) format->probesize = kPcmWavProbeSize;
  // Streams found by probing (in transport streams, say) are discarded too.
  discardAllButAudio(format.get());
  ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) return fail(AudioFailure::cannotRead, ret);
  discardAllButAudio(format.get());
  const bool audioOnly = std::all_of(format->streams, format->streams + format->nb_streams, [](const AVStream* s) {
    return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  });
  // The file protocol's block size is an option of the reader's innermost
  // context, reached through its children; the packet size one of the
  // demuxer's own, set only now: the stream search above probes every packet
  // it reads for a compressed stream inside the WAV, ten times as long in
  // large ones.
  if (audioOnly && format->pb) {
    av_opt_set_int(format->pb, "blocksize", kAudioOnlyBlock, AV_OPT_SEARCH_CHILDREN);
    av_opt_set_int(format.get(), "max_size", kAudioOnlyBlock, AV_OPT_SEARCH_CHILDREN);
  }
  return {};
}

// The decoders of a file's audio streams, found by stream index as well.
struct Decoders {
  std::vector<std::unique_ptr<StreamDecoder>> all;
  std::vector<StreamDecoder*> byIndex;

  // A decoder for every audio stream that can be decoded; a stream that
  // cannot leaves the others to carry the clip, and is discarded.
  AudioStatus open(AVFormatContext* format, double origin, double start, int64_t expected, bool lowBand,
                   double rate) {
    byIndex.assign(format->nb_streams, nullptr);
    bool anyAudio = false;
    AudioStatus firstFailure;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      anyAudio = true;
      auto decoder = std::make_unique<StreamDecoder>(stream, origin, start, expected, lowBand, rate);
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
                          MixSink& sink, const std::function<bool()>& afterPacket = {}) {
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
    if (afterPacket && !afterPacket()) return AudioStatus::failure(AudioFailure::readingInterrupted);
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

// The audio stream of a file that reads the same in pieces as in one go
// (readMixedAudioInPieces()), or null.
AVStream* piecewiseStream(const AVFormatContext* format) {
  AVStream* audio = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (audio) return nullptr;  // streams summed in the order their frames come
      audio = format->streams[i];
    }
  if (!audio || !format->iformat) return nullptr;
  // Demuxers that seek to a sample and time each packet by its samples;
  // not those that seek by the byte rate or estimate times (MP3, ADTS, MPEG-TS).
  static constexpr const char* kExactSeeks[] = {"wav", "w64", "aiff", "flac", "mov,mp4,m4a,3gp,3g2,mj2"};
  if (std::none_of(std::begin(kExactSeeks), std::end(kExactSeeks),
                   [&](const char* name) { return std::strcmp(format->iformat->name, name) == 0; }))
    return nullptr;
  // Codecs without state from frame to frame. AAC and MP3 carry theirs
  // along the whole stream (the noise generator of noise substitution, the
  // counters of spectral band replication), so that a decoder started
  // partway never gives the same bits.
  const AVCodecParameters* p = audio->codecpar;
  const bool pcm = p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
  if (!pcm && p->codec_id != AV_CODEC_ID_FLAC) return nullptr;
  // At a multiple of the base rate, the direct decimation's grid is one of
  // stream samples; the resampler's phase would run on across the pieces.
  const int base = int(kBaseRate);
  if (p->sample_rate <= 0 || p->sample_rate % base != 0 || p->sample_rate / base < 2 ||
      p->sample_rate / base > kMostDirectFactor)
    return nullptr;
  if (audio->time_base.num != 1 || audio->time_base.den != p->sample_rate) return nullptr;
  if (audio->duration == AV_NOPTS_VALUE || audio->duration <= 0) return nullptr;
  return audio;
}

// What one piece of a read in pieces found.
struct PieceOutcome {
  bool exact = false;
  int64_t first = 0, end = 0;  // the stream times of its first frame and of its last's end
  std::exception_ptr error;
};

// Reads one piece, the mix samples [from, to) of the read from `start`,
// into `sink`. The first piece (`from` 0) reads as the one read does, from
// `format` as opened, and tells `grid` where its samples stand; the others
// wait for it before they seek. A piece that fails sets `failed`, which
// ends the others. `stop` outlives every piece's file.
void readPiece(const std::filesystem::path& path, FormatCtxPtr format, double start, int64_t from, int64_t to,
               bool last, std::promise<std::optional<PieceGrid>>* publish,
               std::shared_future<std::optional<PieceGrid>> grid, MixSink& sink, std::stop_token& stop,
               std::atomic<bool>& failed, PieceOutcome& outcome) {
  std::optional<std::optional<PieceGrid>> told;  // what the first piece has told the others
  auto tell = [&](std::optional<PieceGrid> g) {
    if (publish && !told) publish->set_value(g), told = g;
  };
  struct Failing {
    std::atomic<bool>& failed;
    const PieceOutcome& outcome;
    ~Failing() {
      if (!outcome.exact) failed = true;
    }
  } failing{failed, outcome};
  try {
    if (!format && !openMediaFile(path, stop, format).ok()) return tell(std::nullopt);
    const double origin = format->start_time == AV_NOPTS_VALUE ? 0.0 : double(format->start_time) / AV_TIME_BASE;
    Decoders decoders;
    if (!decoders.open(format.get(), origin, start, to - from, sink.lowBand(), sink.rate()).ok() ||
        decoders.all.size() != 1)
      return tell(std::nullopt);
    StreamDecoder& decoder = *decoders.all.front();
    std::function<bool()> afterPacket = [&] { return !failed; };
    if (publish) {
      decoder.checkJoins();
      seekBeforeStart(format.get(), origin, start);
      afterPacket = [&] {
        if (decoder.grid()) tell(decoder.grid());
        return !failed;
      };
    } else {
      const std::optional<PieceGrid> where = grid.get();
      if (!where) return;
      decoder.readAsPiece(*where, from);
      const int64_t lead = int64_t(kSeekLead * decoder.stream()->codecpar->sample_rate);
      if (av_seek_frame(format.get(), decoder.stream()->index, decoder.pieceFirstTime() - lead,
                        AVSEEK_FLAG_BACKWARD) < 0)
        return;
    }
    MixWindow mix;
    AudioStatus status = readUntilFull(format.get(), decoders, to - from, mix, sink, afterPacket);
    if (status.ok() && !decoders.allFull()) {
      // Only the last piece may end with the file.
      if (!last) return tell(std::nullopt);
      status = finishAtEnd(format.get(), decoders, mix);
    }
    tell(std::nullopt);  // the first piece read nothing
    if (!status.ok() || !decoder.exact()) return;
    deliverSettled(to - from, mix, sink);
    outcome.exact = true;
    outcome.first = decoder.firstTime();
    outcome.end = decoder.endTime();
  } catch (...) {
    tell(std::nullopt);
    outcome.exact = false;
    outcome.error = std::current_exception();
  }
}

}  // namespace

AudioStatus readMixedAudioInPieces(const std::filesystem::path& path, double start, int64_t expected,
                                   const PieceCut& cut, const PieceSinks& sinks, bool& pieced,
                                   std::stop_token stop) {
  pieced = false;
  if (cut.most < 2 || expected <= 0) return {};
  FormatCtxPtr format;
  if (!openMediaFile(path, stop, format).ok()) return {};
  const AVStream* stream = piecewiseStream(format.get());
  if (!stream) return {};
  // The stretch as long as the file says it is; a file that ends sooner
  // fails a piece, and is read in one go.
  const double origin = format->start_time == AV_NOPTS_VALUE ? 0.0 : double(format->start_time) / AV_TIME_BASE;
  const int64_t first = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const double end = timeOrNaN(first + stream->duration, stream->time_base) - origin;
  const int64_t stated = std::min(expected, secondsToSamples(end - start));
  const int64_t grain = std::max<int64_t>(cut.grain, 1);
  const int64_t count =
      std::min<int64_t>(cut.most, stated / std::max<int64_t>(1, secondsToSamples(cut.shortest)));
  if (count < 2) return {};

  std::vector<int64_t> starts(static_cast<size_t>(count));
  for (int64_t i = 1; i < count; ++i) starts[size_t(i)] = stated / count * i / grain * grain;
  const std::vector<MixSink*> out = sinks(starts);
  std::promise<std::optional<PieceGrid>> publish;
  const std::shared_future<std::optional<PieceGrid>> grid = publish.get_future().share();
  std::vector<PieceOutcome> outcomes(static_cast<size_t>(count));
  std::atomic<bool> failed = false;
  auto read = [&](size_t i, FormatCtxPtr opened) {
    const bool last = i + 1 == size_t(count);
    const int64_t to = last ? expected : std::min(expected, starts[i + 1] + cut.overlap);
    readPiece(path, std::move(opened), start, starts[i], to, last, i == 0 ? &publish : nullptr, grid, *out[i], stop,
              failed, outcomes[i]);
  };
  {
    std::vector<std::jthread> threads;
    try {
      for (size_t i = 1; i < size_t(count); ++i) threads.emplace_back(read, i, nullptr);
    } catch (const std::system_error&) {
      // No thread to be had: those started learn there is no first piece.
      publish.set_value(std::nullopt);
      return {};
    }
    read(0, std::move(format));
  }
  for (const PieceOutcome& o : outcomes)
    if (o.error) std::rethrow_exception(o.error);
  // Every frame between the first piece's first and the last's end has
  // been checked against the one before: each piece starts inside the one
  // before it.
  for (size_t i = 0; i < outcomes.size(); ++i)
    if (!outcomes[i].exact || (i > 0 && outcomes[i].first > outcomes[i - 1].end)) return {};
  pieced = true;
  return {};
}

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
  FormatCtxPtr format;
  AudioStatus status = openMediaFile(path, stop, format);
  if (!status.ok()) return status;

  // Time 0 of the file, as a player counts it.
  const double origin = format->start_time == AV_NOPTS_VALUE ? 0.0 : double(format->start_time) / AV_TIME_BASE;
  Decoders decoders;
  status = decoders.open(format.get(), origin, start, expected, sink.lowBand(), sink.rate());
  if (!status.ok()) return status;
  seekBeforeStart(format.get(), origin, start);

  MixWindow mix;
  sink.expect(int64_t(reserveCount(format.get(), start, expected, sink.rate())));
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

// Each audio stream decoded to its end, its samples counted at its own rate:
// what decodes, whatever the header or the timestamps say.
AudioStatus decodedSeconds(const std::filesystem::path& path, double& seconds, std::stop_token stop) {
  seconds = 0;
  Dictionary options;
  FormatCtxPtr format;
  int ret = openMedia(path, format, options, &stop);
  if (ret >= 0) ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) return fail(AudioFailure::cannotRead, ret);
  struct Stream {
    CodecCtxPtr codec;
    double seconds = 0;
  };
  std::vector<Stream> streams(format->nb_streams);
  bool any = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* s = format->streams[i];
    const AVCodec* codec = s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? avcodec_find_decoder(s->codecpar->codec_id)
                                                                         : nullptr;
    CodecCtxPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), s->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
      s->discard = AVDISCARD_ALL;
      continue;
    }
    streams[i].codec = std::move(context);
    any = true;
  }
  if (!any) return AudioStatus::failure(AudioFailure::noAudioTrack);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return fail(AudioFailure::readingInterrupted, AVERROR(ENOMEM));
  auto drain = [&](Stream& stream) {
    while (avcodec_receive_frame(stream.codec.get(), frame.get()) >= 0) {
      if (frame->sample_rate > 0) stream.seconds += double(frame->nb_samples) / frame->sample_rate;
      av_frame_unref(frame.get());
    }
  };
  auto longest = [&] {
    double most = 0;
    for (const Stream& s : streams) most = std::max(most, s.seconds);
    return most;
  };
  while ((ret = av_read_frame(format.get(), packet.get())) >= 0) {
    Stream* stream = size_t(packet->stream_index) < streams.size() ? &streams[size_t(packet->stream_index)] : nullptr;
    // A damaged packet is skipped, as the decoder skips it.
    if (stream && stream->codec && avcodec_send_packet(stream->codec.get(), packet.get()) >= 0) drain(*stream);
    av_packet_unref(packet.get());
    if (longest() > kLongestMeasured) break;
  }
  if (ret == AVERROR_EXIT) return fail(AudioFailure::readingInterrupted, ret);
  for (Stream& stream : streams)
    if (stream.codec && avcodec_send_packet(stream.codec.get(), nullptr) >= 0) drain(stream);
  seconds = std::min(longest(), kLongestMeasured);
  return {};
}

}  // namespace corvane::audio
