// A stand-in for Final Cut Pro's extension framework, built only for the
// extension's tests. The tests install it as
// <app>/Contents/Frameworks/ProExtension.framework/Versions/A/ProExtension
// in a temporary application folder; corvane-extension loads it and calls
// its NSExtensionMain, which does what the real host does with the
// extension (makes the principal class by its plain name and shows it in a
// panel) and writes down what it saw.
//
// It knows nothing of Corvane's types: it finds the registry function in the
// process's global namespace, and the drop target and model in the view
// tree by their class names, as a real host would have to.
//
// Driven by the environment:
//   STANDIN_LOADS    file to which every loaded copy appends its own path
//   STANDIN_RECORD   file it writes what it saw into, one "key: value" a line
//   STANDIN_STATUS   the status NSExtensionMain returns (default 0)
//   STANDIN_PANEL    "layout": the panel lays the view out;
//                    "frame": the view is a plain child, sized by the host
//   STANDIN_DROP     a project file to drop onto the panel's drop area
#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMetaProperty>
#include <QMimeData>
#include <QTest>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString ownPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ownPath), &info) || !info.dli_fname) return QString();
  return QFile::decodeName(info.dli_fname);
}

void append(const char* variable, const QString& line) {
  const QString path = qEnvironmentVariable(variable);
  if (path.isEmpty()) return;
  QFile file(path);
  if (file.open(QIODevice::Append | QIODevice::Text)) file.write((line + QLatin1Char('\n')).toUtf8());
}

// Loading runs this, so the loads file shows every copy that was opened,
// whether or not its entry was ever called.
__attribute__((constructor)) void recordLoad() { append("STANDIN_LOADS", ownPath()); }

QString sizeText(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

QObject* findByClass(QObject* root, const char* className) {
  for (QObject* child : root->findChildren<QObject*>())
    if (child->inherits(className)) return child;
  return nullptr;
}

QString phaseOf(const QObject* model) {
  const QMetaObject* meta = model->metaObject();
  const QMetaProperty phase = meta->property(meta->indexOfProperty("phase"));
  return QString::fromLatin1(phase.enumerator().valueToKey(phase.read(model).toInt()));
}

// The visible texts inside the panel, in tree order.
QStringList visibleTexts(QWidget* panel) {
  QStringList texts;
  for (QWidget* widget : panel->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(panel)) continue;
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) texts << label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
    else if (widget->inherits("corvane::app::ElidedLabel")) texts << widget->property("text").toString();
  }
  return texts;
}

void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int NSExtensionMain(int argc, char** argv) {
  auto record = [](const QString& key, const QString& value) { append("STANDIN_RECORD", key + QStringLiteral(": ") + value); };
  record(QStringLiteral("loaded-from"), ownPath());
  record(QStringLiteral("argc"), QString::number(argc));
  for (int i = 0; i < argc; ++i) record(QStringLiteral("argv"), QString::fromLocal8Bit(argv[i]));
  const int status = qEnvironmentVariableIntValue("STANDIN_STATUS");

  QApplication application(argc, argv);
  using Make = QWidget* (*)(const char*);
  const auto make = reinterpret_cast<Make>(::dlsym(RTLD_DEFAULT, "CorvaneMakePrincipalObject"));
  record(QStringLiteral("registry"), make ? QStringLiteral("found") : QStringLiteral("missing"));
  if (!make) return status;
  record(QStringLiteral("unknown-class"), make("NoSuchController") ? QStringLiteral("made") : QStringLiteral("refused"));

  // Final Cut Pro's window, and in it the extension's panel.
  QWidget window;
  window.resize(1400, 1000);
  auto* panel = new QWidget(&window);
  QWidget* view = make("AlderExtensionViewController");
  if (!view) {
    record(QStringLiteral("view"), QStringLiteral("missing"));
    return status;
  }
  record(QStringLiteral("view"), QString::fromLatin1(view->metaObject()->className()));
  QWidget* content = view->findChild<QWidget*>();
  if (qEnvironmentVariable("STANDIN_PANEL") == QStringLiteral("frame")) {
    // Sized by hand, as an AppKit host sets frames: the panel takes the
    // view's size, then the view is left to follow it.
    view->setParent(panel);
    panel->resize(view->size());
  } else {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    panel->resize(panel->sizeHint());
  }
  window.show();
  settle();

  auto sizes = [&](const QString& when) {
    settle();
    record(when, QStringLiteral("view %1 content %2 panel %3")
                     .arg(sizeText(view->size()), sizeText(content ? content->size() : QSize()), sizeText(panel->size())));
  };
  sizes(QStringLiteral("start"));
  panel->resize(900, 700);
  sizes(QStringLiteral("enlarged"));
  panel->resize(400, 250);
  sizes(QStringLiteral("shrunk"));
  panel->resize(700, 500);
  sizes(QStringLiteral("restored"));

  const QString project = qEnvironmentVariable("STANDIN_DROP");
  if (!project.isEmpty()) {
    QWidget* target = qobject_cast<QWidget*>(findByClass(panel, "corvane::app::DropTarget"));
    QObject* model = findByClass(panel, "corvane::app::Model");
    record(QStringLiteral("drop-target"), target ? QStringLiteral("found") : QStringLiteral("missing"));
    if (!target || !model) return status;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(project)});
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(where), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    record(QStringLiteral("drop"), drop.isAccepted() ? QStringLiteral("accepted") : QStringLiteral("refused"));
    const bool ended = QTest::qWaitFor(
        [&] { return phaseOf(model) == QStringLiteral("Done") || phaseOf(model) == QStringLiteral("Failed"); }, 120000);
    record(QStringLiteral("run"), ended ? QStringLiteral("ended") : QStringLiteral("still working"));
    settle();
    record(QStringLiteral("phase"), phaseOf(model));
    record(QStringLiteral("message"), model->property("message").toString());
    record(QStringLiteral("output"), model->property("outputFile").toString());
    for (const QString& text : visibleTexts(panel)) record(QStringLiteral("text"), text);
    sizes(QStringLiteral("report"));
  }
  return status;
}
