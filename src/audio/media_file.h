// Opening a media file with FFmpeg: the one way every reader of media (the
// decoder, the probe of a card's clips) opens one. Through FFmpeg's file
// protocol alone, and only regular files: the file itself, and any file it
// makes FFmpeg open in turn (a playlist's segments, a reference movie's
// media), so that no name inside a file can hold a read on a pipe or open a
// device.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "audio/ffmpeg_ptr.h"

extern "C" {
#include <libavutil/error.h>
}

namespace corvane::audio {

/// The error an open returns when the path, or a file the media names,
/// is not a regular file (a pipe, a device, a folder).
inline constexpr int kNotRegularFile = FFERRTAG('N', 'R', 'E', 'G');

/// @brief Opens the local file at `path` into `format` (left null on
/// failure), with `options` for the demuxer and the file protocol. `stop`,
/// when given, is asked whenever FFmpeg waits, and ends the open or any
/// later read with AVERROR_EXIT; it must outlive `format`. Returns 0 or a
/// negative FFmpeg error code (kNotRegularFile among them).
int openMedia(const std::filesystem::path& path, FormatCtxPtr& format, Dictionary& options,
              const std::stop_token* stop = nullptr);

/// @brief FFmpeg's text for an error code, "not a regular file" for
/// kNotRegularFile.
std::string mediaErrorText(int code);

/// @brief Keeps FFmpeg's log off standard error, where the command line
/// prints its report: once for the process, before any file is opened.
void quietLibraryLog();

}  // namespace corvane::audio
