#include "app/model.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>

#include <QDir>
#include <QFileDialog>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

#include "app/final_cut.h"
#include "app/model_files.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/sync_error.h"
#include "sync/entry.h"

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
  dialog.setNameFilters({q(L("FCPXML projects and bundles (*.fcpxml *.fcpxmld)")), q(L("All files (*)"))});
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

std::optional<QString> chooseFootageFolder() {
  QString folder = QFileDialog::getExistingDirectory(
      nullptr, q(L("Choose the folder of a shoot's footage, with a folder for each camera and recorder")));
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

}  // namespace

Model::Hooks Model::Hooks::system() {
  Hooks hooks;
  hooks.choosePath = chooseProjectFile;
  hooks.chooseFolder = chooseFootageFolder;
  hooks.findFinalCut = [] { return workspace::application(QString::fromLatin1(finalcut::bundleIds[0])); };
  hooks.openWith = [](const QString& file, const workspace::Application& app) { workspace::open(file, app); };
  hooks.reveal = workspace::reveal;
  hooks.canReveal = workspace::canReveal;
  hooks.findOpeners = [] { return editors::find(editors::Folders::fromEnvironment()); };
  hooks.copy = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  hooks.chooseApplication = workspace::openWithChooser;
  hooks.openDefault = workspace::openWithDefault;
  hooks.saveFolders = candidateFolders;
  hooks.now = [] { return QDateTime::currentDateTime(); };
  return hooks;
}

// Shared by the model and the thread of one run. The thread reaches the
// model only through post(), which drops everything once the model is gone:
// the model's destructor clears `model` under the lock, and Qt discards the
// posts still queued for an object it destroys.
struct Model::RunLink {
  std::mutex mutex;
  std::condition_variable over;
  Model* model;
  bool done = false;  // the thread has nothing left to do
  std::stop_source stop;

  explicit RunLink(Model* m) : model(m) {}

  // Runs `f` on the model's thread with the model, if it is still there and
  // this is still its run.
  void post(std::function<void(Model&)> f) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!model) return;
    QMetaObject::invokeMethod(
        model, [model = model, self = this, f = std::move(f)] {
          if (model->run_.get() == self) f(*model);
        },
        Qt::QueuedConnection);
  }
};

