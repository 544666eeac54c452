/*
 * Builds a row of controls for one selected clip and turns clicks into signals, leaving playback,
 * placement and undo to whoever receives them. Each change of selection passes through setClip(),
 * which refreshes the buttons, hint and match list together. The clip is held as a bare pointer
 * that later clicks read, so it must stay alive until setClip() replaces it.
 */
#include "app/clip_tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/appearance.h"
#include "app/qt_text.h"
#include "base/l10n.h"

namespace corvane::app {

// A synced clip is refused unless it was placed by hand: synced and placedByHand both true gives
// true, so a manual placement can be changed again.
bool ClipTools::placeable(const TimelineClip& clip) {
  return !clip.isReference && clip.inDocuments && (!clip.synced || clip.placedByHand);
}

// Keeps the order of clip.candidates, because the place button uses the menu's index to look up
// the seconds. One candidate reads "its best match"; with two, both read "its match at".
QStringList ClipTools::candidateNames(const TimelineClip& clip, const Timecode& timecode) {
  QStringList names;
  for (size_t i = 0; i < clip.candidates.size(); ++i) {
    const std::string at = timecodeText(clip.candidates[i], timecode);
    names << q(i == 0 && clip.candidates.size() == 1 ? L("its best match, %@", at) : L("its match at %@", at));
  }
  return names;
}

ClipTools::ClipTools(const Timecode& timecode, bool canListen, QWidget* parent)
    : QWidget(parent), timecode_(timecode), canListen_(canListen) {
  setObjectName(QStringLiteral("clipTools"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  column->addLayout(line);

  listen_ = new QPushButton(q(L("Listen")), this);
  listen_->setObjectName(QStringLiteral("listen"));
  listen_->setToolTip(q(L("Plays the clip against the reference from the playhead (Space)")));
  connect(listen_, &QPushButton::clicked, this, &ClipTools::listenPressed);
  line->addWidget(listen_);
  alternate_ = new QCheckBox(q(L("Take turns each second")), this);
  alternate_->setObjectName(QStringLiteral("alternate"));
  line->addWidget(alternate_);
  ears_ = new QLabel(this);
  ears_->setObjectName(QStringLiteral("ears"));
  ears_->setTextFormat(Qt::PlainText);
  ears_->setFont(textFont(TextStyle::Callout));
  makeSecondary(ears_);
  // Runs setClip() again on the same clip to reword the hint; the undo button's own state supplies
  // canUndo, which is not stored elsewhere.
  connect(alternate_, &QCheckBox::toggled, this, [this] { setClip(clip_, undo_->isEnabled()); });
  line->addWidget(ears_);
  line->addStretch(1);

  candidates_ = new QComboBox(this);
  candidates_->setObjectName(QStringLiteral("candidates"));
  candidates_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  line->addWidget(candidates_);
  place_ = new QPushButton(q(L("Place there")), this);
  place_->setObjectName(QStringLiteral("place"));
  place_->setToolTip(q(L("Places the clip by hand at its match; or drag its bar, ← → by a frame, Alt+← → by a millisecond")));
  connect(place_, &QPushButton::clicked, this, [this] {
    const int i = candidates_->currentIndex();
    // The index is -1 when the list is empty, so it is checked before the cast to size_t.
    if (clip_ && i >= 0 && size_t(i) < clip_->candidates.size()) emit placeAt(clip_, clip_->candidates[size_t(i)]);
  });
  line->addWidget(place_);
  undo_ = new QPushButton(q(L("Undo")), this);
  undo_->setObjectName(QStringLiteral("undo"));
  undo_->setShortcut(QKeySequence::Undo);
  undo_->setToolTip(q(L("Takes the last placement by hand back, and writes the documents again")));
  connect(undo_, &QPushButton::clicked, this, &ClipTools::undoPressed);
  line->addWidget(undo_);

  news_ = new QLabel(this);
  news_->setObjectName(QStringLiteral("news"));
  news_->setTextFormat(Qt::PlainText);
  news_->setWordWrap(true);
  news_->setFont(textFont(TextStyle::Callout));
  news_->hide();
  column->addWidget(news_);
  // Must come last, since setClip() touches nearly all the widgets created above.
  setClip(nullptr, false);
}

void ClipTools::setClip(const TimelineClip* clip, bool canUndo) {
  clip_ = clip;
  const bool listenable = clip && !clip->isReference;
  listen_->setEnabled(canListen_ && listenable);
  alternate_->setEnabled(canListen_ && listenable);
  if (!canListen_)
    ears_->setText(q(L("No sound device: listening is off")));
  else if (!listenable)
    ears_->setText(q(L("Choose a clip to listen to it against the reference")));
  else
    ears_->setText(alternate_->isChecked() ? q(L("the clip, then the reference, a second each"))
                                           : q(L("the clip left, the reference right")));

  const bool canPlace = clip && placeable(*clip);
  // addItems() appends, so the previous clip's matches have to go first.
  candidates_->clear();
  if (canPlace) candidates_->addItems(candidateNames(*clip, timecode_));
  // A placeable clip without matches leaves the list empty, and both controls hide because there
  // is no position to send.
  candidates_->setVisible(canPlace && candidates_->count() > 0);
  place_->setVisible(canPlace && candidates_->count() > 0);
  undo_->setEnabled(canUndo);
}

// Changes only the label; a click emits listenPressed() either way, so the receiver decides
// between starting and stopping.
void ClipTools::setPlaying(bool playing) { listen_->setText(playing ? q(L("Stop")) : q(L("Listen"))); }

void ClipTools::say(const QString& text) {
  news_->setText(text);
  news_->setVisible(!text.isEmpty());
}

}  // namespace corvane::app
