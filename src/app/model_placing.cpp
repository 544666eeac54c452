// The model's side of placing a clip by hand: the engine places it in the
// result and makes its documents again; the model writes them over those it
// saved, and keeps each step for undo.

#include "app/model.h"
#include "app/model_files.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/sync_error.h"

namespace corvane::app {

namespace {

// The result's own copy of `clip`, to change.
TimelineClip* clipOf(const SyncResult& result, const TimelineClip* clip) {
  for (const auto& angle : result.project->angles)
    for (const auto& c : angle->clips)
      if (c.get() == clip) return c.get();
  return nullptr;
}

}  // namespace

QString Model::rewrite() {
  if (!result_ || outputFile_.isEmpty()) return {};
  // Written again where this result saved them, and nowhere else: a file
  // of the same name beside them that it did not write (a later document
  // may have been given the name of its own time) is never replaced.
  std::vector<corvane::Output> outputs;
  for (const QString& file : savedFiles_)
    for (const Document& d : result_->documents)
      if (file.endsWith(extensionOf(d.format))) outputs.push_back({d.format, toPath(file).string()});
  try {
    result_->written.clear();
    const std::vector<std::string> errors = writeDocuments(*result_, outputs, resultInput_);
    return errors.empty() ? QString() : q(errors.front());
  } catch (const SyncError& e) {
    return q(e.description());
  }
}

QString Model::placeByHand(const TimelineClip* clip, double position) {
  if (!result_ || running()) return {};
  TimelineClip* mine = clipOf(*result_, clip);
  if (!mine) return {};
  return changePlacements(
      [&] { placements_.push_back(corvane::placeByHand(*result_, *mine, position)); },
      [&] {
        return L("“%@” placed by hand at %@: the documents are written again.", mine->name,
                 timecodeText(mine->position, result_->project->timecode));
      });
}

QString Model::undoPlacement() {
  if (!result_ || placements_.empty() || running()) return {};
  const HandPlacement last = placements_.back();
  placements_.pop_back();
  return changePlacements([&] { corvane::undoPlacement(*result_, last); },
                          [&] { return L("“%@” is back where the sync left it: the documents are written again.",
                                         last.clip->name); });
}

// A placement made or undone is written to every saved document at once;
// the window then says what happened, or what could not be written.
QString Model::changePlacements(const std::function<void()>& change, const std::function<std::string()>& done) {
  try {
    change();
  } catch (const SyncError& e) {
    placementNews_ = q(e.description());
    emit placementsChanged();
    return placementNews_;
  }
  const QString error = rewrite();
  placementNews_ = error.isEmpty() ? q(done()) : error;
  emit placementsChanged();
  return error;
}

}  // namespace corvane::app
