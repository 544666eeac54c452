// ResultView: the report of a finished run. A summary, the synced shoot as
// a timeline, every angle with its clips and how far each moved (or why it
// did not), the warnings, and the actions on the saved file: where Final
// Cut Pro is installed, send it there or drag it onto one of its events;
// elsewhere, open it with an application the user picks; and show it in the
// file manager. A clip selected in the timeline is selected in the list, and
// the other way round.
#pragma once

#include <unordered_map>
#include <vector>

#include <QStringList>

#include <QPushButton>
#include <QWidget>

#include "sync/sync_pipeline.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvane::app {

class ClipTools;
class Listener;
class Model;
class TimelineView;

/// One clip's line in the report's list; it can be selected.
class ClipRow : public QWidget {
  Q_OBJECT
 public:
  ClipRow(const TimelineClip* clip, QWidget* parent);
  const TimelineClip* clip() const { return clip_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

 signals:
  void clicked(const TimelineClip* clip);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  const TimelineClip* clip_;
  bool selected_ = false;
};

/// The handle that drags the saved file out of the window.
class DragHandle : public QWidget {
  Q_OBJECT
 public:
  explicit DragHandle(QWidget* parent = nullptr);
  void setFile(const QString& file) { file_ = file; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QString file_;
  QPoint pressedAt_;
  bool pressed_ = false;
};

class ResultView : public QWidget {
  Q_OBJECT
 public:
  /// `model` must outlive the view; the view keeps its own share of `result`.
  ResultView(Model* model, SyncResult result, QWidget* parent = nullptr);

  /// @brief The status text of a clip's row: "reference", how far it moved
  /// (its drift "corrected" where every one of `documents`, those the result
  /// is saved as, corrects it), its problem, or "not aligned".
  static QString detail(const TimelineClip& clip, const std::vector<Document>& documents = {});
  /// @brief The header's summary line.
  static QString summary(const SyncResult& result);
  /// @brief An angle's heading; the reference angle says so.
  static QString heading(const Angle& angle, const SyncResult& result);

  const SyncResult& result() const { return result_; }
  TimelineView* timeline() const { return timeline_; }
  /// @brief The clip selected in the timeline or the list; null for none.
  const TimelineClip* selectedClip() const { return selected_; }
  /// @brief Selects `clip` in both the timeline and the list, and scrolls
  /// the list to its line.
  void selectClip(const TimelineClip* clip);
  ClipRow* rowOf(const TimelineClip* clip) const;
  QPushButton* sendButton() const { return send_; }
  QPushButton* openWithButton() const { return openWith_; }
  /// @brief What Return presses: sending to Final Cut Pro where it is
  /// installed, else opening with another application.
  QPushButton* defaultButton() const { return finalCut_ ? send_ : openWith_; }
  QPushButton* revealButton() const { return reveal_; }
  /// @brief Selects the next clip left to align by hand, in the list's
  /// order, after the one selected (the first when none is, or after the
  /// last): what the "next to align by hand" control does.
  void selectNextToAlign();
  /// @brief That control; hidden when every clip was placed.
  QPushButton* nextToAlignButton() const { return next_; }
  /// @brief The lines that say where each saved document is.
  QWidget* savedList() const { return saved_; }
  /// @brief What the model has to say of the last action on the files.
  QLabel* noticeLabel() const { return notice_; }
  DragHandle* dragHandle() const { return handle_; }
  QLabel* sentLabel() const { return sentLabel_; }
  /// @brief What can be done with the clip selected: listen, place by hand.
  ClipTools* clipTools() const { return tools_; }
  Listener* listener() const { return listener_; }
  /// @brief Plays the clip selected against the reference from the
  /// playhead, or stops it playing (Space).
  void toggleListening();

 private:
  QHBoxLayout* makeHeader();
  QScrollArea* makeReport();
  void addAngle(const Angle& angle, QWidget* list, QVBoxLayout* rows);
  QHBoxLayout* makeActions();
  void refresh();
  void refreshSaved();
  void connectTools();
  void place(const TimelineClip* clip, double seconds);

  Model* model_;
  SyncResult result_;
  TimelineView* timeline_;
  QScrollArea* list_;
  std::unordered_map<const TimelineClip*, ClipRow*> rows_;
  const TimelineClip* selected_ = nullptr;
  bool finalCut_;  // Final Cut Pro is installed
  QPushButton* send_;
  QPushButton* openWith_;
  QPushButton* reveal_;
  DragHandle* handle_;
  QLabel* sentLabel_;
  QPushButton* next_;
  std::vector<const TimelineClip*> listed_;  // every clip, in the list's order
  QWidget* saved_;
  QStringList shownFiles_;  // what saved_ lists
  QLabel* notice_;
  ClipTools* tools_;
  Listener* listener_;
};

}  // namespace corvane::app
