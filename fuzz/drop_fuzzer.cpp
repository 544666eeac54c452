// The drag-data decision, drop::choose, on any drag. The input is one entry a
// line: "url:TEXT" adds a file URL (kept when local, as the drop target does);
// "TYPE=DATA" a type with its data; a bare "TYPE" a type without data. The
// same entries also go through a real QMimeData and drop::dragDataOf.
//
// Whatever the drag, the choice is the data of the first best-ranked Final
// Cut Pro type that has any; else, with a file, that file when it names a
// project or is a folder dropped alone; else footage, every entry a media
// file or a folder; else a refusal that says something.
#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include "app/drop_target.h"
#include "app/qt_text.h"
#include "footage/footage_folder.h"
#include "fuzz_check.h"

namespace corvane::fuzz {
namespace {

using namespace corvane::app;

void checkChoice(const drop::DragData& drag) {
  const drop::Choice choice = drop::choose(drag);
  QByteArray best;
  std::optional<qint64> bestRank;  // ranks may be negative ("….v1--3")
  for (const QString& type : drag.types) {
    if (!type.startsWith(QLatin1String(drop::fcpPrefix))) continue;
    const qint64 rank = drop::rank(type);
    const QByteArray data = drag.data ? drag.data(type) : QByteArray();
    if (!data.isEmpty() && (!bestRank || rank > *bestRank)) best = data, bestRank = rank;
  }
  if (bestRank) {
    check(choice.kind == drop::Choice::Kind::Data, "Final Cut Pro data was not taken");
    check(choice.data == best, "not the best-ranked Final Cut Pro data");
    return;
  }
  check(choice.kind != drop::Choice::Kind::Data, "data taken from no Final Cut Pro type");
  if (choice.kind == drop::Choice::Kind::File) {
    check(!drag.fileUrls.isEmpty() && choice.file == drag.fileUrls.first().toLocalFile(), "not the first file");
    // "Show.fcpxmld/" and "Show.fcpxmld/." name the bundle itself.
    const QString suffix = QFileInfo(QDir::cleanPath(choice.file)).suffix().toLower();
    const bool folderAlone = drag.fileUrls.size() == 1 && QFileInfo(choice.file).isDir();
    check(folderAlone || suffix == QLatin1String("fcpxml") || suffix == QLatin1String("fcpxmld") ||
              suffix == QLatin1String("xml"),
          "a file taken that is not a project or a folder");
    return;
  }
  if (choice.kind == drop::Choice::Kind::Footage) {
    check(drag.fileUrls.size() >= 2 && choice.files.size() == drag.fileUrls.size(), "footage of fewer than two");
    for (const QString& file : choice.files)
      check(QFileInfo(file).isDir() || hasMediaExtension(toPath(file)), "footage that is neither media nor a folder");
    return;
  }
  check(!choice.message.isEmpty(), "a refusal without a message");
}

}  // namespace
}  // namespace corvane::fuzz

// AddressSanitizer keeps the stack of every allocation, found by following
// frame pointers. Debian builds Qt without them, so a walk through Qt's
// frames reads whatever the registers held: each such stack is new, and the
// store of stacks, never emptied, grew with every input (past 512 MB within
// ten minutes). The unwinder that reads the unwind tables gives true stacks,
// a bounded number of them, at a tenth of the speed.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace corvane::app;
  const QByteArray input(reinterpret_cast<const char*>(bytes), qsizetype(size));
  drop::DragData drag;
  auto data = std::make_shared<QHash<QString, QByteArray>>();
  QMimeData mime;
  for (const QByteArray& line : input.split('\n')) {
    if (line.startsWith("url:")) {
      const QUrl url(QString::fromUtf8(line.mid(4)));
      if (url.isLocalFile()) drag.fileUrls << url;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    const QString type = QString::fromUtf8(equals < 0 ? line : line.left(equals));
    if (drag.types.contains(type)) continue;
    drag.types << type;
    if (equals >= 0) data->insert(type, line.mid(equals + 1));
    mime.setData(type, equals < 0 ? QByteArray() : line.mid(equals + 1));
  }
  drag.data = [data](const QString& type) { return data->value(type); };
  corvane::fuzz::checkChoice(drag);

  (void)drop::offered(mime);
  corvane::fuzz::checkChoice(drop::dragDataOf(mime));
  return 0;
}
