// ResultView: the report of a finished run. A summary, every angle with its
// clips and how far each moved (or why it did not), the warnings, and the
// actions on the saved file: send it to Final Cut Pro, show it in the file
// manager, or drag it onto a Final Cut Pro event.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "sync/sync_pipeline.h"

class QLabel;

namespace corvane::app {

class Model;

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

  /// @brief The status text of a clip's row: "reference", how far it moved,
  /// its problem, or "not aligned".
  static QString detail(const TimelineClip& clip);
  /// @brief The header's summary line.
  static QString summary(const SyncResult& result);
  /// @brief An angle's heading; the reference angle says so.
  static QString heading(const Angle& angle, const SyncResult& result);

  const SyncResult& result() const { return result_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* revealButton() const { return reveal_; }
  DragHandle* dragHandle() const { return handle_; }
  QLabel* sentLabel() const { return sentLabel_; }

 private:
  void refresh();

  Model* model_;
  SyncResult result_;
  QPushButton* send_;
  QPushButton* reveal_;
  DragHandle* handle_;
  QLabel* sentLabel_;
};

}  // namespace corvane::app
