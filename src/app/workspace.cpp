// GLib's headers use the word "signals", which Qt turns into a macro: they
// come first.
#if !defined(__APPLE__)
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#endif

#include "app/workspace.h"

#include "app/final_cut.h"

#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace corvane::app::workspace {

#if defined(__APPLE__)
// macOS: a stand-in for launch services until the macOS build gets its own
// Objective-C++ layer over launch services. It knows the two install paths
// of Final Cut Pro and hands the rest to /usr/bin/open, which asks launch
// services.

std::optional<Application> application(const QString& bundleId) {
  for (size_t i = 0; i < finalcut::bundleIds.size(); ++i) {
    const QString path = QString::fromLatin1(finalcut::installPaths[i]);
    if (bundleId == QLatin1String(finalcut::bundleIds[i]) && QFileInfo(path).isDir()) return Application{path, path};
  }
  return std::nullopt;
}

bool open(const QString& file, const Application& application) {
  return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-a"), application.entry, file});
}

bool reveal(const QString& file) {
  return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), file});
}

bool canReveal() { return true; }

bool openWithChooser(const QString&) { return false; }

#else

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using AppInfoPtr = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;
using FilePtr = std::unique_ptr<GFile, GObjectUnref>;
struct GFreeChars {
  void operator()(char* p) const { g_free(p); }
};
using CharsPtr = std::unique_ptr<char, GFreeChars>;

// The XDG applications folders, most important first.
QStringList applicationFolders() {
  QStringList folders;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
  folders << home;
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share/:/usr/share/");
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) folders << dir;
  for (QString& folder : folders) folder = QDir(folder).filePath(QStringLiteral("applications"));
  return folders;
}

}  // namespace

std::optional<Application> application(const QString& bundleId) {
  const QString name = bundleId + QStringLiteral(".desktop");
  for (const QString& folder : applicationFolders()) {
    const QString entry = QDir(folder).filePath(name);
    if (!QFileInfo(entry).isFile()) continue;
    // The first entry of that name decides, as in the XDG look-up: a broken
    // or hidden one hides the ones below it.
    AppInfoPtr info(g_desktop_app_info_new_from_filename(QFile::encodeName(entry).constData()));
    if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
    CharsPtr path(g_desktop_app_info_get_string(info.get(), "Path"));
    if (path && *path) return Application{entry, QFile::decodeName(path.get())};
    // The program is the first word of Exec, which may be quoted (GIO's own
    // answer, g_app_info_get_executable, stops at the first space).
    CharsPtr exec(g_desktop_app_info_get_string(info.get(), "Exec"));
    gchar** argv = nullptr;
    if (!exec || !g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr)) return std::nullopt;
    CharsPtr found(argv[0] ? g_find_program_in_path(argv[0]) : nullptr);
    g_strfreev(argv);
    if (!found) return std::nullopt;
    return Application{entry, QFileInfo(QFile::decodeName(found.get())).absolutePath()};
  }
  return std::nullopt;
}

bool open(const QString& file, const Application& application) {
  AppInfoPtr info(g_desktop_app_info_new_from_filename(QFile::encodeName(application.entry).constData()));
  if (!info) return false;
  FilePtr gfile(g_file_new_for_path(QFile::encodeName(file).constData()));
  GList files{gfile.get(), nullptr, nullptr};
  GError* error = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &error);
  if (error) g_error_free(error);
  return launched;
}

bool reveal(const QString& file) {
  // The file managers that implement the freedesktop interface select the
  // file; the others at least get its folder.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return true;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

bool canReveal() {
  const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // Asked of the bus itself, with the same short wait as reveal(): the
    // window asks while it opens, and a bus that does not answer must not
    // hold it for D-Bus's default 25 seconds.
    auto ask = [&](const char* method, const QVariantList& arguments) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
          QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
      call.setArguments(arguments);
      const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
      return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().front()
                                                                                         : QVariant();
    };
    if (ask("NameHasOwner", {fileManager}).toBool()) return true;
    if (ask("ListActivatableNames", {}).toStringList().contains(fileManager)) return true;
  }
  // What QDesktopServices falls back on, through xdg-open: the application
  // the MIME database gives folders.
  std::unique_ptr<GAppInfo, GObjectUnref> folders(g_app_info_get_default_for_type("inode/directory", FALSE));
  return folders != nullptr;
}

bool openWithChooser(const QString& file) {
  // Corvane is the default application for its own documents, so opening
  // with the default would only open Corvane again: the portal asks instead.
  QFile opened(file);
  if (!opened.open(QIODevice::ReadOnly)) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(opened.handle()))
       << QVariantMap{{QStringLiteral("ask"), true}};
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

#endif

bool openWithDefault(const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); }

}  // namespace corvane::app::workspace
