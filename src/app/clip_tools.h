// ClipTools: under the timeline, what can be done with the clip selected.
//
//   [▶ Listen]  [ ] Take turns each second   clip left, reference right
//   [Place at ▾ best match 00:00:14:12]  [Place]  [Undo]
//
// Listen plays the clip against the reference from the playhead (Space
// does too); on a computer without a sound device the button is off and
// the line says so. A clip the run left where it was can be placed at one
// of the places its sound matched, or dragged on the timeline (← and → move
// it by a frame, with Alt by a millisecond); Undo takes the last placement
// back. The documents are written again each time.
#pragma once

#include <QWidget>

#include "sync/sync_result.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace corvane::app {

class ClipTools : public QWidget {
  Q_OBJECT
 public:
  /// `canListen`: there is a sound device.
  ClipTools(const Timecode& timecode, bool canListen, QWidget* parent = nullptr);

  /// @brief Shows what can be done with `clip` (null for none); `canUndo`
  /// when there is a placement to undo.
  void setClip(const TimelineClip* clip, bool canUndo);
  /// @brief Says whether it is playing now.
  void setPlaying(bool playing);
  /// @brief Says `text` on a line of its own under the tools: what came of
  /// a placement, or why listening cannot start; none to hide it.
  void say(const QString& text);

  /// @brief Whether a clip can be placed by hand from the window: one the
  /// run left where it was, or placed by hand already.
  static bool placeable(const TimelineClip& clip);
  /// @brief The candidate places of `clip` as the menu lists them.
  static QStringList candidateNames(const TimelineClip& clip, const Timecode& timecode);

  QPushButton* listenButton() const { return listen_; }
  QCheckBox* alternateBox() const { return alternate_; }
  QComboBox* candidateBox() const { return candidates_; }
  QPushButton* placeButton() const { return place_; }
  QPushButton* undoButton() const { return undo_; }
  QLabel* earsLabel() const { return ears_; }
  QLabel* newsLabel() const { return news_; }

 signals:
  void listenPressed();
  void placeAt(const TimelineClip* clip, double seconds);
  void undoPressed();

 private:
  Timecode timecode_;
  bool canListen_;
  const TimelineClip* clip_ = nullptr;
  QPushButton* listen_;
  QCheckBox* alternate_;
  QLabel* ears_;
  QComboBox* candidates_;
  QPushButton* place_;
  QPushButton* undo_;
  QLabel* news_;
};

}  // namespace corvane::app
