/*
 * Turns a drag, or a list of files named together, into one decision and carries it out. The
 * functions in `drop` do the deciding without any widget, so `ContentView::open` can use `choose`
 * too. `DropTarget` feeds them from Qt's drag events: on entry only the type names are checked, on
 * the drop `performDrop` reads the content and calls the one callback that fits. `DropZone` ties
 * those callbacks to the model and passes hover changes to its owner.
 */
#include "app/drop_target.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QVBoxLayout>

#include "app/model.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/numeric.h"
#include "sync/entry.h"

namespace corvane::app {

namespace drop {

namespace {

// The file-URL type of a drag: what the file manager puts there.
const QString kUriList = QStringLiteral("text/uri-list");

// "Show.fcpxmld/" → "Show.fcpxmld".
QString lastPathComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

}  // namespace

// Built once, on the first call: the URL list, the bare prefix, and the prefix with ".v1-5" to
// ".v1-20".
const QStringList& registeredTypes() {
  static const QStringList types = [] {
    QStringList list{kUriList, QString::fromLatin1(fcpPrefix)};
    for (int version = 5; version <= 20; ++version)
      list << QString::fromLatin1(fcpPrefix) + QStringLiteral(".v1-") + QString::number(version);
    return list;
  }();
  return types;
}

// Higher is preferred. The bare prefix gets 1000, which puts it before the registered versions; a
// type ending in "v1-13" gets 13, and one whose ending is no number gets 0.
qint64 rank(const QString& type) {
  if (type == QLatin1String(fcpPrefix)) return 1000;
  const QString piece = type.split(QStringLiteral("v1-")).last();
  return parseInteger(u8(piece)).value_or(0);
}

DragData dragDataOf(const QMimeData& mime) {
  DragData dragData;
  dragData.types = mime.formats();
  // Reads lazily, and holds `mime` by reference: the result must not be used after `mime` is gone.
  dragData.data = [&mime](const QString& type) { return mime.data(type); };
  for (const QUrl& url : mime.urls())
    if (url.isLocalFile()) dragData.fileUrls << url;
  return dragData;
}

// Matches whole type names, whereas `choose` accepts whatever starts with the prefix.
bool offered(const QMimeData& mime) {
  for (const QString& type : mime.formats())
    if (registeredTypes().contains(type)) return true;
  return false;
}

// Final Cut Pro data wins over files, and files over a refusal.
Choice choose(const DragData& dragData) {
  // Each type ranked once, before sorting: a drag may offer thousands.
  std::vector<std::pair<qint64, QString>> fcpTypes;
  for (const QString& type : dragData.types)
    if (type.startsWith(QLatin1String(fcpPrefix))) fcpTypes.emplace_back(rank(type), type);
  // Stable: types of equal rank keep the drag's order.
  std::stable_sort(fcpTypes.begin(), fcpTypes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A type that yields no bytes is passed over for the next in rank; if all are empty, the files
  // decide. `data` is unset when the caller has only file names.
  for (const auto& [typeRank, type] : fcpTypes) {
    QByteArray data = dragData.data ? dragData.data(type) : QByteArray();
    if (!data.isEmpty()) return {Choice::Kind::Data, data, {}, {}, {}};
  }

  if (!dragData.fileUrls.isEmpty()) {
    QStringList paths;
    for (const QUrl& url : dragData.fileUrls) paths << url.toLocalFile();
    const QString first = paths.first();
    // Only the first path is tested for a project. The trailing slash has to go first, or a bundle
    // folder would show no extension.
    const QString extension = QFileInfo(lastPathComponent(first)).suffix().toLower();
    if (extension == QLatin1String("fcpxml") || extension == QLatin1String("fcpxmld") || extension == QLatin1String("xml"))
      return {Choice::Kind::File, {}, first, {}, {}};
    // A Final Cut Pro library is a folder too, but no footage.
    auto isFolder = [](const QString& path) {
      return QFileInfo(path).isDir() && QFileInfo(lastPathComponent(path)).suffix().toLower() != QLatin1String("fcpbundle");
    };
    // One folder travels as a single path; several go on as footage.
    if (paths.size() == 1 && isFolder(first)) return {Choice::Kind::File, {}, first, {}, {}};
    // One unsuitable path refuses the whole drag, and the message names the first such path.
    for (const QString& path : paths)
      if (!isFolder(path) && !isMediaFile(toPath(path)))
        return {Choice::Kind::Refused, {}, {}, {},
                q(L("“%@” isn't a project or footage. Drag the project from the Final Cut Pro browser, an .fcpxml "
                    "file, or a folder of footage.",
                    u8(lastPathComponent(path))))};
    // A single path that gets this far can only be a media file.
    if (paths.size() == 1)
      return {Choice::Kind::Refused, {}, {}, {},
              q(L("“%@” is one clip, with nothing to sync it to. Drag the shoot's folder, or all its clips at once.",
                  u8(lastPathComponent(first))))};
    return {Choice::Kind::Footage, {}, {}, paths, {}};
  }

  // Reached, for example, by a drag holding only web links: its URL list passes `offered`, but no
  // local file comes of it.
  return {Choice::Kind::Refused, {}, {}, {},
          q(L("Unrecognized content (%@).", u8(dragData.types.join(QStringLiteral(", ")))))};
}

}  // namespace drop

DropTarget::DropTarget(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

// True means the content was of a usable kind, even if no callback is set; it says nothing of how
// the processing went.
bool DropTarget::performDrop(const QMimeData& mime) {
  const drop::Choice choice = drop::choose(drop::dragDataOf(mime));
  switch (choice.kind) {
    case drop::Choice::Kind::Data:
      if (onData) onData(choice.data);
      return true;
    case drop::Choice::Kind::File:
      if (onFile) onFile(choice.file);
      return true;
    case drop::Choice::Kind::Footage:
      if (onFootage) onFootage(choice.files);
      return true;
    case drop::Choice::Kind::Refused:
      if (onError) onError(choice.message);
      return false;
  }
  return false;
}

void DropTarget::dragEnterEvent(QDragEnterEvent* event) {
  // Only what the drag carries decides; its content is looked at on the drop.
  if (!event->mimeData() || !drop::offered(*event->mimeData())) {
    event->ignore();
    return;
  }
  if (onHover) onHover(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// No second check is needed, since Qt sends moves only after an accepted entry.
void DropTarget::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropTarget::dragLeaveEvent(QDragLeaveEvent* event) {
  if (onHover) onHover(false);
  event->accept();
}

// Qt sends no leave event after a drop, so the hover state has to be cleared here as well.
void DropTarget::dropEvent(QDropEvent* event) {
  const bool taken = event->mimeData() && performDrop(*event->mimeData());
  if (taken) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
  // The drag is over, dropped or not: the highlight goes.
  if (onHover) onHover(false);
}

// The callbacks keep the bare `model` pointer, so the model must live as long as drops can arrive.
// `content_` is laid out inside `view_`, which keeps whatever the owner adds within the drop
// target.
DropZone::DropZone(Model* model, std::function<void(bool)> setHovering, QWidget* parent)
    : QWidget(parent), view_(new DropTarget(this)), content_(new QVBoxLayout(view_)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  content_->setContentsMargins(0, 0, 0, 0);

  // Dragged from Final Cut Pro: no folder comes with the data.
  view_->onData = [model](const QByteArray& data) { model->process(data, std::nullopt); };
  view_->onFile = [model](const QString& path) { model->process(toPath(path)); };
  view_->onFootage = [model](const QStringList& paths) {
    std::vector<std::filesystem::path> files;
    for (const QString& path : paths) files.push_back(toPath(path));
    model->process(files);
  };
  view_->onError = [model](const QString& message) { model->refuse(message); };
  view_->onHover = std::move(setHovering);
}

}  // namespace corvane::app
