// The model's saving: the documents a result is written as, where and under
// which names, and writing them again when the choice of output changes.
#include <cstring>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include "app/model.h"
#include "app/model_files.h"
#include "app/qt_text.h"
#include "base/l10n.h"
#include "base/sync_error.h"
#include "sync/entry.h"

namespace corvane::app {

namespace {

const QString kOutputKey = QStringLiteral("output");

// "… – multicam <time>" without its ".fcpxml": the name every document of
// one result shares.
QString baseName(const SyncResult& result, const QDateTime& now) {
  QString name = Model::fileName(result.project ? result.project->name : std::string(), now);
  name.chop(int(std::strlen(".fcpxml")));
  return name;
}

}  // namespace

std::vector<DocumentFormat> formatsOf(Model::Output output) {
  switch (output) {
    case Model::Output::FinalCut: return {DocumentFormat::fcpxml};
    case Model::Output::Shotcut: return {DocumentFormat::mlt};
    case Model::Output::Kdenlive: return {DocumentFormat::kdenlive};
    case Model::Output::Both: break;
  }
  return {DocumentFormat::fcpxml, DocumentFormat::mlt};
}

QString extensionOf(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::fcpxml: break;
    case DocumentFormat::mlt: return QStringLiteral(".mlt");
    case DocumentFormat::kdenlive: return QStringLiteral(".kdenlive");
  }
  return QStringLiteral(".fcpxml");
}

bool canWrite(const SyncResult& result, DocumentFormat format) {
  return format == DocumentFormat::fcpxml || (result.project && result.reference);
}

// Kept as words, so that a settings file read by a person says what it means.
Model::Output Model::output() const {
  const QString value = QSettings().value(kOutputKey).toString();
  if (value == QLatin1String("fcpxml")) return Output::FinalCut;
  if (value == QLatin1String("mlt")) return Output::Shotcut;
  if (value == QLatin1String("both")) return Output::Both;
  if (value == QLatin1String("kdenlive")) return Output::Kdenlive;
  if (!hooks_.findOpeners) return Output::FinalCut;
  editors::Openers openers = hooks_.findOpeners();
  openers.fcpxml |= finalCutInstalled();
  return preferredOutput(openers);
}

void Model::setOutput(Output output) {
  static const char* const kWords[] = {"fcpxml", "mlt", "kdenlive", "both"};
  const bool changed = QSettings().value(kOutputKey).toString() != QLatin1String(kWords[int(output)]);
  QSettings().setValue(kOutputKey, QString::fromLatin1(kWords[int(output)]));
  if (changed && !running() && phase_ == Phase::Done && result_ && !savedFiles_.isEmpty() && !finalCutOnly_)
    writeAgain(output);
}

Model::Output Model::preferredOutput(const editors::Openers& openers) {
  if (openers.fcpxml) return openers.mlt ? Output::Both : Output::FinalCut;
  if (openers.kdenlive) return Output::Kdenlive;
  if (openers.mlt) return Output::Shotcut;
  return Output::Both;
}

void Model::writeAgain(Output output) {
  const QFileInfo first(savedFiles_.front());
  const QDir folder = first.absoluteDir();
  QString base = first.fileName();
  base.chop(first.suffix().size() + 1);
  QString primary;
  std::vector<corvane::Output> outputs;
  QStringList written;
  for (DocumentFormat format : formatsOf(output)) {
    if (!canWrite(*result_, format)) continue;
    QString file = folder.filePath(base + extensionOf(format));
    if (!savedFiles_.contains(file) && QFileInfo::exists(file)) {
      // A file of that name that this result did not write is never
      // replaced: the document gets the name of now instead.
      file = folder.filePath(baseName(*result_, hooks_.now ? hooks_.now() : QDateTime::currentDateTime()) +
                             extensionOf(format));
      if (QFileInfo::exists(file)) {
        setNotice(q(L("Not saved: “%@” is there already.", u8(QDir::toNativeSeparators(file)))));
        return;
      }
    }
    if (primary.isEmpty()) primary = file;
    if (savedFiles_.contains(file)) continue;
    outputs.push_back({format, toPath(file).string()});
    written << file;
  }
  if (!outputs.empty()) {
    SyncResult again = *result_;
    again.fixDrift = resultFixDrift_;
    try {
      const std::vector<std::string> errors = writeDocuments(again, outputs, resultInput_);
      if (!errors.empty()) {
        setNotice(q(L("Can't save the result: %@", errors.front())));
        return;
      }
    } catch (const SyncError& e) {
      setNotice(q(L("Can't save the result: %@", e.description())));
      return;
    }
    // The documents just made are the result's too, for what the report
    // says of each drift.
    result_->documents = again.documents;
  }
  savedFiles_ << written;
  setNotice(QString());
  setSent(false);
  if (outputFile_ == primary) emit outputFileChanged(primary);  // the list of files changed
  setOutputFile(primary);
}

QString Model::fileName(const std::string& projectName, const QDateTime& now) {
  QString name = q(projectName);
  name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
  // The pattern's last field is the seconds with no unit after them
  // ("14h05m09"), so names sort by time.
  const QString tail = QStringLiteral(" – multicam ") +
                       QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH'h'mm'm'ss")) + QStringLiteral(".fcpxml");
  // File systems take names of at most 255 bytes, and the save goes through
  // a temporary file whose name is a few characters longer: a long project
  // name is cut, at a character boundary, rather than losing the result.
  constexpr qsizetype kMaxBytes = 255 - 16;
  while (!name.isEmpty() && QFile::encodeName(name + tail).size() > kMaxBytes) {
    name.chop(1);
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
  }
  return name + tail;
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

QString Model::save(const SyncResult& result, const QStringList& folders, const QDateTime& now, Output output,
                    bool fixDrift, const std::filesystem::path& input, QStringList* saved) {
  const QString name = fileName(result.project ? result.project->name : std::string(), now);
  // The documents, by file name: the FCPXML first, which is what the
  // window offers to open; the MLT beside it, named alike.
  std::vector<std::pair<QString, DocumentFormat>> documents;
  QString base = name;
  base.chop(int(std::strlen(".fcpxml")));
  for (DocumentFormat format : formatsOf(output))
    if (canWrite(result, format)) documents.emplace_back(base + extensionOf(format), format);
  // Written as the run was asked, but for the drifts the caller says.
  SyncResult written = result;
  written.fixDrift = fixDrift;
  QString lastError = q(std::make_error_code(std::errc::no_such_file_or_directory).message());
  for (const QString& candidate : folders) {
    const QString folder = QDir(candidate).filePath(QStringLiteral("Corvane"));
    std::error_code ec;
    std::filesystem::create_directories(toPath(folder), ec);
    if (ec) {
      lastError = q(ec.message());
      continue;
    }
    std::vector<corvane::Output> outputs;
    for (const auto& [file, format] : documents)
      outputs.push_back({format, toPath(QDir(folder).filePath(file)).string()});
    // Each through a temporary file and a rename, so a failed save never
    // leaves half a file, and a same-named earlier result is replaced whole.
    std::vector<std::string> errors;
    try {
      written.written.clear();
      errors = writeDocuments(written, outputs, input);
    } catch (const SyncError& e) {
      lastError = q(e.description());
      continue;
    }
    if (!errors.empty()) {
      lastError = q(errors.front());
      continue;
    }
    if (saved)
      for (const auto& document : documents) *saved << QDir(folder).filePath(document.first);
    if (!documents.empty()) return QDir(folder).filePath(documents.front().first);
    return QString();
  }
  throw SyncError(L("Can't save the result: %@", u8(lastError)));
}

}  // namespace corvane::app
