#include "app/result_view.h"

#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "app/appearance.h"
#include "app/clip_tools.h"
#include "app/listener.h"
#include "app/model.h"
#include "app/qt_text.h"
#include "app/timeline_view.h"
#include "base/l10n.h"
#include "sync/sync_result.h"

namespace corvane::app {

namespace {

// The report's list asks to be as tall as its rows, between these bounds,
// so that the window first opened for thirty lanes still fits a laptop's
// screen; it takes whatever height the window has beyond that (a window
// made taller or maximised shows more rows), and scrolls past it.
constexpr int kReportMin = 80;
constexpr int kReportMax = 150;

class ReportScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    QSize hint = QScrollArea::sizeHint();
    if (widget()) hint.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
    hint.setHeight(std::clamp(hint.height(), kReportMin, kReportMax));
    return hint;
  }
};

// Names of clips, lanes and files come from the document: shown as they
// are, never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* calloutLabel(const QString& text, QWidget* parent, QFont::Weight weight = QFont::Normal) {
  auto* label = plainLabel(text, parent);
  label->setFont(textFont(TextStyle::Callout, weight));
  return label;
}

// A row's inner margin, which the selection's highlight fills.
constexpr int kRowInset = 4;

// A clip's line: whether it was placed, its name, and how far it moved or
// why it did not; the name gives way first when the line is short.
void fillClipRow(ClipRow* row, const SyncResult& result) {
  const Timecode& timecode = result.project->timecode;
  const TimelineClip& clip = *row->clip();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kRowInset, 1, kRowInset, 1);
  line->setSpacing(6);
  QLabel* mark = symbolLabel(clip.synced ? Symbol::Check : Symbol::Cross, clip.synced ? green() : red(), 14, row);
  mark->setObjectName(clip.synced ? QStringLiteral("check") : QStringLiteral("cross"));
  line->addWidget(mark);
  // The name keeps the room it needs; the detail takes what is left and
  // gives way first (its width hint ignored, it can shrink to nothing), so
  // that a long reason never cuts the name of the clip it is about.
  auto* name = new ElidedLabel(q(clip.name), row);
  name->setObjectName(QStringLiteral("clipName"));
  name->setFont(textFont(TextStyle::Callout));
  // A long status (a reason, a refusal) elides before a short name does.
  name->setMinimumWidth(std::min(name->sizeHint().width(), 160));
  line->addWidget(name, 1);
  // How sure the place is, in words, so that it reads without colour.
  if (clip.synced && !clip.isReference && !clip.placedByHand) {
    // The word in the badge; why it is medium, when it is, on hover.
    auto* confidence = new QLabel(q(confidenceText(clip, false)), row);
    confidence->setObjectName(QStringLiteral("confidence"));
    if (confidenceReasonText(clip)) confidence->setToolTip(q(confidenceText(clip)));
    confidence->setTextFormat(Qt::PlainText);
    confidence->setFont(textFont(TextStyle::Callout));
    makeSecondary(confidence);
    // A badge: outlined, so that it reads apart from the shift beside it.
    confidence->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 4px; "
                                             "padding: 0px 4px; }"));
    line->addWidget(confidence, 0);
  }
  // A clip left where it was also says where it matched best, and why
  // that place was not taken; the whole line shows on hover when elided.
  QString detail = ResultView::detail(clip, result.documents);
  // Why it is of medium confidence, beside the badge that says so.
  if (const std::optional<std::string> why = confidenceReasonText(clip))
    detail += QStringLiteral(" \u2014 ") + q(*why);
  if (const std::optional<std::string> refusal = refusalText(clip, timecode))
    detail += QStringLiteral(" \u2014 ") + q(*refusal);
  auto* status = new ElidedLabel(detail, row);
  status->setObjectName(QStringLiteral("detail"));
  status->setFont(textFont(TextStyle::Callout));
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  makeSecondary(status);
  line->addWidget(status, 1);
  // Hovering anywhere on the line shows it whole: the clip, then what
  // became of it.
  row->setToolTip(q(clip.name) + QLatin1Char('\n') + detail);
}

