#include "audio/envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvane::audio {
namespace {

// Each code's magnitude, code 0 (silence) first: code k is 2^((k - kTop) / 2).
const std::array<float, Envelope::kTop + 1>& levels() {
  static const std::array<float, Envelope::kTop + 1> table = [] {
    std::array<float, Envelope::kTop + 1> t{};
    for (int k = 1; k <= Envelope::kTop; ++k) t[size_t(k)] = float(std::exp2((k - Envelope::kTop) / 2.0));
    return t;
  }();
  return table;
}

// The least code whose magnitude reaches `most`: a bin's samples all lie
// within what it stands for. Beyond full scale is full scale. From the
// bits of most²: its exponent, and one more unless it is a power of two,
// is ⌈log2 most²⌉, twice the steps of √2 from full scale. It runs for every
// bin of hours of audio.
int codeFor(float most) {
  if (!(most > 0)) return 0;
  const float square = most * most;
  if (!(square >= 0x1p-126f)) return 1;  // far below the lowest step, or lost in the square
  uint32_t bits;
  std::memcpy(&bits, &square, sizeof bits);
  const int steps = int(bits >> 23) - 127 + ((bits & 0x7FFFFF) != 0);
  return std::clamp(Envelope::kTop + steps, 1, Envelope::kTop);
}

// The largest magnitude of n samples, as compares, so that a NaN is passed
// over and the loop vectorises.
// Sixteen in four lanes of four, which the compiler makes packed compares
// of: a bin costs a few instructions, not sixteen rounds of a loop.
float largest16(const float* x) {
  float lane[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < 16; k += 4)
    for (size_t j = 0; j < 4; ++j) {
      const float m = std::fabs(x[k + j]);
      lane[j] = m > lane[j] ? m : lane[j];
    }
  const float a = lane[0] > lane[1] ? lane[0] : lane[1], b = lane[2] > lane[3] ? lane[2] : lane[3];
  return a > b ? a : b;
}

float largest(const float* x, size_t n, float most) {
  for (size_t k = 0; k < n; ++k) {
    const float m = std::fabs(x[k]);
    most = m > most ? m : most;
  }
  return most;
}

}  // namespace

float Envelope::level(int code) noexcept { return levels()[size_t(std::clamp(code, 0, kTop))]; }

void Envelope::push(int code) {
  if (size_ % 2 == 0)
    codes_.push_back(uint8_t(code));
  else
    codes_.back() = uint8_t(codes_.back() | (code << 4));
  ++size_;
}

Envelope::Range Envelope::bin(size_t i) const noexcept {
  const float m = level(code(i));
  return {-m, m};
}

Envelope::Range Envelope::over(double from, double to) const noexcept {
  if (empty() || !(to >= from) || !std::isfinite(from) || !std::isfinite(to)) return {};
  const double last = double(size()) - 1;
  if (to < 0 || from * kBinsPerSecond > last + 1) return {};
  // The bins the span touches; an end on a bin's edge (give or take the
  // rounding of the caller's arithmetic) does not take the next bin in.
  constexpr double kEdge = 1e-6;
  const double a = std::max(0.0, std::floor(from * kBinsPerSecond + kEdge));
  double b = std::ceil(to * kBinsPerSecond - kEdge) - 1;
  b = std::min(std::max(b, a), last);
  if (a > last) return {};
  int most = 0;
  for (size_t i = size_t(a), end = size_t(b) + 1; i < end && most < kTop;) {
    if (i % kBlock == 0 && i + kBlock <= end && i / kBlock < blocks_.size()) {
      most = std::max(most, int(blocks_[i / kBlock]));
      i += kBlock;
    } else {
      most = std::max(most, code(i++));
    }
  }
  const float m = level(most);
  return {-m, m};
}

float Envelope::peak() const noexcept {
  int most = 0;
  for (uint8_t b : blocks_) most = std::max(most, int(b));
  return level(most);
}

void Envelope::index() {
  // Two bins a byte, kBlock / 2 bytes a block; a half byte past the end is 0.
  blocks_.assign((size_ + kBlock - 1) / kBlock, 0);
  for (size_t j = 0; j < codes_.size(); ++j) {
    uint8_t& block = blocks_[j / (kBlock / 2)];
    block = std::max({block, uint8_t(codes_[j] & 0xF), uint8_t(codes_[j] >> 4)});
  }
}

EnvelopeMaker::EnvelopeMaker(double rate) : rate_(rate) {
  const double perBin = rate * Envelope::kBinSeconds;
  if (perBin >= 1 && std::abs(perBin - std::round(perBin)) < 1e-9) perBin_ = size_t(std::round(perBin));
}

void EnvelopeMaker::reserve(size_t samples) {
  const double bins = std::ceil(double(samples) / rate_ * Envelope::kBinsPerSecond) + 2;
  out_.codes_.reserve(size_t(std::min(bins, 1e12)) / 2 + 1);
}

void EnvelopeMaker::close() {
  out_.push(codeFor(most_));
  most_ = 0;
  inBin_ = 0;
}

void EnvelopeMaker::add(std::span<const float> samples) {
  if (perBin_) {
    // The usual case: a whole number of samples a bin (sixteen at 8 kHz).
    const float* x = samples.data();
    size_t left = samples.size();
    added_ += left;
    if (inBin_) {  // the bin the last piece left open
      const size_t n = std::min(left, perBin_ - inBin_);
      most_ = largest(x, n, most_);
      inBin_ += n, x += n, left -= n;
      if (inBin_ < perBin_) return;
      close();
    }
    if (perBin_ == 16) {
      if (left >= 16 && out_.size_ % 2 == 1) out_.push(codeFor(largest16(x))), x += 16, left -= 16;
      // Two bins, one byte.
      for (; left >= 32; x += 32, left -= 32) {
        out_.codes_.push_back(uint8_t(codeFor(largest16(x)) | codeFor(largest16(x + 16)) << 4));
        out_.size_ += 2;
      }
      for (; left >= 16; x += 16, left -= 16) out_.push(codeFor(largest16(x)));
    } else {
      for (; left >= perBin_; x += perBin_, left -= perBin_) out_.push(codeFor(largest(x, perBin_, 0)));
    }
    if (left) most_ = largest(x, left, 0), inBin_ = left;
    return;
  }
  // Any other rate: sample j spans [j, j + 1) / rate, and every bin that
  // span touches takes it.
  for (float v : samples) {
    const float m = std::fabs(v) > 0 ? std::fabs(v) : 0.0f;
    const double j = double(added_++);
    const size_t first = size_t(std::floor(j * Envelope::kBinsPerSecond / rate_));
    const size_t last = std::max(first, size_t(std::ceil((j + 1) * Envelope::kBinsPerSecond / rate_)) - 1);
    for (size_t b = first; b <= last; ++b) {
      if (inBin_ && b == out_.size()) {
        most_ = std::max(most_, m);
        ++inBin_;
      } else {
        if (inBin_) close();
        most_ = m;
        inBin_ = 1;
      }
    }
  }
}

void EnvelopeMaker::add(const Envelope& bins) {
  if (inBin_) close();
  for (size_t i = 0; i < bins.size(); ++i) out_.push(bins.code(i));
  added_ += bins.size() * perBin_;
}

Envelope EnvelopeMaker::finish() {
  if (inBin_) close();
  out_.index();
  Envelope out = std::move(out_);
  out_ = {};
  inBin_ = 0, added_ = 0, most_ = 0;
  return out;
}

}  // namespace corvane::audio
