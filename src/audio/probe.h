// Probing: what a media file says of itself (model/media_probe.h), read with
// FFmpeg's probe beside the decoding, without decoding any of it (but for a
// file whose header cannot hold what it says). The footage reader is handed
// probeMedia, and knows nothing of FFmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "model/media_probe.h"
#include "model/rtime.h"
#include "model/timecode.h"

namespace corvane {

/// @brief The probe of the local file at `path`, opened as every media file
/// is (audio/media_file.h). A clip's length is its container's, or its
/// streams' when they all end sooner; where the file's size cannot hold
/// that long (a header that lies), it is measured by what decodes of it,
/// and a file whose length cannot be established is no clip. `stop`, when
/// given, ends the probe at FFmpeg's next wait; it must outlive the call.
ProbeResult probeMedia(const std::filesystem::path& path, const std::stop_token* stop = nullptr);

/// @brief True when `bytes` can hold `seconds` of media at the least rate
/// its streams need (`leastBytesPerSecond`): a header claiming more lies.
bool sizeCanHold(double seconds, int64_t bytes, double leastBytesPerSecond);

/// @brief When recording began, as sortable digits (sortableTime), from
/// what a file's tags say: its creation time, else a broadcast WAV's
/// origination date and time; "" when they do not say.
std::string recordedTime(const std::optional<std::string>& creation, const std::optional<std::string>& date,
                         const std::optional<std::string>& time);

/// @brief The frame duration of `rate` frames a second: the standard rate
/// within 0.2 % of it when there is one (a phone's variable 29.96 is
/// 1001/30000), else the rate as it is, to a thousandth of a frame; 1/25
/// for a rate no camera shoots (not from 1 to 1000 frames a second).
RTime frameDurationOf(double rate);

/// @brief The digits of a date and time ("2024-05-01T12:34:56.5Z" is
/// "20240501123456.5"), so that two of them compare as text; "" when `text`
/// holds no full date and time.
std::string sortableTime(std::string_view text);


}  // namespace corvane