// A warning of the run, wrapped to the list's width under an info mark.
QWidget* warningRow(const QString& warning, const QPalette& palette, QWidget* list) {
  auto* row = new QWidget(list);
  row->setObjectName(QStringLiteral("warning"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kRowInset, 0, kRowInset, 0);
  line->setSpacing(6);
  auto* icon = symbolLabel(Symbol::Info, secondaryColor(palette), 14, row);
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* text = calloutLabel(warning, row);
  text->setWordWrap(true);
  text->setMinimumWidth(60);  // wraps to the list's width instead of widening it
  makeSecondary(text);
  line->addWidget(text, 1);
  return row;
}

}  // namespace

QString ResultView::detail(const TimelineClip& clip, const std::vector<Document>& documents) {
  return q(statusText(clip, StatusWords::list, documents));
}

QString ResultView::summary(const SyncResult& result) {
  const auto failed = result.failed();
  if (const int byHand = result.placedByHandCount())
    return q(Ln("%ld clip synced, %ld placed by hand, %ld to align by hand",
                "%ld clips synced, %ld placed by hand, %ld to align by hand", result.syncedCount(),
                result.syncedCount(), int64_t(byHand), failed.size()));
  if (failed.empty())
    return q(Ln("%ld clip synced to “%@”", "%ld clips synced to “%@”", result.syncedCount(), result.syncedCount(),
                result.reference ? result.reference->name : std::string()));
  return q(Ln("%ld clip synced, %ld to align by hand", "%ld clips synced, %ld to align by hand", result.syncedCount(),
              result.syncedCount(), failed.size()));
}

QString ResultView::heading(const Angle& angle, const SyncResult& result) {
  if (&angle != result.reference) return q(angle.name);
  return q(angle.name) + QStringLiteral("  — ") + q(L("reference"));
}

ResultView::ResultView(Model* model, SyncResult result, QWidget* parent)
    : QWidget(parent), model_(model), result_(std::move(result)), finalCut_(model->finalCutInstalled()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addLayout(makeHeader());

  // The shoot at a glance.
  timeline_ = new TimelineView(result_, this);
  connect(timeline_, &TimelineView::clipClicked, this, &ResultView::selectClip);
  layout->addWidget(timeline_);
  listener_ = new Listener(this);
  tools_ = new ClipTools(result_.project->timecode, listener_->available(), this);
  layout->addWidget(tools_);
  connectTools();

  layout->addWidget(makeReport(), 1);
  // Where the documents went, each with a way to copy its path that needs
  // no file manager; then what the last action on them has to say.
  saved_ = new QWidget(this);
  saved_->setObjectName(QStringLiteral("savedList"));
  // Every line shown whole: the list above gives way.
  saved_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* savedRows = new QVBoxLayout(saved_);
  savedRows->setContentsMargins(0, 0, 0, 0);
  savedRows->setSpacing(2);
  layout->addWidget(saved_);
  notice_ = calloutLabel(QString(), this);
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setWordWrap(true);
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(notice_);
  layout->addLayout(makeActions());
  connect(model_, &Model::noticeChanged, this, &ResultView::refresh);

  connect(model_, &Model::sentChanged, this, &ResultView::refresh);
  connect(model_, &Model::outputFileChanged, this, &ResultView::refresh);
  refresh();
}

