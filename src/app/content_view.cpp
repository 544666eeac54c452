#include "app/content_view.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QUrl>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/appearance.h"
#include "app/drop_target.h"
#include "app/qt_text.h"
#include "app/result_view.h"
#include "app/timeline_view.h"
#include "base/l10n.h"

namespace corvane::app {

namespace {

constexpr int kInset = 18;
constexpr int kDropHeight = 230;
constexpr int kDropHeightDone = 48;  // once a report shows, the drop area is one line

// The drop area's frame: a dashed rounded border that lights up, with a
// faint fill, while a drag hovers.
class DropArea : public QWidget {
 public:
  DropArea(const ContentView* view, QWidget* parent) : QWidget(parent), view_(view) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr double lineWidth = 2, radius = 14;
    const QColor accent = accentColor(palette());
    if (view_->hovering()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), radius, radius);
      p.fillPath(shape, withOpacity(accent, 0.12));
    }
    // The stroke stays inside: the shape inset by half the line width.
    QPen pen(view_->hovering() ? accent : withOpacity(secondaryColor(palette()), 0.5), lineWidth, Qt::CustomDashLine,
             Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern({7 / lineWidth, 5 / lineWidth});  // Qt counts dashes in line widths
    pen.setDashOffset(0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double half = lineWidth / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius - half, radius - half);
  }

 private:
  const ContentView* view_;
};

QVBoxLayout* centredColumn(QWidget* page, int spacing) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  column->addStretch(1);
  return column;
}

// Messages carry file and clip names: plain text, never markup.
QLabel* centredLabel(const QString& text, const QFont& font, QWidget* parent) {
  // Plain text: the failure message quotes file names.
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

}  // namespace

ContentView::ContentView(bool inFinalCut, Model::Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(new Model(std::move(hooks), this)), inFinalCut_(inFinalCut) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kInset, kInset, kInset, kInset);
  layout_->setSpacing(14);
  layout_->addWidget(makeDropArea());
  layout_->addLayout(makeOptions());
  layout_->addStretch(1);  // content sits at the top

  // Hosted in Final Cut Pro, the view fills the panel; in its own window the
  // window follows the content (see minimumSizeHint and fitWindow).
  setSizePolicy(inFinalCut_ ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                inFinalCut_ ? QSizePolicy::Expanding : QSizePolicy::Preferred);

  connect(model_, &Model::phaseChanged, this, &ContentView::refresh);
  connect(model_, &Model::messageChanged, this, &ContentView::refresh);
  connect(model_, &Model::fractionChanged, this, &ContentView::refresh);
  connect(model_, &Model::resultChanged, this, &ContentView::refresh);
  // A document written again adds a line under the report.
  connect(model_, &Model::outputFileChanged, this, [this] { QTimer::singleShot(0, this, &ContentView::fitWindow); });
  connect(model_, &Model::placementsChanged, this, &ContentView::remakeReport);
  refresh();
}

// The drop area: its frame, the drop target over all of it, and in the
// target what the phase shows.
QWidget* ContentView::makeDropArea() {
  dropArea_ = new DropArea(this, this);
  dropArea_->setObjectName(QStringLiteral("dropArea"));
  auto* areaLayout = new QVBoxLayout(dropArea_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  dropZone_ = new DropZone(model_, [this](bool on) { setHovering(on); }, dropArea_);
  areaLayout->addWidget(dropZone_);
  dropZone_->contentLayout()->setContentsMargins(kInset, kInset, kInset, kInset);
  pages_ = new QStackedWidget(dropZone_->view());
  dropZone_->contentLayout()->addWidget(pages_);

  makeWorkingPage();
  makeFailedPage();
  makeInvitePage();
  pages_->addWidget(workingPage_);
  pages_->addWidget(failedPage_);
  pages_->addWidget(invitePage_);
  return dropArea_;
}

// While a run works: how far it got, what it is doing, and a way to stop it.
void ContentView::makeWorkingPage() {
  workingPage_ = new QWidget(pages_);
  auto* working = centredColumn(workingPage_, 10);
  progress_ = new QProgressBar(workingPage_);
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(360);
  // As wide as the area allows, up to 360.
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  bar->addWidget(progress_, 1000);
  bar->addStretch(1);
  working->addLayout(bar);
  progressMessage_ = new ElidedLabel(QString(), workingPage_);
  progressMessage_->setObjectName(QStringLiteral("progressMessage"));
  progressMessage_->setFont(textFont(TextStyle::Callout));
  progressMessage_->setAlignment(Qt::AlignCenter);
  makeSecondary(progressMessage_);
  working->addWidget(progressMessage_);
  // A long run can be given up; it then saves nothing.
  cancelButton_ = new QPushButton(q(L("Cancel")), workingPage_);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    cancelButton_->setEnabled(false);
    model_->cancel();
  });
  working->addWidget(cancelButton_, 0, Qt::AlignHCenter);
  working->addStretch(1);
  progress_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// After a failed run: why it failed, selectable to be copied, and what to do next.
