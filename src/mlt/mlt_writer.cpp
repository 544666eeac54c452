#include "mlt/mlt_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/l10n.h"
#include "base/numeric.h"
#include "base/sync_error.h"
#include "mlt/mlt_services.h"
#include "model/lane_frames.h"
#include "model/xml.h"

namespace corvane {

using mlt::setProperty;
using mlt::text;
using xml::setAttr;

namespace {

class Writer {
 public:
  Writer(const FCPProject& project, bool correctDrift, Document& result)
      : project_(project), frame_(project.frameDuration.reduced()), frameSeconds_(frame_.seconds()),
        origin_(timelineOrigin(project)), correctDrift_(correctDrift), result_(result) {}

  std::string write(const Angle& reference) {
    pugi::xml_document out;
    pugi::xml_node declaration = out.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    pugi::xml_node mlt = out.append_child("mlt");
    setAttr(mlt, "LC_NUMERIC", "C");
    setAttr(mlt, "version", mlt::kVersion);
    setAttr(mlt, "title", project_.name);
    // Shotcut's playlist panel; the timeline is the tractor, the last service.
    setAttr(mlt, "producer", "main_bin");
    mlt::addProfile(mlt, project_, frame_);
    pugi::xml_node bin = mlt.append_child("playlist");
    setAttr(bin, "id", "main_bin");
    setProperty(bin, "xml_retain", "1");

    // Shotcut's background: black under every track, as long as the
    // timeline; its length is known once the tracks are laid out.
    pugi::xml_node black = mlt.append_child("producer");
    setAttr(black, "id", "black");
    pugi::xml_node background = mlt.append_child("playlist");
    setAttr(background, "id", "background");

    struct Track {
      std::string playlist;
      bool video;
      bool heard;  // its sound plays
    };
    std::vector<Track> tracks;
    int64_t length = 1;
    for (const auto& angle : project_.angles) {
      const bool video = angle->hasVideo();
      const std::string id = "playlist" + text(int64_t(tracks.size()));
      // The track's name says which one the others were synced to.
      const std::string name = angle.get() == &reference ? L("%@ (reference)", angle->name) : angle->name;
      length = std::max(length, writeTrack(mlt, *angle, id, name, video));
      tracks.push_back({id, video, angle.get() == &reference});
    }

    const std::string last = text(length - 1);
    setAttr(black, "in", "0");
    setAttr(black, "out", last);
    setProperty(black, "length", text(length));
    setProperty(black, "eof", "pause");
    setProperty(black, "resource", "0");
    setProperty(black, "aspect_ratio", "1");
    setProperty(black, "mlt_service", "color");
    setProperty(black, "mlt_image_format", "rgba");
    setProperty(black, "set.test_audio", "0");
    pugi::xml_node entry = background.append_child("entry");
    setAttr(entry, "producer", "black");
    setAttr(entry, "in", "0");
    setAttr(entry, "out", last);

    pugi::xml_node tractor = mlt.append_child("tractor");
    setAttr(tractor, "id", "tractor0");
    setAttr(tractor, "title", project_.name);
    setAttr(tractor, "in", "0");
    setAttr(tractor, "out", last);
    setProperty(tractor, "shotcut", "1");
    // Shotcut's markers of the timeline: one over each clip not aligned,
    // saying why, for the editor to find it without the report, and one
    // over each clip placed by hand.
    if (!marks_.empty()) {
      pugi::xml_node markers = tractor.append_child("properties");
      setAttr(markers, "name", "shotcut:markers");
      for (size_t i = 0; i < marks_.size(); ++i) {
        pugi::xml_node marker = markers.append_child("properties");
        setAttr(marker, "name", text(int64_t(i)));
        setProperty(marker, "text", marks_[i].text);
        setProperty(marker, "start", clock(marks_[i].first));
        setProperty(marker, "end", clock(marks_[i].last));
        setProperty(marker, "color", marks_[i].colour);
      }
    }
    setAttr(tractor.append_child("track"), "producer", "background");
    for (const Track& t : tracks) {
      pugi::xml_node track = tractor.append_child("track");
      setAttr(track, "producer", t.playlist);
      // The reference's sound is what the editor cuts to; every other
      // track's is muted, there to unmute (as the multicam plays its
      // reference angle's sound only). An audio track has no picture to
      // show.
      if (t.video && !t.heard) setAttr(track, "hide", "audio");
      if (!t.video) setAttr(track, "hide", t.heard ? "video" : "both");
    }
    // Every track's sound is summed into the background's, and every video
    // track is laid over the tracks below it, so that unmuting or hiding a
    // track in the editor does what it says. As Shotcut's own projects: the
    // lowest video track (Shotcut's V1) is not blended, and each one above
    // it is blended onto it. Shotcut switches V1's blend off and moves the
    // others onto V1 when it opens a project, so a document laid out
    // otherwise would show another picture in Shotcut, and in what it saves,
    // than in melt.
    int64_t transitions = 0;
    auto transition = [&](int64_t a, size_t b, const char* service) {
      pugi::xml_node t = tractor.append_child("transition");
      setAttr(t, "id", "transition" + text(transitions++));
      setProperty(t, "a_track", text(a));
      setProperty(t, "b_track", text(int64_t(b)));
      setProperty(t, "mlt_service", service);
      return t;
    };
    int64_t lowestVideo = 0;  // the tractor's index of V1, once met
    for (size_t i = 0; i < tracks.size(); ++i) {
      pugi::xml_node mix = transition(0, i + 1, "mix");
      setProperty(mix, "always_active", "1");
      setProperty(mix, "sum", "1");
      if (!tracks[i].video) continue;
      // qtblend rather than frei0r's cairoblend: it comes with MLT itself.
      pugi::xml_node blend = transition(lowestVideo, i + 1, "qtblend");
      setProperty(blend, "threads", "0");
      setProperty(blend, "disable", lowestVideo == 0 ? "1" : "0");
      if (lowestVideo == 0) lowestVideo = int64_t(i + 1);
    }

    return xml::save(out, "  ");
  }

