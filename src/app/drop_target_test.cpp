/*
 * Checks the drop target at three levels. Tables of rows drive rank() and choose() on hand-made
 * DragData, with no widget involved. Then performDrop() is called on a bare DropTarget with real
 * QMimeData, and its callbacks are recorded. Last, drag events are sent to the target inside a
 * ContentView, to follow the hover flag and the refusal as far as the model. Two helpers build the
 * input from the same "type=data" notation.
 */
#include "app/drop_target.h"

#include <memory>

#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>

#include "app/content_view.h"
#include "app/model.h"

// Lets Kind be a column type for addColumn and QFETCH. The macro specialises a Qt template, so it
// has to stand outside the project's namespaces.
Q_DECLARE_METATYPE(corvane::app::drop::Choice::Kind)

namespace corvane::app::testing {

namespace {

using Kind = drop::Choice::Kind;

// Spelled out instead of taken from fcpPrefix, so that a change to that constant makes the tests
// fail.
const QString kFcp = QStringLiteral("com.apple.finalcutpro.xml");
// v(11) is "com.apple.finalcutpro.xml.v1-11".
QString v(int version) { return kFcp + QStringLiteral(".v1-") + QString::number(version); }

// "type=data" pairs in drag order; a missing "=" means the type has no data.
drop::DragData dragData(const QStringList& entries, const QStringList& files) {
  drop::DragData p;
  // Shared with the lambda below, which outlives this function inside the returned DragData.
  auto data = std::make_shared<QMap<QString, QByteArray>>();
  for (const QString& entry : entries) {
    const QString type = entry.section(QLatin1Char('='), 0, 0);
    p.types << type;
    // Only the first "=" separates, so data may contain more of them. "type=" stores empty data
    // and "type" stores none; the lookup below returns an empty array for both.
    if (entry.contains(QLatin1Char('='))) data->insert(type, entry.section(QLatin1Char('='), 1).toUtf8());
  }
  p.data = [data](const QString& type) { return data->value(type); };
  for (const QString& file : files) p.fileUrls << QUrl::fromLocalFile(file);
  return p;
}

// The real-object counterpart of dragData(). An entry without "=" still sets its type, with empty
// data. setUrls() adds the text/uri-list type by itself, so callers needn't name it.
std::unique_ptr<QMimeData> mime(const QStringList& entries, const QStringList& files = {}) {
  auto m = std::make_unique<QMimeData>();
  for (const QString& entry : entries) m->setData(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1).toUtf8());
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  if (!urls.isEmpty()) m->setUrls(urls);
  return m;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the one
// named before the suffix.
class DropTargetTests : public QObject {
  Q_OBJECT
 private slots:
  void registersFileUrlsThenEveryFinalCutVersion() {
    const QStringList& types = drop::registeredTypes();
    // One file-URL type, one unversioned type and the sixteen versions from 5 to 20 make 18.
    QCOMPARE(types.size(), 18);
    QCOMPARE(types.first(), QStringLiteral("text/uri-list"));
    QCOMPARE(types[1], kFcp);
    QCOMPARE(types[2], v(5));
    QCOMPARE(types.last(), v(20));
    QCOMPARE(QString::fromLatin1(drop::fcpPrefix).size(), 25);
  }

  void rank_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("rank");
    QTest::newRow("unversioned") << kFcp << qint64(1000);
    QTest::newRow("version 11") << v(11) << qint64(11);
    // Pins that 1000 is no ceiling: a version number above it wins over the unversioned type.
    QTest::newRow("version beyond the unversioned") << v(1500) << qint64(1500);
    QTest::newRow("explicit plus") << kFcp + QStringLiteral(".v1-+7") << qint64(7);
    QTest::newRow("negative") << kFcp + QStringLiteral(".v1--3") << qint64(-3);
    QTest::newRow("last v1- piece counts") << kFcp + QStringLiteral(".v1-2.v1-9") << qint64(9);
    // From here on, text that is no integer gives 0 instead of an error, so such a type is still
    // usable but comes last.
    QTest::newRow("empty piece") << kFcp + QStringLiteral(".v1-") << qint64(0);
    QTest::newRow("not a number") << kFcp + QStringLiteral(".v1-9a") << qint64(0);
    QTest::newRow("sign alone") << kFcp + QStringLiteral(".v1-+") << qint64(0);
    // Twenty digits don't fit in 64 bits; the parse fails and the rank is 0, not a wrapped number.
    QTest::newRow("too large") << kFcp + QStringLiteral(".v1-99999999999999999999") << qint64(0);
    QTest::newRow("no v1- at all") << kFcp + QStringLiteral("-legacy") << qint64(0);
  }
  void rank() {
    QFETCH(QString, type);
    QFETCH(qint64, rank);
    QCOMPARE(drop::rank(type), rank);
  }

