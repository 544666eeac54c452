#include "mlt/kdenlive_writer.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/l10n.h"
#include "base/sync_error.h"
#include "model/lane_frames.h"
#include "mlt/mlt_services.h"
#include "model/xml.h"

namespace corvane {

using mlt::jsonString;
using mlt::setProperty;
using mlt::text;
using xml::setAttr;

namespace {

// The release whose project format the document follows: Debian 12's.
// Kdenlive 22.12 refuses to trust a project without its document version.
constexpr const char* kKdenliveVersion = "22.12.3";
constexpr const char* kDocumentVersion = "1.04";
// Kdenlive's mark on the transitions and filters it makes itself; one
// without it is taken for the user's, and an automatic one of those is
// "invalid" and removed.
constexpr const char* kInternal = "237";
// The first id Kdenlive gives a clip of its bin (1 is its root folder).
constexpr int64_t kFirstBinId = 2;

// What Kdenlive calls the kind of a bin clip.
const char* clipType(const Asset& asset) {
  if (asset.hasVideo && !asset.hasAudio) return "2";  // video only
  if (!asset.hasVideo && asset.hasAudio) return "1";  // audio only
  return "0";                                          // audio and video
}

// A number that names the document among Kdenlive's caches, the same for
// the same shoot: an FNV-1a hash of its name and media, as a millisecond
// time would look (Kdenlive takes the time of a project's creation).
class DocumentId {
 public:
  void add(std::string_view s) {
    for (const char c : s) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    hash_ = (hash_ ^ 0xFF) * 1099511628211ULL;  // so that "ab"+"c" differs from "a"+"bc"
  }
  std::string value() const { return text(int64_t(1000000000000 + hash_ % 1000000000000)); }

 private:
  uint64_t hash_ = 14695981039346656037ULL;
};

class Writer {
 public:
  Writer(const FCPProject& project, bool correctDrift, Document& result)
      : project_(project), frame_(project.frameDuration.reduced()), frameSeconds_(frame_.seconds()),
        origin_(timelineOrigin(project)), correctDrift_(correctDrift), result_(result) {}

  std::string write(const Angle& reference) {
    layOut(reference);

    pugi::xml_document out;
    pugi::xml_node declaration = out.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    pugi::xml_node mlt = out.append_child("mlt");
    setAttr(mlt, "LC_NUMERIC", "C");
    setAttr(mlt, "version", mlt::kVersion);
    // Kdenlive's bin; the timeline is the tractor, the last service.
    setAttr(mlt, "producer", "main_bin");
    mlt::addProfile(mlt, project_, frame_);

    // The bin's clips, then the bin itself, which must come before every
    // track's playlist: Kdenlive reads its document properties from the
    // first playlist of the document.
    DocumentId documentId;
    documentId.add(project_.name);
    for (const BinClip& b : bin_) {
      documentId.add(b.path);
      pugi::xml_node producer = mlt.append_child("producer");
      setAttr(producer, "id", "producer" + text(producers_++));
      writeMedia(producer, b.path, *b.asset, b.name, b.id, b.length);
      b.producer = producer.attribute("id").value();
    }
    pugi::xml_node mainBin = mlt.append_child("playlist");
    setAttr(mainBin, "id", "main_bin");
    writeDocumentProperties(mainBin, documentId.value());
    for (const BinClip& b : bin_) {
      pugi::xml_node entry = mainBin.append_child("entry");
      setAttr(entry, "producer", b.producer);
      setAttr(entry, "in", "0");
      setAttr(entry, "out", text(b.length - 1));
    }

    pugi::xml_node black = mlt.append_child("producer");
    setAttr(black, "id", "black_track");
    setAttr(black, "in", "0");
    setAttr(black, "out", text(length_ - 1));
    setProperty(black, "length", "2147483647");  // as Kdenlive's: endless
    setProperty(black, "eof", "continue");
    setProperty(black, "resource", "black");
    setProperty(black, "aspect_ratio", "1");
    setProperty(black, "mlt_service", "color");
    setProperty(black, "mlt_image_format", "rgba");
    setProperty(black, "set.test_audio", "0");

    std::vector<std::string> tractors;
    for (const Track& t : tracks_) tractors.push_back(writeTrack(mlt, t));

    pugi::xml_node timeline = mlt.append_child("tractor");
    setAttr(timeline, "id", "tractor" + text(int64_t(tractors.size())));
    setAttr(timeline, "in", "0");
    setAttr(timeline, "out", text(length_ - 1));
    setAttr(timeline.append_child("track"), "producer", "black_track");
    for (const std::string& t : tractors) setAttr(timeline.append_child("track"), "producer", t);
    // Kdenlive's own: every audio track summed into the black track's sound,
    // every video track laid in order onto the black, so that each upper
    // track covers the ones below it.
    int64_t transitions = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      pugi::xml_node t = timeline.append_child("transition");
      setAttr(t, "id", "transition" + text(transitions++));
      setProperty(t, "a_track", "0");
      setProperty(t, "b_track", text(int64_t(i + 1)));
      if (tracks_[i].video) {
        setProperty(t, "compositing", "0");
        setProperty(t, "distort", "0");
        setProperty(t, "rotate_center", "0");
        setProperty(t, "mlt_service", "qtblend");
        setProperty(t, "kdenlive_id", "qtblend");
      } else {
        setProperty(t, "mlt_service", "mix");
        setProperty(t, "kdenlive_id", "mix");
      }
      setProperty(t, "internal_added", kInternal);
      setProperty(t, "always_active", "1");
      if (!tracks_[i].video) {
        setProperty(t, "accepts_blanks", "1");
        setProperty(t, "sum", "1");
      }
    }
    return xml::save(out, " ");
  }