void ContentView::makeFailedPage() {
  failedPage_ = new QWidget(pages_);
  auto* failed = centredColumn(failedPage_, 8);
  failed->addWidget(symbolLabel(Symbol::WarningTriangle, orange(), 30, failedPage_), 0, Qt::AlignHCenter);
  failureMessage_ = centredLabel(QString(), textFont(TextStyle::Body), failedPage_);
  failureMessage_->setObjectName(QStringLiteral("failureMessage"));
  failureMessage_->setWordWrap(true);
  failureMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failed->addWidget(failureMessage_);
  auto* retry = centredLabel(q(L("Drag another project to try again.")), textFont(TextStyle::Callout), failedPage_);
  makeSecondary(retry);
  failed->addWidget(retry);
  failed->addStretch(1);
}

// Before a run and after one: what can be dropped here; refresh() sets the
// symbol and the heading, which shrink once a report shows.
void ContentView::makeInvitePage() {
  invitePage_ = new QWidget(pages_);
  auto* invite = centredColumn(invitePage_, 8);
  inviteRow_ = new QBoxLayout(QBoxLayout::TopToBottom);
  inviteRow_->setSpacing(8);
  inviteSymbol_ = new QLabel(invitePage_);
  inviteSymbol_->setAlignment(Qt::AlignCenter);
  inviteRow_->addStretch(1);
  inviteRow_->addWidget(inviteSymbol_, 0, Qt::AlignCenter);
  inviteHeading_ = centredLabel(QString(), textFont(TextStyle::Title3), invitePage_);
  inviteHeading_->setObjectName(QStringLiteral("inviteHeading"));
  inviteRow_->addWidget(inviteHeading_, 0, Qt::AlignCenter);
  inviteRow_->addStretch(1);
  invite->addLayout(inviteRow_);
  inviteDescription_ = centredLabel(q(L("Each camera and the reference audio on its own lane.")) + QLatin1Char('\n') +
                                        q(L("From the Final Cut browser, an exported .fcpxml file, or a folder of "
                                            "footage.")),
                                    textFont(TextStyle::Callout), invitePage_);
  makeSecondary(inviteDescription_);
  invite->addWidget(inviteDescription_);
  invite->addStretch(1);
}