 private:
  // One lane as a playlist: its clips in the order of their positions, a
  // blank before each that starts after the end of the one before; returns
  // its length in frames.
  int64_t writeTrack(pugi::xml_node mlt, const Angle& angle, const std::string& id, const std::string& name,
                     bool video) {
    std::vector<const TimelineClip*> clips;
    for (const auto& c : angle.clips)
      if (isWritten(*c)) clips.push_back(c.get());
    std::stable_sort(clips.begin(), clips.end(),
                     [](const TimelineClip* a, const TimelineClip* b) { return a->position < b->position; });
    // The clips' services come before the playlist that names them.
    std::vector<std::pair<int64_t, pugi::xml_node>> items;  // blank length (0 for none), entry
    pugi::xml_document entries;
    int64_t cursor = 0;
    for (const TimelineClip* clip : clips) {
      const int64_t start = startOnLane(*clip, origin_, frameSeconds_, cursor);
      pugi::xml_node entry = entries.append_child("entry");
      const int64_t played = writeClip(mlt, *clip, documentPath(clip->asset)->string(), video, entry);
      items.emplace_back(start - cursor, entry);
      cursor = addFrames(start, played);
      if (std::optional<std::string> mark = notAlignedMark(*clip))
        marks_.push_back({clip->name + ": " + *mark, start, cursor - 1, kNotAlignedColour});
      if (std::optional<std::string> mark = handPlacedMark(*clip, project_.timecode))
        marks_.push_back({clip->name + ": " + *mark, start, cursor - 1, kHandPlacedColour});
    }
    pugi::xml_node playlist = mlt.append_child("playlist");
    setAttr(playlist, "id", id);
    setProperty(playlist, video ? "shotcut:video" : "shotcut:audio", "1");
    setProperty(playlist, "shotcut:name", name);
    setProperty(playlist, "kdenlive:track_name", angle.name);
    for (const auto& [blank, entry] : items) {
      if (blank > 0) setAttr(playlist.append_child("blank"), "length", text(blank));
      playlist.append_copy(entry);
    }
    return cursor;
  }

  // The service that plays `clip` and its playlist `entry`; returns the
  // frames the entry lasts.
  int64_t writeClip(pugi::xml_node mlt, const TimelineClip& clip, const std::string& resource, bool videoTrack,
                    pugi::xml_node entry) {
    Correction correction = Correction::notAsked;
    if (clip.drift) {
      correction = mlt::correctionOf(clip, correctDrift_);
      result_.corrections.push_back({&clip, correction});
    }
    const mlt::ClipFrames f = mlt::framesOf(clip, frameSeconds_, correction);

    // A chain carries the time remap; a clip at its own speed stays a plain
    // producer, which every reader of MLT XML knows.
    const std::string id = f.retimed ? "chain" + text(chains_++) : "producer" + text(producers_++);
    pugi::xml_node service = mlt.append_child(f.retimed ? "chain" : "producer");
    setAttr(service, "id", id);
    // A chain given a length keeps the in and out points it is given (MLT
    // 7.12 plays one without them in silence), so both are written.
    setAttr(service, "in", "0");
    setAttr(service, "out", text(f.end - 1));
    setProperty(service, "length", text(f.end));
    setProperty(service, "eof", "pause");
    setProperty(service, "resource", resource);
    setProperty(service, "mlt_service", "avformat");
    setProperty(service, "seekable", "1");
    // A sound file on a video lane shows nothing rather than MLT's test card.
    if (!clip.asset.hasVideo && videoTrack) setProperty(service, "video_index", "-1");
    if (!clip.asset.hasAudio) setProperty(service, "audio_index", "-1");
    setProperty(service, "shotcut:caption", clip.name);
    setProperty(service, "kdenlive:clipname", clip.name);
    if (f.retimed) mlt::addTimeRemap(service, f, frameSeconds_);
    setAttr(entry, "producer", id);
    setAttr(entry, "in", text(f.in));
    setAttr(entry, "out", text(f.end - 1));
    return f.length;
  }

  // Frame `frame` as Shotcut writes a time: "HH:MM:SS.mmm", which it reads
  // back to the nearest frame at any rate.
  std::string clock(int64_t frame) const {
    const int64_t ms = std::llround(double(frame) * frameSeconds_ * 1000);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buffer;
  }

  // A clip not aligned is marked in red; one placed by hand in green, so
  // that the two are told apart in the timeline.
  static constexpr const char* kNotAlignedColour = "#ff0000";
  static constexpr const char* kHandPlacedColour = "#00a000";

  struct Mark {
    std::string text;
    int64_t first, last;  // frames
    const char* colour;
  };

  const FCPProject& project_;
  const RTime frame_;
  const double frameSeconds_;
  const double origin_;
  const bool correctDrift_;
  Document& result_;
  int64_t producers_ = 0, chains_ = 0;
  std::vector<Mark> marks_;  // in the order of the tracks
};

}  // namespace

Document buildMlt(const FCPProject& project, const Angle& reference, bool correctDrift) {
  return xml::madeWhole("MLT", [&] {
    Document result;
    result.format = DocumentFormat::mlt;
    result.data = Writer(project, correctDrift, result).write(reference);
    return result;
  });
}

}  // namespace corvane