 private:
  // One use of a clip on a track.
  struct Use {
    const TimelineClip* clip;
    int64_t start;  // its first frame on the timeline
    mlt::ClipFrames frames;
    size_t bin;     // its media's index in bin_
  };
  struct Track {
    const Angle* angle;
    std::string name;
    bool video;
    bool heard;  // an audio track that is not muted
    std::vector<Use> uses;
  };
  struct BinClip {
    std::string path;
    const Asset* asset;
    std::string name;
    int64_t id;
    int64_t length = 1;           // frames, enough for every use
    mutable std::string producer;  // its service's id, once written
  };

  // Where every clip goes: its bin clip, its frames, and the tracks that
  // carry its picture and its sound. Kdenlive's timeline lists the audio
  // tracks from the lowest up (A1 is the one nearest the video), then the
  // video tracks from V1 up.
  void layOut(const Angle& reference) {
    std::map<std::string, size_t> binIndex;
    std::vector<Track> pictures, sounds, otherSounds, camerasSounds;
    for (const auto& angle : project_.angles) {
      const bool video = angle->hasVideo();
      const bool isReference = angle.get() == &reference;
      // The track's name says which one the others were synced to.
      const std::string name = isReference ? L("%@ (reference)", angle->name) : angle->name;
      Track picture{angle.get(), name, true, false, {}}, sound{angle.get(), name, false, isReference, {}};

      std::vector<const TimelineClip*> clips;
      for (const auto& c : angle->clips)
        if (isWritten(*c)) clips.push_back(c.get());
      std::stable_sort(clips.begin(), clips.end(),
                       [](const TimelineClip* a, const TimelineClip* b) { return a->position < b->position; });
      // Counted over the whole lane, as the other writers count it, so that
      // a clip's picture and sound start on the same frame as there.
      int64_t cursor = 0;
      for (const TimelineClip* clip : clips) {
        const int64_t start = startOnLane(*clip, origin_, frameSeconds_, cursor);
        Correction correction = Correction::notAsked;
        if (clip->drift) {
          correction = mlt::correctionOf(*clip, correctDrift_);
          result_.corrections.push_back({clip, correction});
        }
        const mlt::ClipFrames frames = mlt::framesOf(*clip, frameSeconds_, correction);
        cursor = addFrames(start, frames.length);
        length_ = std::max(length_, cursor);

        const std::string path = documentPath(clip->asset)->string();
        auto [it, added] = binIndex.try_emplace(path, bin_.size());
        if (added) bin_.push_back({path, &clip->asset, clip->name, kFirstBinId + int64_t(bin_.size()), 1, {}});
        BinClip& b = bin_[it->second];
        b.length = std::max(b.length, frames.end);
        const Use use{clip, start, frames, it->second};
        // A sound file on a lane of cameras is on its sound track only; a
        // picture without sound on its video track only.
        if (video && clip->asset.hasVideo) picture.uses.push_back(use);
        if (!video || clip->asset.hasAudio) sound.uses.push_back(use);
        if (std::optional<std::string> mark = notAlignedMark(*clip))
          guides_.push_back({start, clip->name + ": " + *mark, kNotAlignedCategory});
        if (std::optional<std::string> mark = handPlacedMark(*clip, project_.timecode))
          guides_.push_back({start, clip->name + ": " + *mark, kHandPlacedCategory});
      }
      if (video) pictures.push_back(std::move(picture));
      // A lane of cameras none of whose clips has sound has no sound track.
      if (!sound.uses.empty() || !video) {
        if (isReference) sounds.push_back(std::move(sound));
        else if (video) camerasSounds.push_back(std::move(sound));
        else otherSounds.push_back(std::move(sound));
      }
    }
    // From A1 outward: the reference, the other audio angles, the cameras'
    // sound, each in the project's order.
    sounds.insert(sounds.end(), std::make_move_iterator(otherSounds.begin()), std::make_move_iterator(otherSounds.end()));
    sounds.insert(sounds.end(), std::make_move_iterator(camerasSounds.begin()),
                  std::make_move_iterator(camerasSounds.end()));
    tracks_.assign(std::make_move_iterator(sounds.rbegin()), std::make_move_iterator(sounds.rend()));
    tracks_.insert(tracks_.end(), std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end()));
    std::stable_sort(guides_.begin(), guides_.end(),
                     [](const Guide& a, const Guide& b) { return a.position < b.position; });
  }