// Options: fixed while a run goes on, since the run took them when it
// started. Sending to Final Cut Pro is offered only where it is installed.
QHBoxLayout* ContentView::makeOptions() {
  auto* options = new QHBoxLayout;
  autoSendBox_ = new QCheckBox(q(L("Send to Final Cut Pro automatically")), this);
  autoSendBox_->setObjectName(QStringLiteral("autoSendBox"));
  autoSendBox_->setFont(textFont(TextStyle::Callout));
  autoSendBox_->setChecked(model_->autoSend());
  connect(autoSendBox_, &QCheckBox::toggled, model_, &Model::setAutoSend);
  options->addWidget(autoSendBox_);
  fixDriftBox_ = new QCheckBox(q(L("Correct clock drift")), this);
  fixDriftBox_->setObjectName(QStringLiteral("fixDriftBox"));
  fixDriftBox_->setFont(textFont(TextStyle::Callout));
  fixDriftBox_->setChecked(model_->fixDrift());
  connect(fixDriftBox_, &QCheckBox::toggled, model_, &Model::setFixDrift);
  options->addWidget(fixDriftBox_);
  // Which editors the result is written for, in the order of the enum.
  outputBox_ = new QComboBox(this);
  outputBox_->setObjectName(QStringLiteral("outputBox"));
  outputBox_->setFont(textFont(TextStyle::Callout));
  outputBox_->addItems({q(L("For Final Cut Pro")), q(L("For Shotcut")), q(L("For Kdenlive")),
                        q(L("For Final Cut Pro and Shotcut"))});
  outputBox_->setToolTip(q(L("Final Cut Pro and DaVinci Resolve read FCPXML; Shotcut reads MLT XML; Kdenlive its "
                             "own project. Changing it writes the result on screen again for the editor chosen.")));
  outputBox_->setCurrentIndex(int(model_->output()));
  connect(outputBox_, &QComboBox::currentIndexChanged, model_,
          [this](int index) { model_->setOutput(Model::Output(index)); });
  options->addWidget(outputBox_);
  // Inside Final Cut Pro the result goes back to it, and to nothing else.
  if (inFinalCut_) {
    outputBox_->hide();
    model_->setFinalCutOnly(true);
  }
  options->addStretch(1);
  // A project or a folder of footage: one button, a menu of the two.
  openButton_ = new QPushButton(q(L("Open…")), this);
  openButton_->setObjectName(QStringLiteral("openButton"));
  openButton_->setFont(textFont(TextStyle::Callout));
  auto* openMenu = new QMenu(openButton_);
  QAction* openProject = openMenu->addAction(q(L("FCPXML Project…")), model_, &Model::choose);
  openProject->setShortcut(QKeySequence::Open);
  openProject->setShortcutVisibleInContextMenu(true);
  // The menu's actions reach their keys only while it is open: the view
  // listens for Open itself.
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, [this] {
    if (!model_->running()) model_->choose();
  });
  openMenu->addAction(q(L("Folder of Footage…")), model_, &Model::chooseFolder);
  openButton_->setMenu(openMenu);
  options->addWidget(openButton_);
  return options;
}

QSize ContentView::minimumSizeHint() const {
  // At least 560 × 330, and never less than the content needs: a window
  // built around the view keeps it from being squeezed.
  return QWidget::minimumSizeHint().expandedTo(QSize(560, 330));
}

QSize ContentView::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  hint.setWidth(std::max(600, minimumSizeHint().width()));
  return hint.expandedTo(minimumSizeHint());
}

void ContentView::fitWindow() {
  // A report makes the content taller: the window grows to show it whole
  // (never shrinks, so a size the user chose survives), as far as the
  // screen has room: past that the report scrolls.
  if (inFinalCut_ || !parentWidget() || !window()->isVisible()) return;
  QWidget* w = window();
  if (QLayout* l = w->layout()) l->activate();
  QSize want = w->sizeHint();
  if (const QScreen* screen = w->screen()) {
    const QRect room = screen->availableGeometry();
    const int frame = w->frameGeometry().height() - w->height();  // the title bar
    want.setHeight(std::min(want.height(), std::max(w->minimumSizeHint().height(), room.height() - frame)));
  }
  w->resize(std::max(w->width(), want.width()), std::max(w->height(), want.height()));
}

void ContentView::open(const QString& file) { model_->process(toPath(file)); }

void ContentView::open(const QStringList& files) {
  if (files.isEmpty()) return;
  if (files.size() == 1) return open(files.front());
  drop::DragData named;
  for (const QString& file : files) named.fileUrls << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
  const drop::Choice choice = drop::choose(named);
  switch (choice.kind) {
    case drop::Choice::Kind::File: return open(choice.file);
    case drop::Choice::Kind::Footage: {
      std::vector<std::filesystem::path> paths;
      for (const QString& path : choice.files) paths.push_back(toPath(path));
      return model_->process(paths);
    }
    case drop::Choice::Kind::Refused: return model_->refuse(choice.message);
    case drop::Choice::Kind::Data: return;
  }
}

