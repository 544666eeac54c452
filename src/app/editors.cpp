/*
 * Works out which project formats the installed applications open, purely by reading files.
 * Folders::fromEnvironment() lists the folders, most important first, and find() starts from them.
 * It gathers the desktop entries with entries(), where the first folder to hold an id settles it,
 * then applies the mimeapps.list files in the opposite direction, where the last one read settles
 * it. Both go through readKeyFile(), for which a missing file is simply one without groups, so
 * absent files need no handling of their own.
 */
#include "app/editors.h"

#include <map>
#include <set>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTextStream>

namespace corvane::app::editors {

namespace {

// The MIME types of each format, as shared-mime-info and the editors' own
// packages name them.
const QStringList kFcpxmlTypes = {QStringLiteral("application/x-fcpxml"), QStringLiteral("application/vnd.apple.fcpxml"),
                                  QStringLiteral("application/vnd.apple.fcpxml+xml")};
const QStringList kMltTypes = {QStringLiteral("application/vnd.mlt+xml"), QStringLiteral("video/mlt-playlist"),
                               QStringLiteral("application/x-mlt")};
const QStringList kKdenliveTypes = {QStringLiteral("application/x-kdenlive")};

const QString kOwnEntry = QStringLiteral("org.corvane.Corvane.desktop");

// One key file (desktop entry or mimeapps.list): group → key → value. Only
// what this look-up needs: no locales, no escapes beyond the list's ';'.
using KeyFile = std::map<QString, std::map<QString, QString>>;

// A group enters the map only with its first key, so a bare header counts as no group at all. A
// group whose header comes twice is merged into one.
KeyFile readKeyFile(const QString& path) {
  KeyFile groups;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return groups;
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  QString group;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    // Only the first '=' splits, so a value may hold more of them. An index of 0 means no key and
    // -1 means no '='; both lines are dropped, as are pairs before the first header.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0 || group.isEmpty()) continue;
    const QString key = line.left(equals).trimmed();
    // The first of a repeated key wins, as GLib reads them.
    groups[group].try_emplace(key, line.mid(equals + 1).trimmed());
  }
  return groups;
}

QStringList listOf(const QString& value) { return value.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

// A missing group or key gives an empty string, which is not "true" and which listOf() turns into
// an empty list, so callers need no check.
QString valueOf(const KeyFile& file, const QString& group, const QString& key) {
  const auto g = file.find(group);
  if (g == file.end()) return {};
  const auto k = g->second.find(key);
  return k == g->second.end() ? QString() : k->second;
}

struct Entry {
  QStringList types;
  bool resolve = false;
};

// Every desktop entry by its id ("kde-foo.desktop" for applications/kde/
// foo.desktop); the first folder that has an id decides it.
std::map<QString, Entry> entries(const QStringList& dataFolders) {
  std::map<QString, Entry> found;
  std::set<QString> seen;
  for (const QString& data : dataFolders) {
    const QDir applications(QDir(data).filePath(QStringLiteral("applications")));
    QDirIterator it(applications.path(), {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString id = applications.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
      // The id is claimed before the file is read, so an entry skipped below, hidden or without
      // its group, still masks the same id in less important folders.
      if (!seen.insert(id).second) continue;
      const KeyFile file = readKeyFile(path);
      const QString group = QStringLiteral("Desktop Entry");
      if (file.find(group) == file.end()) continue;
      if (valueOf(file, group, QStringLiteral("Hidden")) == QLatin1String("true")) continue;
      // Being left out of the map, it also fails the installed test in find(), so a mimeapps.list
      // that names it adds nothing.
      if (id == kOwnEntry) continue;
      Entry entry;
      entry.types = listOf(valueOf(file, group, QStringLiteral("MimeType")));
      entry.resolve = id.startsWith(QLatin1String("com.blackmagicdesign.resolve"), Qt::CaseInsensitive) ||
                      valueOf(file, group, QStringLiteral("Name")).startsWith(QLatin1String("DaVinci Resolve"));
      found.emplace(id, std::move(entry));
    }
  }
  return found;
}

}  // namespace

Folders Folders::fromEnvironment() {
  auto folders = [](const char* homeVariable, const QString& homeDefault, const char* dirsVariable,
                    const QString& dirsDefault) {
    QStringList out;
    // An unset variable and an empty one read alike here, and both take the default.
    QString home = qEnvironmentVariable(homeVariable);
    out << (home.isEmpty() ? homeDefault : home);
    QString dirs = qEnvironmentVariable(dirsVariable);
    out << (dirs.isEmpty() ? dirsDefault : dirs).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return out;
  };
  return {folders("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                  QStringLiteral("/etc/xdg")),
          folders("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                  QStringLiteral("/usr/local/share/:/usr/share/"))};
}

Openers find(const Folders& folders) {
  const std::map<QString, Entry> installed = entries(folders.data);
  // (type, id) pairs: those the entries declare, then what the
  // mimeapps.list files add and remove, the most important file last so
  // that it has the final word.
  std::set<std::pair<QString, QString>> associations;
  for (const auto& [id, entry] : installed)
    for (const QString& type : entry.types) associations.emplace(type, id);
  QStringList lists;
  for (const QString& config : folders.config) lists << QDir(config).filePath(QStringLiteral("mimeapps.list"));
  for (const QString& data : folders.data) lists << QDir(data).filePath(QStringLiteral("applications/mimeapps.list"));
  // Backwards, because the lists run from most to least important. With the default folders, a
  // type that /etc/xdg/mimeapps.list removes comes back when ~/.config/mimeapps.list adds it,
  // since that file is read last.
  for (auto list = lists.crbegin(); list != lists.crend(); ++list) {
    const KeyFile file = readKeyFile(*list);
    for (const char* group : {"Added Associations", "Default Applications"})
      if (const auto g = file.find(QString::fromLatin1(group)); g != file.end())
        for (const auto& [type, ids] : g->second)
          for (const QString& id : listOf(ids)) associations.emplace(type, id);
    // Done after the additions, so an id both added and removed in one file ends up removed.
    if (const auto g = file.find(QStringLiteral("Removed Associations")); g != file.end())
      for (const auto& [type, ids] : g->second)
        for (const QString& id : listOf(ids)) associations.erase({type, id});
  }
  Openers openers;
  for (const auto& [type, id] : associations) {
    // An association names an application that must be there.
    if (installed.find(id) == installed.end()) continue;
    openers.fcpxml |= kFcpxmlTypes.contains(type);
    openers.mlt |= kMltTypes.contains(type);
    openers.kdenlive |= kKdenliveTypes.contains(type);
  }
  // Kept apart from the associations, so a Removed Associations line does not switch this off.
  // Hiding the entry does, since it then never gets into the map.
  for (const auto& [id, entry] : installed) openers.fcpxml |= entry.resolve;
  return openers;
}

}  // namespace corvane::app::editors
