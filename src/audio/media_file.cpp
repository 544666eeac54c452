#include "audio/media_file.h"

#include <cerrno>
#include <mutex>
#include <string_view>

#include "base/regular_file.h"

extern "C" {
#include <libavutil/log.h>
}

namespace corvane::audio {

namespace {

// Every file FFmpeg opens for this context comes through here: the media
// itself and whatever it names. Each is looked at and opened without
// waiting (RegularFile), then handed to the file protocol under a name for
// that same open file, so that nothing can be swapped in between.
int openRegularFile(AVFormatContext* format, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
  std::string_view name(url);
  if (name.starts_with("file:")) name.remove_prefix(5);
  else if (name.find("://") != std::string_view::npos) return AVERROR(EPERM);  // another protocol
  const RegularFile file{std::filesystem::path(name)};
  if (!file.ok()) return file.notRegular() ? kNotRegularFile : AVERROR(file.error());
  // Where the system cannot name the open file, by its name, just looked at.
  const std::string reopened = file.reopenPath();
  const std::string same = "file:" + (reopened.empty() ? std::string(name) : reopened);
  AVDictionary* mine = nullptr;
  AVDictionary** opts = options ? options : &mine;
  av_dict_set(opts, "protocol_whitelist", "file", 0);
  const int ret = avio_open2(pb, same.c_str(), flags, &format->interrupt_callback, opts);
  av_dict_free(&mine);
  return ret;
}

}  // namespace

int openMedia(const std::filesystem::path& path, FormatCtxPtr& format, Dictionary& options,
              const std::stop_token* stop) {
  quietLibraryLog();
  format.reset();
  // Local files only: through the file protocol, and nothing the file names
  // (playlists, references) may bring in another protocol.
  options.set("protocol_whitelist", "file");
  AVFormatContext* opened = avformat_alloc_context();
  if (!opened) return AVERROR(ENOMEM);
  if (stop) {
    // FFmpeg asks this whenever it waits on the file, so a stopped run ends
    // its read instead of waiting on it.
    opened->interrupt_callback.callback = [](void* token) {
      return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
    };
    opened->interrupt_callback.opaque = const_cast<std::stop_token*>(stop);
  }
  opened->io_open = openRegularFile;
  // The name keeps its extension, which FFmpeg's probe weighs.
  const std::string url = "file:" + path.string();
  const int ret = avformat_open_input(&opened, url.c_str(), nullptr, options.address());
  if (ret < 0) return ret;  // `opened` is freed and null
  format.reset(opened);
  return 0;
}

std::string mediaErrorText(int code) {
  if (code == kNotRegularFile) return notRegularText();
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void quietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace corvane::audio