// Header: the outcome at a glance.
QHBoxLayout* ResultView::makeHeader() {
  auto* header = new QHBoxLayout;
  const bool allPlaced = result_.failed().empty() && result_.placedByHandCount() == 0;
  header->addWidget(symbolLabel(allPlaced ? Symbol::CheckCircle : Symbol::ExclamationCircle,
                                allPlaced ? green() : orange(), 16, this));
  auto* summaryLabel = plainLabel(summary(result_), this);
  summaryLabel->setObjectName(QStringLiteral("summary"));
  summaryLabel->setFont(textFont(TextStyle::Headline));
  header->addWidget(summaryLabel);
  header->addStretch(1);
  // With many lanes the clips left to align by hand are hard to find: one
  // control (and the usual key for "find next") goes to each in turn.
  next_ = new QPushButton(q(L("Next to Align by Hand")), this);
  next_->setObjectName(QStringLiteral("nextToAlignButton"));
  next_->setFont(textFont(TextStyle::Callout));
  next_->setShortcut(QKeySequence::FindNext);
  next_->setToolTip(q(L("Select the next clip to align by hand, in the list and the timeline (%@)",
                        u8(next_->shortcut().toString(QKeySequence::NativeText)))));
  next_->setVisible(!allPlaced);
  connect(next_, &QPushButton::clicked, this, &ResultView::selectNextToAlign);
  header->addWidget(next_);
  return header;
}

