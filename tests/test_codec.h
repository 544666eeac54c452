// What a camera's audio codec leaves of a recording: the samples encoded
// with FFmpeg's own AAC encoder and decoded again, in time with the input.
// A camera writes AAC at 48 kHz; at the scenes' 8 kHz a bit rate a sixth of
// the camera's leaves about as many bits per sample in the band the
// analysis hears (16 kb/s here is a cheap camera's 96, 32 a good one's 192).
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "audio/ffmpeg_ptr.h"

namespace corvane::test {

/// Samples per AAC frame, the unit a codec's stretch is aligned to.
inline constexpr size_t kAacFrame = 1024;

/// @brief `in` (mono, at `rate`) through an AAC encoder at `bitRate` bits a
/// second and its decoder: as many samples as went in, the encoder's
/// priming removed, so sample i of the output is sample i of the input.
inline std::vector<float> aacRoundTrip(const std::vector<float>& in, int rate, int bitRate) {
  using namespace corvane::audio;
  av_log_set_level(AV_LOG_ERROR);  // the encoder reports its quantiser on every close
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!encoder || !decoder) throw std::runtime_error("FFmpeg has no AAC codec");
  CodecCtxPtr enc(avcodec_alloc_context3(encoder)), dec(avcodec_alloc_context3(decoder));
  enc->sample_rate = rate;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->bit_rate = bitRate;
  av_channel_layout_default(&enc->ch_layout, 1);
  if (avcodec_open2(enc.get(), encoder, nullptr) < 0) throw std::runtime_error("can't open the AAC encoder");
  dec->sample_rate = rate;
  av_channel_layout_default(&dec->ch_layout, 1);
  dec->extradata = static_cast<uint8_t*>(av_mallocz(size_t(enc->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(dec->extradata, enc->extradata, size_t(enc->extradata_size));
  dec->extradata_size = enc->extradata_size;
  if (avcodec_open2(dec.get(), decoder, nullptr) < 0) throw std::runtime_error("can't open the AAC decoder");

  std::vector<float> out;
  out.reserve(in.size() + 3 * kAacFrame);
  FramePtr frame(av_frame_alloc()), decoded(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  auto drain = [&] {
    while (avcodec_receive_packet(enc.get(), packet.get()) == 0) {
      avcodec_send_packet(dec.get(), packet.get());
      av_packet_unref(packet.get());
      while (avcodec_receive_frame(dec.get(), decoded.get()) == 0) {
        const float* s = reinterpret_cast<const float*>(decoded->extended_data[0]);
        out.insert(out.end(), s, s + decoded->nb_samples);
      }
    }
  };
  const size_t frameSize = size_t(enc->frame_size);
  for (size_t at = 0; at < in.size(); at += frameSize) {
    frame->nb_samples = int(frameSize);
    frame->format = enc->sample_fmt;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    float* s = reinterpret_cast<float*>(frame->data[0]);
    const size_t n = std::min(frameSize, in.size() - at);
    std::copy(in.begin() + int64_t(at), in.begin() + int64_t(at + n), s);
    std::fill(s + n, s + frameSize, 0.0f);
    avcodec_send_frame(enc.get(), frame.get());
    av_frame_unref(frame.get());
    drain();
  }
  avcodec_send_frame(enc.get(), nullptr);
  drain();
  const size_t priming = size_t(enc->initial_padding);
  if (out.size() < priming + in.size()) out.resize(priming + in.size(), 0.0f);
  return {out.begin() + int64_t(priming), out.begin() + int64_t(priming + in.size())};
}

}  // namespace corvane::test
