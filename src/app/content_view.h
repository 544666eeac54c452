// ContentView: the main view of a window (and of the Final Cut Pro panel).
// The drop area, which shows where the current run stands; the report once a
// run is done; and the options row.
#pragma once

#include <QWidget>

#include "app/model.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace corvane::app {

class DropZone;
class ElidedLabel;
class ResultView;

class ContentView : public QWidget {
  Q_OBJECT
 public:
  /// `inFinalCut`: hosted in Final Cut Pro's panel, which the view fills.
  explicit ContentView(bool inFinalCut = false, Model::Hooks hooks = Model::Hooks::system(), QWidget* parent = nullptr);

  Model* model() const { return model_; }
  /// @brief A file the system asked us to open: processed like a dropped one.
  void open(const QString& file);
  /// @brief Files named together (on the command line): one is opened as
  /// above; several are taken as a drop of them all, so that clips and
  /// folders given together sync as footage.
  void open(const QStringList& files);

  /// True while a drag hovers over the drop area.
  bool hovering() const { return hovering_; }
  void setHovering(bool hovering);

  // The parts, for tests and the window.
  QWidget* dropArea() const { return dropArea_; }
  DropZone* dropZone() const { return dropZone_; }
  ResultView* resultView() const { return resultView_; }
  QPushButton* openButton() const { return openButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QCheckBox* autoSendBox() const { return autoSendBox_; }
  QCheckBox* fixDriftBox() const { return fixDriftBox_; }
  QComboBox* outputBox() const { return outputBox_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* makeDropArea();
  void makeWorkingPage();
  void makeFailedPage();
  void makeInvitePage();
  QHBoxLayout* makeOptions();
  void refresh();
  void remakeReport();
  void fitWindow();

  Model* model_;
  bool inFinalCut_;
  bool hovering_ = false;

  QVBoxLayout* layout_;
  QWidget* dropArea_;
  DropZone* dropZone_;
  QStackedWidget* pages_;
  QWidget* workingPage_;
  QProgressBar* progress_;
  ElidedLabel* progressMessage_;
  QWidget* failedPage_;
  QLabel* failureMessage_;
  QWidget* invitePage_;
  QBoxLayout* inviteRow_;  // the symbol above the heading, or beside it once done
  QLabel* inviteSymbol_;
  QLabel* inviteHeading_;
  QLabel* inviteDescription_;
  ResultView* resultView_ = nullptr;
  QCheckBox* autoSendBox_;
  QCheckBox* fixDriftBox_;
  QComboBox* outputBox_;
  QPushButton* openButton_;
  QPushButton* cancelButton_;
  bool finalCut_ = false;  // Final Cut Pro is installed: results can be sent to it
};

}  // namespace corvane::app