// Every angle with its clips, then the warnings.
QScrollArea* ResultView::makeReport() {
  auto* scroll = new ReportScrollArea(this);
  list_ = scroll;
  scroll->setObjectName(QStringLiteral("report"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(kReportMin);
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  // Lanes in the timeline's order, highest on top as Final Cut Pro stacks
  // them, so that a row and its bar are found in the same place.
  std::vector<const Angle*> angles;
  for (const TimelineView::Lane& lane : TimelineView::lanesOf(result_)) angles.push_back(lane.angle);
  for (const Angle* angle : angles) addAngle(*angle, list, rows);
  for (const Angle* angle : angles)
    for (const auto& clip : angle->clips) listed_.push_back(clip.get());
  for (const std::string& warning : result_.warnings) {
    rows->addSpacing(4);
    rows->addWidget(warningRow(q(warning), palette(), list));
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

// An angle's heading, then a selectable row for each of its clips.
void ResultView::addAngle(const Angle& angle, QWidget* list, QVBoxLayout* rows) {
  rows->addSpacing(4);
  auto* title = calloutLabel(heading(angle, result_), list, QFont::DemiBold);
  title->setObjectName(QStringLiteral("angleHeading"));
  title->setIndent(kRowInset);
  rows->addWidget(title);
  for (const auto& clip : angle.clips) {
    auto* row = new ClipRow(clip.get(), list);
    row->setObjectName(QStringLiteral("clipRow"));
    rows_[clip.get()] = row;
    connect(row, &ClipRow::clicked, this, &ResultView::selectClip);
    fillClipRow(row, result_);
    rows->addWidget(row);
  }
}

// Actions on the saved file.
QHBoxLayout* ResultView::makeActions() {
  auto* actions = new QHBoxLayout;
  send_ = new QPushButton(this);
  send_->setObjectName(QStringLiteral("sendButton"));
  connect(send_, &QPushButton::clicked, model_, &Model::sendToFinalCut);
  actions->addWidget(send_);
  // Corvane opens .fcpxml documents itself: the desktop's chooser picks
  // another application (an editor that imports FCPXML).
  openWith_ = new QPushButton(q(L("Open With…")), this);
  openWith_->setObjectName(QStringLiteral("openWithButton"));
  connect(openWith_, &QPushButton::clicked, model_, &Model::openWithChooser);
  actions->addWidget(openWith_);
  defaultButton()->setDefault(true);  // drawn as the default; ContentView sends it Return
  // Each system's own words for its file manager.
#if defined(__APPLE__)
  reveal_ = new QPushButton(q(L("Show in Finder")), this);
#else
  reveal_ = new QPushButton(q(L("Show in Folder")), this);
#endif
  reveal_->setObjectName(QStringLiteral("revealButton"));
  connect(reveal_, &QPushButton::clicked, model_, &Model::revealOutput);
  // A button that could only say it failed is not offered.
  if (!model_->canReveal()) reveal_->hide();
  actions->addWidget(reveal_);
  handle_ = new DragHandle(this);
  handle_->setObjectName(QStringLiteral("dragHandle"));
  actions->addWidget(handle_);
  actions->addStretch(1);
  sentLabel_ = calloutLabel(q(L("Sent to Final Cut Pro")), this);
  sentLabel_->setObjectName(QStringLiteral("sentLabel"));
  makeSecondary(sentLabel_);
  actions->addWidget(sentLabel_);
  return actions;
}

void ResultView::selectClip(const TimelineClip* clip) {
  if (ClipRow* old = rowOf(selected_)) old->setSelected(false);
  selected_ = rowOf(clip) ? clip : nullptr;
  timeline_->select(selected_);
  if (ClipRow* row = rowOf(selected_)) {
    row->setSelected(true);
    list_->ensureWidgetVisible(row, 0, 8);
  }
  tools_->setClip(selected_, model_->canUndoPlacement());
  // Listening starts where the clip does, unless the playhead is on it.
  if (selected_ && !listener_->playing()) {
    const std::optional<double> at = timeline_->playhead();
    if (!at || *at < selected_->position || *at >= selected_->position + selected_->duration)
      timeline_->setPlayhead(selected_->position);
  }
}

void ResultView::selectNextToAlign() {
  const size_t count = listed_.size();
  const size_t at = size_t(std::find(listed_.begin(), listed_.end(), selected_) - listed_.begin());
  // From the line after the selected one (the first when none is), round.
  for (size_t step = 1; step <= count; ++step) {
    const TimelineClip* clip = listed_[(at == count ? step - 1 : at + step) % count];
    if (!clip->synced) return selectClip(clip);
  }
}

ClipRow* ResultView::rowOf(const TimelineClip* clip) const {
  auto it = rows_.find(clip);
  return it == rows_.end() ? nullptr : it->second;
}

ClipRow::ClipRow(const TimelineClip* clip, QWidget* parent) : QWidget(parent), clip_(clip) {}

void ClipRow::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void ClipRow::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(accentColor(palette()), 0.2));
  p.drawRoundedRect(QRectF(rect()), 4, 4);
}

void ClipRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  emit clicked(clip_);
}

void ResultView::refresh() {
  send_->setText(model_->sent() ? q(L("Send to Final Cut Pro again")) : q(L("Send to Final Cut Pro")));
  handle_->setFile(model_->outputFile());
  // A result saved for Shotcut or Kdenlive alone has nothing for Final Cut Pro.
  const bool finalCut = finalCut_ && model_->outputFile().endsWith(QLatin1String(".fcpxml"));
  send_->setVisible(finalCut);
  openWith_->setVisible(!finalCut);
  handle_->setVisible(finalCut && !model_->outputFile().isEmpty());
  sentLabel_->setVisible(finalCut && model_->sent());
  notice_->setText(model_->notice());
  notice_->setVisible(!model_->notice().isEmpty());
  refreshSaved();
}

// One line a document: its name, the folder it is in, and "Copy Path".
void ResultView::refreshSaved() {
  const QStringList files = model_->savedFiles();
  if (files == shownFiles_) return;
  shownFiles_ = files;
  auto* rows = static_cast<QVBoxLayout*>(saved_->layout());
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QLayout* line = item->layout())
      while (QLayoutItem* part = line->takeAt(0)) {
        delete part->widget();
        delete part;
      }
    delete item->widget();
    delete item;
  }
  for (const QString& file : files) {
    const QFileInfo info(file);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* where = calloutLabel(q(L("Saved “%@” in %@", u8(info.fileName()),
                                   u8(QDir::toNativeSeparators(info.absolutePath())))),
                               saved_);
    where->setObjectName(QStringLiteral("savedFile"));
    where->setToolTip(QDir::toNativeSeparators(file));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wrapped to the window's width rather than widening it, the folder
    // on a line of its own when it must.
    where->setWordWrap(true);
    where->setMinimumWidth(60);
    line->addWidget(where, 1);
    auto* copy = new QPushButton(q(L("Copy Path")), saved_);
    copy->setObjectName(QStringLiteral("copyPathButton"));
    copy->setFont(textFont(TextStyle::Callout));
    copy->setToolTip(q(L("Put the file's full path on the clipboard")));
    connect(copy, &QPushButton::clicked, model_, [model = model_, file] { model->copyPath(file); });
    line->addWidget(copy, 0);
    rows->addLayout(line);
  }
  saved_->setVisible(!files.isEmpty());
}