  // Paths under /m need not exist: project files and clips are told by extension alone. Only the
  // folder test asks the file system.
  void choice_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("expected");  // the data, the file or the message

    QTest::newRow("unversioned before v1-11") << QStringList{v(11) + "=eleven", kFcp + "=plain"} << QStringList{} << Kind::Data << "plain";
    // Compared as text, "9" would come after "11" and win.
    QTest::newRow("v1-11 before v1-9, as numbers") << QStringList{v(9) + "=nine", v(11) + "=eleven"} << QStringList{} << Kind::Data << "eleven";
    QTest::newRow("empty data is skipped") << QStringList{kFcp + "=", v(10) + "=ten"} << QStringList{} << Kind::Data << "ten";
    QTest::newRow("absent data is skipped") << QStringList{kFcp, v(6) + "=six"} << QStringList{} << Kind::Data << "six";
    // Both suffixes lack a "v1-", so both rank 0 and the stable sort decides.
    QTest::newRow("equal ranks keep drag order")
        << QStringList{kFcp + ".beta=first", kFcp + "-x=second"} << QStringList{} << Kind::Data << "first";
    QTest::newRow("data wins over a file") << QStringList{"text/uri-list", kFcp + "=xml"} << QStringList{"/m/a.fcpxml"} << Kind::Data << "xml";
    QTest::newRow("empty data, then the file") << QStringList{kFcp + "=", "text/uri-list"} << QStringList{"/m/Show.fcpxml"}
                                               << Kind::File << "/m/Show.fcpxml";
    QTest::newRow("extension case ignored") << QStringList{"text/uri-list"} << QStringList{"/m/Show.FCPXML"} << Kind::File << "/m/Show.FCPXML";
    // The trailing slash is dropped for reading the extension but kept in the path handed on.
    QTest::newRow("bundle folder") << QStringList{"text/uri-list"} << QStringList{"/m/Show.fcpxmld/"} << Kind::File << "/m/Show.fcpxmld/";
    QTest::newRow("plain xml") << QStringList{"text/uri-list"} << QStringList{"/m/export.xml"} << Kind::File << "/m/export.xml";
    // Only the first path is checked for a project extension, and the clip after it is ignored.
    // The same mix with the clip first is refused, as a later row shows.
    QTest::newRow("a project first counts alone")
        << QStringList{"text/uri-list"} << QStringList{"/m/b.fcpxml", "/m/a.mov"} << Kind::File << "/m/b.fcpxml";
    QTest::newRow("clips dropped together are footage")
        << QStringList{"text/uri-list"} << QStringList{"/m/a.MOV", "/m/rec.wav"} << Kind::Footage << "/m/a.MOV|/m/rec.wav";
    // Needs a folder that really exists, which the temporary directory provides.
    QTest::newRow("a folder alone is a shoot's footage")
        << QStringList{"text/uri-list"} << QStringList{QDir::tempPath()} << Kind::File << QDir::tempPath();
    QTest::newRow("a project among clips is refused")
        << QStringList{"text/uri-list"} << QStringList{"/m/a.mov", "/m/b.fcpxml"} << Kind::Refused
        << "“b.fcpxml” isn't a project or footage. Drag the project from the Final Cut Pro browser, an .fcpxml file, "
           "or a folder of footage.";
    QTest::newRow("one clip alone has nothing to sync to")
        << QStringList{"text/uri-list"} << QStringList{"/m/a.mov"} << Kind::Refused
        << "“a.mov” is one clip, with nothing to sync it to. Drag the shoot's folder, or all its clips at once.";
    // The library's extension rules it out as a folder and it is no media file either, so it gets
    // the general message, not the single-clip one.
    QTest::newRow("a library is no footage")
        << QStringList{"text/uri-list"} << QStringList{"/m/Show.fcpbundle/"} << Kind::Refused
        << "“Show.fcpbundle” isn't a project or footage. Drag the project from the Final Cut Pro browser, an .fcpxml "
           "file, or a folder of footage.";
    // The message names the types in drag order, including those whose data was empty and those
    // that were never candidates.
    QTest::newRow("nothing usable lists every type")
        << QStringList{kFcp + "=", v(11) + "=", "text/plain=hello"} << QStringList{} << Kind::Refused
        << "Unrecognized content (com.apple.finalcutpro.xml, com.apple.finalcutpro.xml.v1-11, text/plain).";
  }
  void choice() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, files);
    QFETCH(Kind, kind);
    QFETCH(QString, expected);
    const drop::Choice c = drop::choose(dragData(entries, files));
    // A failed QCOMPARE leaves the function, so the switch below reads only the field that belongs
    // to this kind.
    QCOMPARE(c.kind, kind);
    switch (kind) {
      case Kind::Data: QCOMPARE(QString::fromUtf8(c.data), expected); break;
      case Kind::File: QCOMPARE(c.file, expected); break;
      case Kind::Footage: QCOMPARE(c.files.join(QLatin1Char('|')), expected); break;
      case Kind::Refused: QCOMPARE(c.message, expected); break;
    }
  }

  // The widget: one callback per drop, and the answer it gives the drag.
  void dropCallsOneCallback() {
    DropTarget view;
    QStringList calls;
    view.onData = [&](const QByteArray& d) { calls << "data:" + QString::fromUtf8(d); };
    view.onFile = [&](const QString& f) { calls << "file:" + f; };
    view.onFootage = [&](const QStringList& f) { calls << "footage:" + f.join(QLatin1Char('|')); };
    view.onError = [&](const QString& m) { calls << "error:" + m; };
    QVERIFY(view.performDrop(*mime({v(12) + "=<fcpxml/>"})));
    QVERIFY(view.performDrop(*mime({}, {"/m/Show.fcpxmld"})));
    QVERIFY(view.performDrop(*mime({}, {"/m/a.mp4", "/m/b.wav"})));
    QVERIFY(!view.performDrop(*mime({"text/plain=hi"})));
    // Comparing the whole list shows that each of the four drops made exactly one call, in order,
    // and that no second callback followed a refusal.
    QCOMPARE(calls, (QStringList{"data:<fcpxml/>", "file:/m/Show.fcpxmld", "footage:/m/a.mp4|/m/b.wav",
                                 "error:Unrecognized content (text/plain)."}));

    DropTarget bare;  // no callbacks: still an accepted drop
    QVERIFY(bare.performDrop(*mime({kFcp + "=x"})));
  }

  void hoverLightsForRegisteredTypesAndGoesOffAfterTheDrag() {
    // Its DropZone has the hover flag and the model already connected, so events sent to the inner
    // target exercise the real wiring.
    ContentView content;
    DropTarget* view = content.dropZone()->view();
    auto accepted = mime({v(8) + "="});  // refused on drop, but it lights
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, accepted.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QVERIFY(content.hovering());
    QDragLeaveEvent leave;
    QApplication::sendEvent(view, &leave);
    QVERIFY(!content.hovering());

    // Enters again, since the leave above switched the flag off; without this the check after the
    // drop would prove nothing.
    QApplication::sendEvent(view, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, accepted.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &dropped);
    QVERIFY(!content.hovering());
    // The refusal reaches the model through the drop zone.
    QCOMPARE(content.model()->phase(), Model::Phase::Failed);
    // Model::refuse() sets phase and message directly, without a run or a queued call, so both can
    // be read right after the event.
    QCOMPARE(content.model()->message(), QStringLiteral("Unrecognized content (com.apple.finalcutpro.xml.v1-8)."));

    // An unregistered type is turned away on entry, before the hover callback is reached, so the
    // flag stays off.
    auto text = mime({"text/plain=hello"});
    QDragEnterEvent plain(QPoint(5, 5), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &plain);
    QVERIFY(!plain.isAccepted());
    QVERIFY(!content.hovering());
  }
};

// Handed out as a plain QObject: the slots are found through the meta-object, so a caller needs no
// declaration of the class.
std::unique_ptr<QObject> makeDropTargetTests() { return std::make_unique<DropTargetTests>(); }

}  // namespace corvane::app::testing

#include "drop_target_test.moc"
