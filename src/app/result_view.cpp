#include "app/result_view.h"

#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/appearance.h"
#include "app/model.h"
#include "app/qt_text.h"
#include "app/timeline_view.h"
#include "base/l10n.h"
#include "sync/sync_result.h"

namespace corvane::app {

namespace {

// The list part of the report: as tall as its rows, within 110 to 260 pixels;
// longer lists scroll.
// The report's list: as tall as its rows, between these bounds, so that a
// window of thirty lanes still fits a laptop's screen; beyond, it scrolls.
constexpr int kReportMin = 80;
constexpr int kReportMax = 180;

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
  auto* name = new ElidedLabel(q(clip.name), row);
  name->setObjectName(QStringLiteral("clipName"));
  name->setFont(textFont(TextStyle::Callout));
  // A long status (a reason, a refusal) elides before a short name does.
  name->setMinimumWidth(std::min(name->sizeHint().width(), 160));
  line->addWidget(name, 1);
  // How sure the place is, in words, so that it reads without colour.
  if (clip.synced && !clip.isReference) {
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
  status->setToolTip(detail);
  status->setObjectName(QStringLiteral("detail"));
  status->setFont(textFont(TextStyle::Callout));
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  makeSecondary(status);
  line->addWidget(status, 0);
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

  layout->addWidget(makeReport());
  layout->addLayout(makeActions());

  connect(model_, &Model::sentChanged, this, &ResultView::refresh);
  connect(model_, &Model::outputFileChanged, this, &ResultView::refresh);
  refresh();
}

// Header: the outcome at a glance.
QHBoxLayout* ResultView::makeHeader() {
  auto* header = new QHBoxLayout;
  const bool allPlaced = result_.failed().empty();
  header->addWidget(symbolLabel(allPlaced ? Symbol::CheckCircle : Symbol::ExclamationCircle,
                                allPlaced ? green() : orange(), 16, this));
  auto* summaryLabel = plainLabel(summary(result_), this);
  summaryLabel->setObjectName(QStringLiteral("summary"));
  summaryLabel->setFont(textFont(TextStyle::Headline));
  header->addWidget(summaryLabel);
  header->addStretch(1);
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
  scroll->setMaximumHeight(kReportMax);
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  for (const auto& angle : result_.project->angles) addAngle(*angle, list, rows);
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
