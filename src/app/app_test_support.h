// Helpers shared by the window's tests: temporary folders, a small shoot
// whose audio comes through the run's audio seam, a stand-in Final Cut Pro
// desktop entry, and a model harness that records what the model asked of
// the world.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "app/model.h"
#include "app/qt_text.h"
#include "base/sync_error.h"

namespace corvane::app::testing {

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
  f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QStringList readLines(const QString& path) {
  return QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// Makes `<dataHome>/applications/com.apple.FinalCut.desktop`, whose command
/// appends every file it is asked to open to `record`, one per line.
inline void installFakeFinalCut(const QString& dataHome, const QString& record, const QString& extraKeys = QString()) {
  const QString script = QDir(dataHome).filePath(QStringLiteral("bin/finalcut.sh"));
  writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(record) + "\"\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  writeFile(QDir(dataHome).filePath(QStringLiteral("applications/com.apple.FinalCut.desktop")),
            ("[Desktop Entry]\nType=Application\nName=Final Cut Pro\nExec=\"" + script + "\" %f\n" + extraKeys).toUtf8());
}

using corvane::test::noise;

/// Lets a test hold a run inside its audio reading until it opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  bool entered = false;
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
};

/// A shoot in a temporary folder: a recorder on lane -1 covering scene time
/// 0…20 s, camera "A" that recorded scene time 5…15 s but lies at 6 s, and
/// camera "Lost" that recorded something else. A is placed 1 s earlier;
/// Lost cannot be placed.
class Shoot {
 public:
  explicit Shoot(QString projectName = QStringLiteral("Scene 1")) : name_(std::move(projectName)) {
    for (const char* file : {"rec.wav", "A.mov", "Lost.mov"}) writeFile(path(QString::fromLatin1(file)), "media");
  }

  QString folder() const { return dir_.path(); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  /// The project, with media named relative to its folder or by absolute URL.
  QByteArray project(bool absolute = false) const {
    auto src = [&](const char* file) {
      return absolute ? QString::fromStdString(Url::fromPath(toPath(path(QString::fromLatin1(file)))).text())
                      : QString::fromLatin1(file);
    };
    QString resources = QStringLiteral(R"(<resources><format id="r1" frameDuration="1/25s"/>)");
    resources += QStringLiteral(R"(<asset id="r2" name="rec" start="0s" hasAudio="1"><media-rep kind="original-media" src="%1"/></asset>)").arg(src("rec.wav"));
    resources += QStringLiteral(R"(<asset id="r3" name="A" start="0s" hasAudio="1" hasVideo="1"><media-rep kind="original-media" src="%1"/></asset>)").arg(src("A.mov"));
    resources += QStringLiteral(R"(<asset id="r4" name="Lost" start="0s" hasAudio="1" hasVideo="1"><media-rep kind="original-media" src="%1"/></asset>)").arg(src("Lost.mov"));
    resources += QStringLiteral("</resources>");
    const QString spine = QStringLiteral(
        R"(<gap offset="0s" duration="100s">)"
        R"(<asset-clip ref="r2" name="Recorder" lane="-1" offset="0s" duration="500/25s"/>)"
        R"(<asset-clip ref="r3" name="A" lane="1" offset="150/25s" duration="250/25s"/>)"
        R"(<asset-clip ref="r4" name="Lost" lane="2" offset="100/25s" duration="250/25s"/>)"
        R"(</gap>)");
    return (QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?><fcpxml version="1.11">)") + resources +
            QStringLiteral(R"(<library><event name="E"><project name="%1"><sequence format="r1"><spine>)").arg(name_.toHtmlEscaped()) +
            spine + QStringLiteral("</spine></sequence></project></event></library></fcpxml>"))
        .toUtf8();
  }

  /// Writes the project as a file in the shoot's folder and returns it.
  QString writeProject(const QString& name = QStringLiteral("Scene.fcpxml"), bool absolute = false) const {
    writeFile(path(name), project(absolute));
    return path(name);
  }

  /// The audio seam: each file is a stretch of its scene. Holds at `gate`.
  SyncPipeline::AudioSource audio(std::shared_ptr<Gate> gate = nullptr) const {
    return [gate](const Url& url, double start, double duration, int decim) {
      if (gate) gate->pass();
      const double rate = 8000.0 / decim;
      struct Take { uint32_t scene; double sceneStart; };
      static const std::map<std::string, Take> takes = {{"rec.wav", {1, 0}}, {"A.mov", {1, 5}}, {"Lost.mov", {2, 0}}};
      const auto take = takes.find(url.lastPathComponent());
      if (take == takes.end()) throw SyncError("no audio track");
      const std::vector<float> scene = noise(size_t(40 * rate), take->second.scene);
      const size_t from = size_t(std::llround((take->second.sceneStart + start) * rate));
      const size_t count = std::min(size_t(std::llround(duration * rate)), scene.size() - from);
      return std::vector<float>(scene.begin() + long(from), scene.begin() + long(from + count));
    };
  }

 private:
  QTemporaryDir dir_;
  QString name_;
};

/// A Model whose outside world is recorded: the file dialog answers
/// `choice`, Final Cut Pro is `finalCut` (or, with `realWorkspace`, whatever
/// the Workspace layer finds), results go to `folders`, and the clock is
/// fixed.
class Harness {
 public:
  explicit Harness(const Shoot& shoot, bool realWorkspace = false) : gate(std::make_shared<Gate>()) {
    saveRoot_.setAutoRemove(true);
    folders = {QDir(saveRoot_.path()).filePath(QStringLiteral("Movies")), QDir(saveRoot_.path()).filePath(QStringLiteral("Support"))};
    hooks.choosePath = [this] { ++panelShown; return choice; };
    if (realWorkspace) {
      hooks.findFinalCut = Model::Hooks::system().findFinalCut;
      hooks.openWith = Model::Hooks::system().openWith;
    } else {
      hooks.findFinalCut = [this] { return finalCut; };
      hooks.openWith = [this](const QString& file, const workspace::Application&) { opened << file; };
    }
    hooks.reveal = [this](const QString& file) {
      revealed << file;
      return fileManager;
    };
    hooks.canReveal = [this] { return fileManager; };
    hooks.copy = [this](const QString& text) { copied << text; };
    hooks.saveFolders = [this] { return folders; };
    hooks.now = [] { return QDateTime(QDate(2024, 5, 3), QTime(14, 5, 9)); };
    hooks.audio = shoot.audio(gate);
    model = std::make_unique<Model>(hooks);
  }
  ~Harness() {
    gate->release();  // a held run must end before the model waits for it
    model.reset();
  }

  QString saveRoot() const { return saveRoot_.path(); }

  std::shared_ptr<Gate> gate;
  Model::Hooks hooks;  ///< what `model` was made with; a view under test may take them too
  std::optional<QString> choice;
  int panelShown = 0;
  std::optional<workspace::Application> finalCut;
  bool fileManager = true;  ///< whether there is a file manager, and showing a file in it works
  QStringList opened, revealed, copied, folders;
  std::unique_ptr<Model> model;

 private:
  QTemporaryDir saveRoot_;
};

/// Waits (polling the event loop) until the model reaches `phase`.
#define WAIT_FOR_PHASE(model, wanted) QTRY_COMPARE_WITH_TIMEOUT((model).phase(), (wanted), 60000)

}  // namespace corvane::app::testing
