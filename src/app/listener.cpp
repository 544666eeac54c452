/*
 * Renders a whole stretch of sound up front and lets the audio sink pull it from memory. play()
 * fills bytes_, wraps it in buffer_ and starts sink_, whose existence is what counts as playing;
 * stop() takes all that down and keeps the last position in from_.
 */
#include "app/listener.h"

#include <algorithm>
#include <cmath>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/sync_error.h"

namespace corvane::app {

namespace {

QAudioFormat stereoFormat() {
  QAudioFormat format;
  format.setSampleRate(kListeningRate);
  format.setChannelCount(2);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

}  // namespace

Listener::Listener(QObject* parent) : QObject(parent) {
  ticker_.setInterval(30);
  connect(&ticker_, &QTimer::timeout, this, [this] { emit positionChanged(position()); });
}

Listener::~Listener() { stop(); }

bool Listener::available() const { return !QMediaDevices::defaultAudioOutput().isNull(); }

// Started at 12 s with 1,500,000 µs processed, this gives 13.5.
double Listener::position() const {
  if (!sink_) return from_;
  return from_ + double(sink_->processedUSecs()) / 1e6;
}

QByteArray Listener::pcm(const std::vector<float>& stereo) {
  QByteArray out(qsizetype(stereo.size() * sizeof(int16_t)), Qt::Uninitialized);
  auto* samples = reinterpret_cast<int16_t*>(out.data());
  // Clamping keeps loud sums from wrapping around: 1.0 and 1.7 both give 32767, and -1.0 gives
  // -32767.
  for (size_t i = 0; i < stereo.size(); ++i)
    samples[i] = int16_t(std::lround(double(std::clamp(stereo[i], -1.0f, 1.0f)) * 32767));
  return out;
}

QString Listener::play(const SyncResult& result, const TimelineClip& clip, double from, Ears ears) {
  stop();
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return q(L("No sound device: there is nothing to listen on."));
  try {
    bytes_ = pcm(listenTo(result, clip, from, kSeconds, kListeningRate, ears));
  } catch (const SyncError& e) {
    return q(e.description());
  }
  // QBuffer ignores setData() while open, and a start that failed below leaves it open.
  buffer_.close();
  buffer_.setData(bytes_);
  buffer_.open(QIODevice::ReadOnly);
  from_ = from;
  sink_ = std::make_unique<QAudioSink>(device, stereoFormat());
  // The stop is put off to the event loop because it destroys the sink, which is still emitting
  // this signal.
  connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
    // The end of the buffer, or a device that went away.
    if (state == QAudio::IdleState || (state == QAudio::StoppedState && sink_ && sink_->error() != QAudio::NoError))
      QTimer::singleShot(0, this, &Listener::stop);
  });
  sink_->start(&buffer_);
  if (sink_->error() != QAudio::NoError) {
    sink_.reset();
    return q(L("The sound device cannot play."));
  }
  ticker_.start();
  return {};
}

// The position is read while the sink still exists. sink_ is emptied and disconnected before the
// sink stops, so its last state change queues no second stop, and receivers of the signals already
// find playing() false.
void Listener::stop() {
  if (!sink_) return;
  const double at = position();
  ticker_.stop();
  std::unique_ptr<QAudioSink> sink = std::move(sink_);
  sink->disconnect(this);
  sink->stop();
  sink.reset();
  buffer_.close();
  from_ = at;
  emit positionChanged(at);
  emit stopped();
}

}  // namespace corvane::app