DragHandle::DragHandle(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 3, 8, 3);
  layout->setSpacing(4);
  const QFont callout = textFont(TextStyle::Callout);
  layout->addWidget(symbolLabel(Symbol::HandDraw, palette().color(QPalette::WindowText), QFontMetrics(callout).height(), this));
  auto* text = calloutLabel(q(L("Drag into Final Cut")), this);
  layout->addWidget(text);
  setToolTip(q(L("Drag this button onto a Final Cut Pro event to import the multicam project.")));
  setCursor(Qt::OpenHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DragHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(secondaryColor(palette()), 0.15));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = true;
  pressedAt_ = event->position().toPoint();
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
    return QWidget::mouseMoveEvent(event);
  pressed_ = false;
  // The saved file itself, as a file drag; nothing when it cannot be offered.
  auto* mime = new QMimeData;
  if (QFileInfo(file_).isFile()) mime->setUrls({QUrl::fromLocalFile(file_)});
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(grab());
  drag->setHotSpot(pressedAt_);
  drag->exec(Qt::CopyAction);
}

}  // namespace corvane::app

namespace corvane::app {

// Listening and placing by hand: the tools under the timeline, the
// timeline's drags and keys, and Space.
void ResultView::connectTools() {
  timeline_->setDraggable(&ClipTools::placeable);
  connect(tools_, &ClipTools::listenPressed, this, &ResultView::toggleListening);
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(space, &QShortcut::activated, this, [this] {
    // Space still presses the button or opens the menu that has the focus.
    QWidget* focus = QApplication::focusWidget();
    if (auto* button = qobject_cast<QAbstractButton*>(focus)) return button->animateClick();
    if (auto* menu = qobject_cast<QComboBox*>(focus)) return menu->showPopup();
    toggleListening();
  });
  connect(listener_, &Listener::positionChanged, timeline_, [this](double at) { timeline_->setPlayhead(at); });
  connect(listener_, &Listener::stopped, tools_, [this] { tools_->setPlaying(false); });
  connect(timeline_, &TimelineView::playheadMoved, this, [this] {
    if (listener_->playing()) toggleListening();
  });
  connect(tools_, &ClipTools::placeAt, this, &ResultView::place);
  connect(timeline_, &TimelineView::clipDragged, this, &ResultView::place);
  connect(timeline_, &TimelineView::clipNudged, this, [this](const TimelineClip* clip, int frames, int ms) {
    place(clip, clip->position + frames * result_.project->frameDuration.seconds() + ms / 1000.0);
  });
  // A placement, or its undo, changes the lanes: the window makes a new
  // report, which says what came of it.
  connect(tools_, &ClipTools::undoPressed, this, [this] {
    listener_->stop();
    model_->undoPlacement();
  });
  if (model_->result() && model_->result()->project == result_.project && !model_->placementNews().isEmpty())
    tools_->say(model_->placementNews());
}

void ResultView::place(const TimelineClip* clip, double seconds) {
  listener_->stop();
  model_->placeByHand(clip, seconds);
}

void ResultView::toggleListening() {
  if (listener_->playing()) {
    listener_->stop();
    return;
  }
  if (!selected_ || selected_->isReference || !listener_->available()) return;
  const double from = timeline_->playhead().value_or(selected_->position);
  const QString error = listener_->play(result_, *selected_, from,
                                        tools_->alternateBox()->isChecked() ? Ears::alternating : Ears::apart);
  if (!error.isEmpty()) {
    tools_->say(error);
    return;
  }
  tools_->setPlaying(true);
}

}  // namespace corvane::app