  // The properties Kdenlive reads a file's clip by, on the bin's clip and on
  // each of its uses on the timeline.
  void writeMedia(pugi::xml_node service, const std::string& path, const Asset& asset, const std::string& name,
                  int64_t id, int64_t end) {
    setAttr(service, "in", "0");
    setAttr(service, "out", text(end - 1));
    setProperty(service, "length", text(end));
    setProperty(service, "eof", "pause");
    setProperty(service, "resource", path);
    if (!asset.hasVideo) setProperty(service, "video_index", "-1");
    if (!asset.hasAudio) setProperty(service, "audio_index", "-1");
    setProperty(service, "mlt_service", "avformat-novalidate");
    setProperty(service, "seekable", "1");
    setProperty(service, "kdenlive:clipname", name);
    setProperty(service, "kdenlive:clip_type", clipType(asset));
    setProperty(service, "kdenlive:folderid", "-1");  // the bin's root
    setProperty(service, "kdenlive:id", text(id));
  }

  void writeDocumentProperties(pugi::xml_node bin, const std::string& documentId) {
    // The track Kdenlive selects: the reference's, else the first.
    int64_t active = 0;
    for (size_t i = 0; i < tracks_.size(); ++i)
      if (tracks_[i].heard) active = int64_t(i);
    auto doc = [&](const char* name, std::string_view value) {
      setProperty(bin, (std::string("kdenlive:docproperties.") + name).c_str(), value);
    };
    doc("activeTrack", text(active));
    doc("audioChannels", "2");
    doc("audioTarget", "-1");
    doc("compositing", "1");
    doc("documentid", documentId);
    doc("enableproxy", "0");
    doc("kdenliveversion", kKdenliveVersion);
    doc("position", "0");
    doc("version", kDocumentVersion);
    doc("videoTarget", "-1");
    doc("zonein", "0");
    doc("zoneout", text(std::min<int64_t>(length_, 75)));
    // A guide is a marker of the timeline: one at each clip not aligned, and
    // one at each clip placed by hand.
    std::string guides = "[";
    for (const Guide& g : guides_) {
      if (guides.size() > 1) guides += ",";
      guides += "\n    {\n        \"comment\": " + jsonString(g.text) +
                ",\n        \"pos\": " + text(g.position) + ",\n        \"type\": " + g.category + "\n    }";
    }
    doc("guides", guides + (guides_.empty() ? "]" : "\n]"));
    // A clip's picture and its sound move together, as Kdenlive groups a
    // clip it puts on two tracks; a leaf is "track:frame", the tracks
    // counted from the lowest audio track.
    std::map<const TimelineClip*, std::vector<std::string>> leaves;
    for (size_t i = 0; i < tracks_.size(); ++i)
      for (const Use& u : tracks_[i].uses) leaves[u.clip].push_back(text(int64_t(i)) + ":" + text(u.start));
    std::string groups = "[";
    for (const auto& angle : project_.angles)
      for (const auto& c : angle->clips) {
        auto it = leaves.find(c.get());
        if (it == leaves.end() || it->second.size() < 2) continue;
        if (groups.size() > 1) groups += ",";
        groups += "\n    {\n        \"children\": [";
        for (size_t i = 0; i < it->second.size(); ++i)
          groups += std::string(i ? "," : "") + "\n            {\n                \"data\": \"" + it->second[i] +
                    "\",\n                \"leaf\": \"clip\",\n                \"type\": \"Leaf\"\n            }";
        groups += "\n        ],\n        \"type\": \"AVSplit\"\n    }";
      }
    doc("groups", groups + (groups.size() > 1 ? "\n]" : "]"));
    setProperty(bin, "kdenlive:documentnotes", "");
    setProperty(bin, "xml_retain", "1");
  }

