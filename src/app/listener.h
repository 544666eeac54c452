// Listener: plays a clip against the reference, from a moment of the
// timeline, on the computer's sound device (Qt Multimedia's QAudioSink).
//
// What is played is the engine's buffer (sync/listening.h): the clip and
// the reference at their synced places, decoded from the files at 48 kHz,
// apart in the two ears or taking turns a second each. A machine without a
// sound device has no listener: available() says so, and the window's
// controls with it, rather than failing when asked to play.
#pragma once

#include <memory>

#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "sync/listening.h"

class QAudioSink;

namespace corvane::app {

class Listener : public QObject {
  Q_OBJECT
 public:
  /// How long one press of Listen plays, at most.
  static constexpr double kSeconds = 20;

  explicit Listener(QObject* parent = nullptr);
  ~Listener() override;

  /// @brief Whether there is a sound device to play on.
  bool available() const;
  bool playing() const { return sink_ != nullptr; }
  /// @brief The timeline time being heard while playing.
  double position() const;

  /// @brief Plays `clip` against the reference of `result` from timeline
  /// `from` for kSeconds, or until stop(). Returns why it cannot, empty when
  /// it plays. `result` must outlive the playing.
  QString play(const SyncResult& result, const TimelineClip& clip, double from, Ears ears);
  void stop();

  /// @brief The buffer as 16-bit stereo PCM, as the sound device takes it.
  static QByteArray pcm(const std::vector<float>& stereo);

 signals:
  /// While playing, every few hundredths of a second: the time heard.
  void positionChanged(double seconds);
  /// The playing ended, at its end or when stopped.
  void stopped();

 private:
  std::unique_ptr<QAudioSink> sink_;
  QByteArray bytes_;
  QBuffer buffer_;
  QTimer ticker_;
  double from_ = 0;
};

}  // namespace corvane::app