void ContentView::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  dropArea_->update();
}

void ContentView::refresh() {
  const Model::Phase phase = model_->phase();
  const bool done = phase == Model::Phase::Done;
  dropArea_->setFixedHeight(done ? kDropHeightDone : kDropHeight);
  dropZone_->contentLayout()->setContentsMargins(kInset, done ? 4 : kInset, kInset, done ? 4 : kInset);

  switch (phase) {
    case Model::Phase::Working:
      if (pages_->currentWidget() != workingPage_) cancelButton_->setEnabled(true);
      pages_->setCurrentWidget(workingPage_);
      progress_->setValue(int(std::lround(std::clamp(model_->fraction(), 0.0, 1.0) * 1000)));
      progressMessage_->setText(model_->message());
      break;
    case Model::Phase::Failed:
      pages_->setCurrentWidget(failedPage_);
      failureMessage_->setText(model_->message());
      break;
    case Model::Phase::Idle:
    case Model::Phase::Done: {
      pages_->setCurrentWidget(invitePage_);
      const int size = done ? 24 : 40;
      inviteSymbol_->setPixmap(symbol(Symbol::StackDown, secondaryColor(palette())).pixmap(QSize(size, size), devicePixelRatioF()));
      inviteSymbol_->setFixedSize(size, size);
      // Inside Final Cut Pro a project is what comes; outside, footage too.
      if (inFinalCut_)
        inviteHeading_->setText(done ? q(L("Drag another project")) : q(L("Drag a Final Cut Pro project here")));
      else
        inviteHeading_->setText(done ? q(L("Drag another project or folder"))
                                     : q(L("Drag a Final Cut Pro project or a folder of footage here")));
      inviteHeading_->setFont(textFont(done ? TextStyle::Body : TextStyle::Title3));
      inviteRow_->setDirection(done ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
      inviteDescription_->setVisible(!done);
      break;
    }
  }

  // The report belongs to one result: a new result gets a new report.
  const std::optional<SyncResult>& result = model_->result();
  const bool wantReport = done && result;
  if (resultView_ && (!wantReport || resultView_->result().project != result->project)) {
    delete resultView_;
    resultView_ = nullptr;
    layout_->setStretch(layout_->count() - 1, 1);  // the content back at the top
  }
  if (wantReport && !resultView_) {
    // The report takes the height the window has, so that the list shows
    // as many rows as fit, with no empty band below the controls.
    resultView_ = new ResultView(model_, *result, this);
    layout_->insertWidget(1, resultView_, 1);
    layout_->setStretch(layout_->count() - 1, 0);
    QTimer::singleShot(0, this, &ContentView::fitWindow);
  }

  const bool working = phase == Model::Phase::Working;
  openButton_->setEnabled(!working);
  autoSendBox_->setEnabled(!working);
  fixDriftBox_->setEnabled(!working);
  outputBox_->setEnabled(!working);
  if (!working) finalCut_ = model_->finalCutInstalled();
  autoSendBox_->setVisible(finalCut_);
}

void ContentView::remakeReport() {
  // A clip placed by hand, or put back: the same result with other lanes.
  // The old report goes once the call that placed it has returned.
  if (!resultView_ || !model_->result()) return;
  ResultView* old = resultView_;
  const TimelineClip* selected = model_->lastPlaced() ? model_->lastPlaced() : old->selectedClip();
  old->hide();
  layout_->removeWidget(old);
  old->deleteLater();
  resultView_ = new ResultView(model_, *model_->result(), this);
  layout_->insertWidget(1, resultView_);
  resultView_->selectClip(selected);  // the playhead goes to where it now starts
  resultView_->timeline()->setFocus();
}

void ContentView::keyPressEvent(QKeyEvent* event) {
  // Return presses the report's default button, whichever control has the
  // focus (they leave Return to us).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && resultView_ &&
      resultView_->defaultButton()->isEnabled()) {
    resultView_->defaultButton()->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace corvane::app