  // One track: a copy of each clip's service for it, the track's two
  // playlists (Kdenlive keeps the second for mixes between clips of one
  // track, and fails to load a track without it) and the tractor over them;
  // returns the tractor's id.
  std::string writeTrack(pugi::xml_node mlt, const Track& t) {
    std::vector<std::pair<int64_t, std::string>> entries;  // blank before, service
    int64_t cursor = 0;
    for (const Use& u : t.uses) {
      const BinClip& b = bin_[u.bin];
      const std::string id = u.frames.retimed ? "chain" + text(chains_++) : "producer" + text(producers_++);
      pugi::xml_node service = mlt.append_child(u.frames.retimed ? "chain" : "producer");
      setAttr(service, "id", id);
      // As long as its bin clip, as Kdenlive's copies are; a chain as its
      // own remap needs.
      writeMedia(service, b.path, *b.asset, b.name, b.id, u.frames.retimed ? u.frames.end : b.length);
      // The copy on a video track plays no sound and the one on an audio
      // track no picture, as Kdenlive's own.
      setProperty(service, "set.test_audio", t.video ? "1" : "0");
      setProperty(service, "set.test_image", t.video ? "0" : "1");
      if (u.frames.retimed) mlt::addTimeRemap(service, u.frames, frameSeconds_);
      entries.emplace_back(u.start - cursor, id);
      cursor = addFrames(u.start, u.frames.length);
    }
    const std::string first = "playlist" + text(playlists_++), second = "playlist" + text(playlists_++);
    pugi::xml_node playlist = mlt.append_child("playlist");
    setAttr(playlist, "id", first);
    if (!t.video) setProperty(playlist, "kdenlive:audio_track", "1");
    for (size_t i = 0; i < entries.size(); ++i) {
      const Use& u = t.uses[i];
      if (entries[i].first > 0) setAttr(playlist.append_child("blank"), "length", text(entries[i].first));
      pugi::xml_node entry = playlist.append_child("entry");
      setAttr(entry, "producer", entries[i].second);
      setAttr(entry, "in", text(u.frames.in));
      setAttr(entry, "out", text(u.frames.end - 1));
      setProperty(entry, "kdenlive:id", text(bin_[u.bin].id));
    }
    pugi::xml_node mixes = mlt.append_child("playlist");
    setAttr(mixes, "id", second);
    if (!t.video) setProperty(mixes, "kdenlive:audio_track", "1");

    const std::string id = "tractor" + text(tractors_++);
    pugi::xml_node tractor = mlt.append_child("tractor");
    setAttr(tractor, "id", id);
    setAttr(tractor, "in", "0");
    setAttr(tractor, "out", text(std::max<int64_t>(cursor, 1) - 1));
    if (!t.video) setProperty(tractor, "kdenlive:audio_track", "1");
    setProperty(tractor, "kdenlive:trackheight", "74");
    setProperty(tractor, "kdenlive:timeline_active", "1");
    setProperty(tractor, "kdenlive:collapsed", "0");
    setProperty(tractor, "kdenlive:track_name", t.name);
    // A video track never sounds (its clips' sound is on an audio track);
    // an audio track shows no picture, and is muted unless it is heard.
    const char* hide = t.video ? "audio" : t.heard ? "video" : "both";
    for (const std::string& p : {first, second}) {
      pugi::xml_node track = tractor.append_child("track");
      setAttr(track, "hide", hide);
      setAttr(track, "producer", p);
    }
    return id;
  }

  // Kdenlive 22.12 numbers its default guide categories 0 to 8; 8 is its
  // red, for a clip not aligned, and 2 a green, for one placed by hand.
  static constexpr const char* kNotAlignedCategory = "8";
  static constexpr const char* kHandPlacedCategory = "2";

  struct Guide {
    int64_t position;
    std::string text;
    const char* category;
  };

  const FCPProject& project_;
  const RTime frame_;
  const double frameSeconds_;
  const double origin_;
  const bool correctDrift_;
  Document& result_;
  std::vector<BinClip> bin_;
  std::vector<Track> tracks_;  // in the timeline's order
  std::vector<Guide> guides_;
  int64_t length_ = 1;
  int64_t producers_ = 0, chains_ = 0, playlists_ = 0, tractors_ = 0;
};

}  // namespace

Document buildKdenlive(const FCPProject& project, const Angle& reference, bool correctDrift) {
  return xml::madeWhole("Kdenlive", [&] {
    Document result;
    result.format = DocumentFormat::kdenlive;
    result.data = Writer(project, correctDrift, result).write(reference);
    return result;
  });
}

}  // namespace corvane
