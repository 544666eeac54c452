#include "app/model.h"

#include <new>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "app/final_cut.h"
#include "app/qt_text.h"
#include "fcpxml/input_loader.h"
#include "base/l10n.h"
#include "base/sync_error.h"

namespace corvane::app {

namespace {

const QString kAutoSendKey = QStringLiteral("autoSend");
const QString kFixDriftKey = QStringLiteral("fixDrift");

// The file dialog. A .fcpxmld bundle is a folder, which the dialog would
// browse into: entering one counts as choosing it.
std::optional<QString> chooseProjectFile() {
  QFileDialog dialog;
  dialog.setWindowTitle(q(L("Choose an FCPXML file exported from Final Cut Pro")));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QString bundle;
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&](const QString& dir) {
    if (dir.endsWith(QStringLiteral(".fcpxmld"), Qt::CaseInsensitive)) {
      bundle = dir;
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);
    }
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  if (!bundle.isEmpty()) return bundle;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace

Model::Hooks Model::Hooks::system() {
  Hooks hooks;
  hooks.choosePath = chooseProjectFile;
  hooks.findFinalCut = [] { return workspace::application(QString::fromLatin1(finalcut::bundleIds[0])); };
  hooks.openWith = [](const QString& file, const workspace::Application& app) { workspace::open(file, app); };
  hooks.reveal = workspace::reveal;
  hooks.saveFolders = candidateFolders;
  hooks.now = [] { return QDateTime::currentDateTime(); };
  return hooks;
}

Model::Model(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
  connect(&watcher_, &QFutureWatcherBase::finished, this, [this] { finish(watcher_.result()); });
}

Model::~Model() {
  watcher_.disconnect(this);
  for (QFuture<Outcome>& run : runs_) run.waitForFinished();
}

bool Model::autoSend() const { return QSettings().value(kAutoSendKey, true).toBool(); }

void Model::setAutoSend(bool on) { QSettings().setValue(kAutoSendKey, on); }

bool Model::fixDrift() const { return QSettings().value(kFixDriftKey, false).toBool(); }

void Model::setFixDrift(bool on) { QSettings().setValue(kFixDriftKey, on); }

void Model::setPhase(Phase phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  emit phaseChanged(phase);
}

void Model::setMessage(const QString& message) {
  if (message_ == message) return;
  message_ = message;
  emit messageChanged(message);
}

void Model::setFraction(double fraction) {
  if (fraction_ == fraction) return;
  fraction_ = fraction;
  emit fractionChanged(fraction);
}

void Model::setResult(std::optional<SyncResult> result) {
  if (!result_ && !result) return;
  result_ = std::move(result);
  emit resultChanged();
}

void Model::setOutputFile(const QString& file) {
  if (outputFile_ == file) return;
  outputFile_ = file;
  emit outputFileChanged(file);
}

void Model::setSent(bool sent) {
  if (sent_ == sent) return;
  sent_ = sent;
  emit sentChanged(sent);
}

void Model::process(const QByteArray& data, const std::optional<Url>& baseURL) {
  if (phase_ == Phase::Working) return;
  setPhase(Phase::Working);
  setMessage(q(L("Reading project…")));
  setFraction(0);
  setResult(std::nullopt);
  setOutputFile(QString());
  setSent(false);

  const quint64 run = ++run_;
  // The run gets copies of everything it needs; of the model it only keeps
  // the address to post to, and the model outlives it (~Model waits).
  auto work = [this, run, data, baseURL, folders = hooks_.saveFolders(), now = hooks_.now,
               audio = hooks_.audio, fixDrift = fixDrift()]() -> Outcome {
    // Progress reaches the model by posts, in order; those of a run that is
    // no longer the current one are dropped.
    class Poster : public SyncObserver {
     public:
      Poster(Model* model, quint64 run) : model_(model), run_(run) {}
      void progress(const std::string& message, double fraction) override {
        QMetaObject::invokeMethod(
            model_,
            [model = model_, run = run_, text = q(message), fraction] {
              if (run != model->run_) return;
              model->setMessage(text);
              model->setFraction(fraction);
            },
            Qt::QueuedConnection);
      }

     private:
      Model* model_;
      quint64 run_;
    } poster(this, run);
    try {
      const std::string_view bytes(data.constData(), size_t(data.size()));
      SyncResult result =
          SyncPipeline({.referenceLane = std::nullopt, .audio = audio, .fixDrift = fixDrift}, &poster).run(bytes, baseURL);
      QString file = save(result, folders, now());
      return {std::move(result), file, {}};
    } catch (const SyncError& e) {
      return {std::nullopt, {}, q(e.description())};
    } catch (const std::bad_alloc&) {
      return {std::nullopt, {}, q(SyncError::outOfMemory().description())};
    } catch (const std::exception& e) {
      return {std::nullopt, {}, q(e.what())};
    }
  };
  std::erase_if(runs_, [](const QFuture<Outcome>& f) { return f.isFinished(); });
  QFuture<Outcome> future = QtConcurrent::run(std::move(work));
  runs_.push_back(future);
  watcher_.setFuture(future);
}

void Model::finish(const Outcome& outcome) {
  if (!outcome.result) {
    setMessage(outcome.error);
    setPhase(Phase::Failed);
    return;
  }
  setResult(outcome.result);
  setOutputFile(outcome.file);
  setPhase(Phase::Done);
  if (autoSend()) sendToFinalCut();
}

void Model::process(const std::filesystem::path& file) {
  if (phase_ == Phase::Working) return;
  std::optional<ProjectInput> input;
  try {
    input = loadInput(file);
  } catch (const SyncError& e) {
    setMessage(q(e.description()));
    setPhase(Phase::Failed);
    return;
  }
  process(QByteArray::fromStdString(input->data), input->baseURL);
}

void Model::choose() {
  if (!hooks_.choosePath) return;
  if (std::optional<QString> path = hooks_.choosePath()) process(toPath(*path));
}

void Model::sendToFinalCut() {
  if (outputFile_.isEmpty()) return;
  if (std::optional<workspace::Application> finalCut = hooks_.findFinalCut ? hooks_.findFinalCut() : std::nullopt) {
    if (hooks_.openWith) hooks_.openWith(outputFile_, *finalCut);
    setSent(true);
  } else if (hooks_.reveal) {
    hooks_.reveal(outputFile_);
  }
}

void Model::revealOutput() {
  if (!outputFile_.isEmpty() && hooks_.reveal) hooks_.reveal(outputFile_);
}

QString Model::fileName(const std::string& projectName, const QDateTime& now) {
  QString name = q(projectName);
  name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
  // The pattern's last field is the seconds with no unit after them
  // ("14h05m09"), so names sort by time.
  return name + QStringLiteral(" – multicam ") +
         QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH'h'mm'm'ss")) + QStringLiteral(".fcpxml");
}

QStringList Model::candidateFolders() {
  QStringList folders;
  // A sandboxed process may not write to Movies; it keeps results in its container.
  if (!qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"))
    folders << QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  folders << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) << QDir::tempPath();
  folders.removeAll(QString());
  return folders;
}

QString Model::save(const SyncResult& result) { return save(result, candidateFolders(), QDateTime::currentDateTime()); }

QString Model::save(const SyncResult& result, const QStringList& folders, const QDateTime& now) {
  const QString name = fileName(result.project ? result.project->name : std::string(), now);
  QString lastError = q(std::make_error_code(std::errc::no_such_file_or_directory).message());
  for (const QString& candidate : folders) {
    const QString folder = QDir(candidate).filePath(QStringLiteral("Corvane"));
    std::error_code ec;
    std::filesystem::create_directories(toPath(folder), ec);
    if (ec) {
      lastError = q(ec.message());
      continue;
    }
    // QSaveFile writes beside the target and renames on commit, so a failed
    // save never leaves half a file, and a same-named file is replaced whole.
    QSaveFile out(QDir(folder).filePath(name));
    if (out.open(QIODevice::WriteOnly) && out.write(result.xml.data(), qint64(result.xml.size())) == qint64(result.xml.size()) &&
        out.commit())
      return out.fileName();
    lastError = out.errorString();
  }
  throw SyncError(L("Can't save the result: %@", u8(lastError)));
}

}  // namespace corvane::app
