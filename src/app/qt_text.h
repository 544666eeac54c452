// The one place where engine text and paths become Qt's and back. The
// engine speaks UTF-8 std::string and std::filesystem::path.
#pragma once

#include <filesystem>
#include <string>

#include <QFile>
#include <QString>

namespace corvane::app {

/// @brief Engine text (UTF-8) as a QString; wrap every L(...) shown by Qt.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

/// @brief A QString as engine text (UTF-8).
inline std::string u8(const QString& text) { return text.toStdString(); }

/// @brief A local file path as the engine's path, in the file system's encoding.
inline std::filesystem::path toPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

/// @brief An engine path as a QString.
inline QString fromPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

}  // namespace corvane::app