Model::Model(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

Model::~Model() {
  if (!run_) return;
  run_->stop.request_stop();
  std::unique_lock<std::mutex> hold(run_->mutex);
  run_->model = nullptr;
  // Long enough for a stopped run to reach its next check; a read the system
  // never answers is not waited for.
  run_->over.wait_for(hold, std::chrono::seconds(3), [link = run_.get()] { return link->done; });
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
  placements_.clear();  // they belong to the result they were made in
  placementNews_.clear();
  result_ = std::move(result);
  emit resultChanged();
}

void Model::setOutputFile(const QString& file) {
  if (outputFile_ == file) return;
  outputFile_ = file;
  emit outputFileChanged(file);
}

void Model::setNotice(const QString& notice) {
  if (notice_ == notice) return;
  notice_ = notice;
  emit noticeChanged(notice);
}

void Model::setSent(bool sent) {
  if (sent_ == sent) return;
  sent_ = sent;
  emit sentChanged(sent);
}

void Model::process(const QByteArray& data, const std::optional<Url>& baseURL) {
  SyncRequest request;
  request.data = data.toStdString();
  request.baseURL = baseURL;
  start(std::move(request), L("Reading project…"));
}

void Model::start(SyncRequest request, const std::string& message) {
  if (running()) return;
  setPhase(Phase::Working);
  setMessage(q(message));
  setFraction(0);
  setResult(std::nullopt);
  savedFiles_.clear();
  setOutputFile(QString());
  setNotice(QString());
  setSent(false);

  auto link = std::make_shared<RunLink>(this);
  run_ = link;
  // Progress reaches the model by posts, in order, before the outcome.
  class Poster : public SyncObserver {
   public:
    explicit Poster(RunLink& link) : link_(link) {}
    void progress(const std::string& message, double fraction) override {
      link_.post([text = q(message), fraction](Model& model) {
        model.setMessage(text);
        model.setFraction(fraction);
      });
    }

   private:
    RunLink& link_;
  };
  // The run gets copies of everything it needs, and of the model only the
  // link to post through.
  auto work = [link, request = std::move(request), folders = hooks_.saveFolders(), now = hooks_.now,
               audio = hooks_.audio, fixDrift = fixDrift(),
               output = finalCutOnly_ ? Output::FinalCut : output()]() mutable {
    Poster poster(*link);
    Outcome outcome;
    try {
      request.options.audio = audio;
      request.options.stop = link->stop.get_token();
      request.options.fixDrift = fixDrift;
      // The documents the result is saved as are made by the run, so that
      // its report says what they do with each drift.
      request.options.documents = formatsOf(output);
      const std::filesystem::path input =
          request.data || request.inputs.size() != 1 ? std::filesystem::path() : inputFile(request.inputs.front());
      SyncResult result = syncAndWrite(request, &poster);
      if (link->stop.stop_requested()) throw SyncError(L("Cancelled"));
      QStringList saved;
      QString file = save(result, folders, now(), output, fixDrift, input, &saved);
      outcome = {std::move(result), file, {}, saved, fixDrift, input};
    } catch (const SyncError& e) {
      outcome.error = q(e.description());
    } catch (const std::bad_alloc&) {
      outcome.error = q(SyncError::outOfMemory().description());
    } catch (const std::exception& e) {
      outcome.error = q(e.what());
    }
    link->post([outcome = std::move(outcome)](Model& model) { model.finish(outcome); });
    std::lock_guard<std::mutex> hold(link->mutex);
    link->done = true;
    link->over.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    run_.reset();
    setMessage(q(e.what()));
    setPhase(Phase::Failed);
  }
}

void Model::cancel() {
  if (!run_) return;
  run_->stop.request_stop();
  // A stopped run ends at its next check, well within this. One held in a
  // read the system never answers (a disk gone away) is let go: the window
  // goes on without it, and whatever it posts later is dropped.
  QTimer::singleShot(kCancelGrace, this, [this, link = std::weak_ptr<RunLink>(run_)] {
    const std::shared_ptr<RunLink> stuck = link.lock();
    if (!stuck || run_ != stuck) return;
    {
      std::lock_guard<std::mutex> hold(stuck->mutex);
      stuck->model = nullptr;
    }
    run_.reset();
    setMessage(q(L("Cancelled")));
    setPhase(Phase::Failed);
  });
}

void Model::refuse(const QString& message) {
  if (running()) return;
  setMessage(message);
  setPhase(Phase::Failed);
}

void Model::finish(const Outcome& outcome) {
  run_.reset();
  if (!outcome.result) {
    setMessage(outcome.error);
    setPhase(Phase::Failed);
    return;
  }
  resultFixDrift_ = outcome.fixDrift;
  resultInput_ = outcome.input;
  savedFiles_ = outcome.saved;
  setResult(outcome.result);
  setOutputFile(outcome.file.isEmpty() ? savedFiles_.value(0) : outcome.file);
  setPhase(Phase::Done);
  // Without Final Cut Pro there is nothing to send to: a folder opening
  // after every run would only be in the way.
  if (autoSend() && finalCutInstalled() && outputFile_.endsWith(QLatin1String(".fcpxml"))) sendToFinalCut();
}

void Model::process(const std::filesystem::path& file) {
  if (running()) return;
  // Read on the run's thread: footage is probed file by file, which takes
  // a while on a big card, and any file may lie on a disk that stops
  // answering. The window stays live and can cancel it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  SyncRequest request;
  if (ec) {
    // No folder to take a bare name from (the working folder is gone):
    // said at once, as the loader says it.
    request.inputs = {file};
    try {
      (void)syncAndWrite(request);
    } catch (const std::exception& e) {
      setMessage(q(e.what()));
      setPhase(Phase::Failed);
    }
    return;
  }
  request.inputs = {absolute};
  const bool footage = isFootage(absolute);
  start(std::move(request), footage ? L("Reading footage…") : L("Reading project…"));
}

void Model::process(const std::vector<std::filesystem::path>& files) {
  if (files.size() == 1) return process(files.front());
  SyncRequest request;
  request.inputs = files;
  start(std::move(request), L("Reading footage…"));
}

void Model::choose() {
  if (!hooks_.choosePath) return;
  if (std::optional<QString> path = hooks_.choosePath()) process(toPath(*path));
}

void Model::chooseFolder() {
  if (!hooks_.chooseFolder) return;
  if (std::optional<QString> path = hooks_.chooseFolder()) process(toPath(*path));
}

void Model::sendToFinalCut() {
  if (outputFile_.isEmpty()) return;
  if (std::optional<workspace::Application> finalCut = hooks_.findFinalCut ? hooks_.findFinalCut() : std::nullopt) {
    if (hooks_.openWith) hooks_.openWith(outputFile_, *finalCut);
    setSent(true);
  } else {
    revealOutput();
  }
}

bool Model::finalCutInstalled() const { return hooks_.findFinalCut && hooks_.findFinalCut(); }

void Model::openWithChooser() {
  if (outputFile_.isEmpty()) return;
  // Kdenlive's project is opened by whatever opens such projects: Corvane
  // is not the desktop's default for it, so there is nothing to ask.
  if (outputFile_.endsWith(QLatin1String(".kdenlive")) && hooks_.openDefault && hooks_.openDefault(outputFile_))
    return;
  if (hooks_.chooseApplication && hooks_.chooseApplication(outputFile_)) return;
  const QString file = QDir::toNativeSeparators(outputFile_);
  if (hooks_.reveal && hooks_.reveal(outputFile_))
    setNotice(q(L("No application chooser could be opened: the file manager shows “%@” instead.", u8(file))));
  else
    setNotice(q(L("Neither an application chooser nor a file manager could be opened. The result is “%@”.", u8(file))));
}

bool Model::canReveal() const {
  if (!canReveal_) canReveal_ = !hooks_.canReveal || hooks_.canReveal();
  return *canReveal_;
}

void Model::revealOutput() {
  if (outputFile_.isEmpty()) return;
  if (hooks_.reveal && hooks_.reveal(outputFile_)) {
    setNotice(QString());
    return;
  }
  setNotice(q(L("No file manager could be opened. The result is in “%@”.",
                u8(QDir::toNativeSeparators(QFileInfo(outputFile_).absolutePath())))));
}

void Model::copyPath(const QString& file) {
  const QString path = QDir::toNativeSeparators(file.isEmpty() ? outputFile_ : file);
  if (path.isEmpty() || !hooks_.copy) return;
  hooks_.copy(path);
  setNotice(q(L("Copied “%@” to the clipboard.", u8(path))));
}

}  // namespace corvane::app
