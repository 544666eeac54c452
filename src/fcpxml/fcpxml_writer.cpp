#include "fcpxml/fcpxml_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/l10n.h"
#include "base/numeric.h"
#include "base/sync_error.h"
#include "fcpxml/fcpxml_items.h"
#include "model/lane_frames.h"
#include "model/xml.h"

namespace corvane {

using xml::attr;
using xml::childElements;
using xml::setAttr;

namespace {

void copyAttr(pugi::xml_node from, pugi::xml_node to, const char* name) {
  if (auto value = attr(from, name)) setAttr(to, name, *value);
}

// The media identifier: "r" followed by one more than the largest number n
// among the document's "rn" identifiers.
std::string newMediaId(pugi::xml_node root) {
  int64_t largest = 0;
  pugi::xpath_node_set ids;
  try {
    ids = root.select_nodes("//@id");
  } catch (const pugi::xpath_exception&) {
  }
  for (const pugi::xpath_node& id : ids) {
    std::string_view v = id.attribute().value();
    if (!v.starts_with('r')) continue;
    if (std::optional<int64_t> n = parseInteger(v.substr(1))) largest = std::max(largest, *n);
  }
  if (largest < std::numeric_limits<int64_t>::max()) return "r" + std::to_string(largest + 1);
  // Past 64 bits identifiers are not counted, so "r92233720368547758071" may
  // already be taken: lengthen the new one until no other has it.
  std::set<std::string_view> taken;
  for (const pugi::xpath_node& id : ids) taken.insert(id.attribute().value());
  std::string id = "r" + std::to_string(largest) + "1";
  while (taken.contains(id)) id += '1';
  return id;
}

// Media references as the reader resolved them: a relative "src" means
// nothing once the document is written somewhere else, so every one becomes
// the absolute URL it stands for. Absolute ones are kept as written.
void makeMediaUrlsAbsolute(pugi::xml_node resources, const std::optional<Url>& baseURL) {
  for (pugi::xml_node asset : resources.children("asset")) {
    std::vector<pugi::xml_node> holders{asset};
    for (pugi::xml_node rep : asset.children("media-rep")) holders.push_back(rep);
    for (pugi::xml_node holder : holders) {
      pugi::xml_attribute src = holder.attribute("src");
      if (!src || !*src.value() || Url::parse(src.value())) continue;
      src.set_value(Url::resolveReference(src.value(), baseURL).text().c_str());
    }
  }
}

// Drops from the written resources every asset no element of the document
// refers to whose media are not local files (a network address, inline
// data): the document names no media an editor's program would go and
// fetch. The clips that played them are left out of the document already
// (isWritten); an asset that something still plays stays.
void dropUnplayedRemoteAssets(pugi::xml_node fcpxml, pugi::xml_node resources) {
  std::set<std::string, std::less<>> referred;
  for (const pugi::xpath_node& ref : fcpxml.select_nodes("//@ref")) referred.emplace(ref.attribute().value());
  auto local = [](pugi::xml_node holder) {
    const char* src = holder.attribute("src").value();
    const std::optional<Url> url = Url::parse(src);
    return !*src || (url && url->path());
  };
  for (pugi::xml_node asset = resources.child("asset"); asset;) {
    const pugi::xml_node next = asset.next_sibling("asset");
    bool allLocal = local(asset);
    for (pugi::xml_node rep : asset.children("media-rep")) allLocal = allLocal && local(rep);
    if (!allLocal && !referred.contains(std::string_view(asset.attribute("id").value()))) resources.remove_child(asset);
    asset = next;
  }
}

// The resource of the project's document with identifier `id`; null for none.
pugi::xml_node resource(pugi::xml_node root, std::string_view id) {
  for (pugi::xml_node resources : childElements(root))
    if (std::string_view(resources.name()) == "resources")
      for (pugi::xml_node r : childElements(resources))
        if (attr(r, "id") == std::optional<std::string>(std::string(id))) return r;
  return {};
}

// A clip's own time where its `start` lies: the attribute, else the start
// of the asset an asset-clip plays, else 0.
RTime localStart(pugi::xml_node root, pugi::xml_node element) {
  if (auto start = RTime::parse(attr(element, "start"))) return *start;
  if (std::string_view(element.name()) == "asset-clip")
    if (auto assetStart = RTime::parse(attr(resource(root, attr(element, "ref").value_or("")), "start")))
      return *assetStart;
  return RTime(0, 1);
}

// Retimes `copy`, which plays `frames` frames of `frame` each from its local
// time `start`, so that it plays them in `slope` times as long: a timeMap
// from the adjusted time (where `start` and the new duration lie) to the
// clip's original time, through (start, start) and (start + new span,
// start + old span), as Final Cut Pro writes a constant speed. Goes after
// the clip's note and conform-rate, as the DTD orders them. False when the
// times do not fit.
bool retime(pugi::xml_node copy, const RTime& start, const RTime& frame, int64_t frames, double slope) {
  constexpr int64_t kFine = 1000;  // the new span to a thousandth of the frame rate's unit
  const double newUnits = std::round(double(frames) * double(frame.num) * double(kFine) * slope);
  if (!(newUnits > 0) || newUnits > 9e15) return false;
  const std::optional<RTime> oldSpan = frame.multiplied(frames);
  const std::optional<RTime> newSpan = RTime::exact(int64_t(newUnits), __int128(frame.den) * kFine);
  if (!oldSpan || !newSpan) return false;
  const std::optional<RTime> end = RTime::sum(start, *newSpan), value = RTime::sum(start, *oldSpan);
  if (!end || !value) return false;
  pugi::xml_node after;
  for (pugi::xml_node c : childElements(copy)) {
    const std::string_view name = c.name();
    if (name == "note" || name == "conform-rate") after = c;
  }
  pugi::xml_node map = after ? copy.insert_child_after("timeMap", after) : copy.prepend_child("timeMap");
  for (auto [time, original] : {std::pair{start, start}, std::pair{*end, *value}}) {
    pugi::xml_node point = map.append_child("timept");
    setAttr(point, "time", time.text());
    setAttr(point, "value", original.text());
    setAttr(point, "interp", "smooth2");
  }
  return true;
}

// The name Final Cut Pro gives a standard format ("FFVideoFormat1080p2997"),
// or "" for a size or rate it has no name for.
std::string formatName(int64_t width, int64_t height, const RTime& frame) {
  static const std::map<std::pair<int64_t, int64_t>, const char*> kRates = {
      {{1001, 24000}, "2398"}, {{1, 24}, "24"}, {{1, 25}, "25"},   {{1001, 30000}, "2997"},
      {{1, 30}, "30"},         {{1, 50}, "50"}, {{1001, 60000}, "5994"}, {{1, 60}, "60"}};
  const auto rate = kRates.find({frame.num, frame.den});
  if (rate == kRates.end()) return "";
  std::string size;
  if (width == 1920 && height == 1080) size = "1080p";
  else if (width == 1280 && height == 720) size = "720p";
  else if ((width == 3840 || width == 4096) && height == 2160) size = std::to_string(width) + "x2160p";
  else return "";
  return "FFVideoFormat" + size + rate->second;
}

pugi::xml_node add(pugi::xml_node parent, const char* name,
                   std::initializer_list<std::pair<const char*, std::string>> attributes) {
  pugi::xml_node e = parent.append_child(name);
  for (const auto& [key, value] : attributes) e.append_attribute(key) = value.c_str();
  return e;
}

// The FCPXML a project stands for, which the multicam document is made
// from: the document it was read from or, for a project made of media files
// (a folder of footage), its description in FCPXML 1.10, made here of its
// values: a format for the project's picture and one for each camera's own,
// an asset for every file with what the file says of itself, in the order
// of the project's assets, and the project in an event and a library of its
// name. Its clips are described apart, each an asset-clip of its asset.
class Source {
 public:
  explicit Source(const FCPProject& project) {
    if (project.root) {
      root = project.root, sequence = project.sequence, projectElement = project.projectElement;
      version = project.version;
    } else {
      describe(project);
    }
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  /// @brief The element `clip` is written from.
  pugi::xml_node element(const TimelineClip& clip) const {
    if (clip.element) return clip.element;
    const auto found = clips_.find(&clip);
    return found == clips_.end() ? pugi::xml_node() : found->second;
  }

  pugi::xml_node root, sequence, projectElement;
  std::string version;

 private:
  void describe(const FCPProject& project) {
    version = "1.10";
    root = add(made_, "fcpxml", {{"version", version}});
    pugi::xml_node resources = root.append_child("resources");
    using Key = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // width, height and frame
    std::map<Key, std::string> formats;
    auto format = [&](int64_t width, int64_t height, const RTime& frame) {
      auto [it, added] = formats.try_emplace(Key{width, height, frame.num, frame.den},
                                             "r" + std::to_string(formats.size() + 1));
      if (added) {
        pugi::xml_node f = add(resources, "format", {{"id", it->second}});
        if (std::string name = formatName(width, height, frame); !name.empty())
          f.append_attribute("name") = name.c_str();
        f.append_attribute("frameDuration") = frame.text().c_str();
        f.append_attribute("width") = width;
        f.append_attribute("height") = height;
        f.append_attribute("colorSpace") = "1-1-1 (Rec. 709)";
      }
      return it->second;
    };
    const std::string own = format(project.picture.width, project.picture.height, project.frameDuration);

    std::unordered_map<std::string, std::string> formatOf;  // of each asset with video, by id
    for (const std::string& id : project.assetOrder) {
      const Asset& a = project.assets.at(id);
      pugi::xml_node asset =
          add(resources, "asset", {{"id", a.id}, {"name", a.name}, {"start", a.startTime.text()}, {"duration", a.duration.text()}});
      if (a.hasVideo) {
        formatOf[id] = format(a.width, a.height, a.frame);
        asset.append_attribute("hasVideo") = "1";
        asset.append_attribute("format") = formatOf[id].c_str();
        asset.append_attribute("videoSources") = "1";
      }
      if (a.hasAudio) {
        asset.append_attribute("hasAudio") = "1";
        asset.append_attribute("audioSources") = a.audioStreams;
        asset.append_attribute("audioChannels") = a.audioChannels;
        asset.append_attribute("audioRate") = a.audioRate;
      }
      add(asset, "media-rep", {{"kind", "original-media"}, {"src", a.url ? a.url->text() : std::string()}});
    }

    pugi::xml_node event = add(root.append_child("library"), "event", {{"name", project.name}});
    projectElement = add(event, "project", {{"name", project.name}});
    sequence = add(projectElement, "sequence",
                   {{"format", own}, {"tcStart", "0s"}, {"tcFormat", "NDF"}, {"audioLayout", "stereo"},
                    {"audioRate", "48k"}});

    // The clips lie outside the project: only copies of them are written.
    pugi::xml_node held = made_.append_child("clips");
    for (const auto& angle : project.angles)
      for (const auto& c : angle->clips) {
        // A clip plays its file from the asset's start: the file's timecode.
        pugi::xml_node clip = add(held, "asset-clip", {{"ref", c->asset.id}, {"offset", "0s"}, {"name", c->name},
                                                       {"start", c->asset.startTime.text()}, {"duration", "0s"}});
        if (const auto f = formatOf.find(c->asset.id); f != formatOf.end())
          clip.append_attribute("format") = f->second.c_str();
        clip.append_attribute("tcFormat") = c->asset.dropFrame ? "DF" : "NDF";
        clip.append_attribute("audioRole") = "dialogue";
        clips_[c.get()] = clip;
      }
  }

  pugi::xml_document made_;
  std::unordered_map<const TimelineClip*, pugi::xml_node> clips_;
};

// What laying out the angles needs to know of the project, and what it
// tells back.
struct Layout {
  const FCPProject& project;
  const Source& source;
  RTime frame;         // one frame, in lowest terms
  double frameSeconds;
  double origin;       // the earliest clip's position: the multicam clip's time 0
  bool correctDrift;
  Document& result;
  std::vector<std::pair<int64_t, std::string>> marks = {};  // each clip not aligned: its first frame, why
};

// The input's resources, with every media reference made absolute, and the
// new media that holds the multicam clip; returns that media's multicam.
pugi::xml_node addMulticamMedia(pugi::xml_node fcpxml, const FCPProject& project, const Source& source,
                                const std::string& mediaId, const std::string& mediaName) {
  pugi::xml_node resources;
  for (pugi::xml_node c : childElements(source.root))
    if (std::string_view(c.name()) == "resources") {
      resources = fcpxml.append_copy(c);
      break;
    }
  if (!resources) resources = fcpxml.append_child("resources");
  makeMediaUrlsAbsolute(resources, project.baseURL);
  pugi::xml_node media = resources.append_child("media");
  setAttr(media, "id", mediaId);
  setAttr(media, "name", mediaName);
  pugi::xml_node multicam = media.append_child("multicam");
  copyAttr(source.sequence, multicam, "format");
  setAttr(multicam, "tcStart", "0s");
  setAttr(multicam, "tcFormat", attr(source.sequence, "tcFormat").value_or("NDF"));
  return multicam;
}

// A copy of `clip`'s element at `startFrame`, `length` frames long: its
// connected clips, storylines and titles stay behind; the media that make
// up a clip (its lane-less "video" and "audio") go with it.
pugi::xml_node copyClip(pugi::xml_node mcAngle, pugi::xml_node element, const RTime& frame, int64_t startFrame,
                        int64_t length) {
  pugi::xml_node copy = mcAngle.append_copy(element);
  for (pugi::xml_node c = copy.last_child(); c;) {
    pugi::xml_node previous = c.previous_sibling();
    if (isAttachedItem(copy, c)) copy.remove_child(c);
    c = previous;
  }
  copy.remove_attribute("lane");
  setAttr(copy, "offset", frame.times(startFrame));
  setAttr(copy, "duration", frame.times(length));
  return copy;
}

// Whether and how `clip`'s measured drift is corrected in the document.
Correction correctionOf(const TimelineClip& clip, bool asked) {
  if (!asked) return Correction::notAsked;
  if (clip.retimed) return Correction::alreadyRetimed;
  return Correction::corrected;
}

// Writes `clip` at the cursor of its lane or after it (see buildMulticam),
// retimed when its drift is to be corrected; returns the new cursor.
int64_t writeClip(Layout& layout, pugi::xml_node mcAngle, const TimelineClip& clip, int64_t cursor) {
  const RTime& frame = layout.frame;
  const int64_t startFrame = startOnLane(clip, layout.origin, layout.frameSeconds, cursor);
  const int64_t played = playedFrames(clip.duration, layout.frameSeconds);
  Correction correction = Correction::notAsked;
  if (clip.drift) correction = correctionOf(clip, layout.correctDrift);
  // A drifting clip plays its frames in (1 - drift) times as long.
  const bool retimed = correction == Correction::corrected;
  const double slope = retimed ? clip.drift->slope() : 1.0;
  int64_t length = retimed ? stretchedFrames(played, slope) : played;
  if (startFrame > cursor) {
    pugi::xml_node gap = mcAngle.append_child("gap");
    setAttr(gap, "name", "Gap");
    setAttr(gap, "offset", frame.times(cursor));
    setAttr(gap, "start", "0s");
    setAttr(gap, "duration", frame.times(startFrame - cursor));
  }
  const pugi::xml_node element = layout.source.element(clip);
  pugi::xml_node copy = copyClip(mcAngle, element, frame, startFrame, length);
  if (retimed && !retime(copy, localStart(layout.source.root, element), frame, played, slope)) {
    correction = Correction::unwritable;
    length = played;
    setAttr(copy, "duration", frame.times(length));
  }
  if (clip.drift) layout.result.corrections.push_back({&clip, correction});
  if (std::optional<std::string> mark = notAlignedMark(clip)) layout.marks.emplace_back(startFrame, clip.name + ": " + *mark);
  if (std::optional<std::string> mark = handPlacedMark(clip, layout.project.timecode))
    layout.marks.emplace_back(startFrame, clip.name + ": " + *mark);
  return addFrames(startFrame, length);
}

// One angle: its clips in the order of their positions; returns its length
// in frames.
int64_t writeAngle(Layout& layout, pugi::xml_node multicam, const Angle& angle) {
  pugi::xml_node mcAngle = multicam.append_child("mc-angle");
  setAttr(mcAngle, "name", angle.name);
  setAttr(mcAngle, "angleID", angle.id);
  std::vector<const TimelineClip*> clips;
  for (const auto& c : angle.clips)
    if (isWritten(*c)) clips.push_back(c.get());
  std::stable_sort(clips.begin(), clips.end(),
                   [](const TimelineClip* a, const TimelineClip* b) { return a->position < b->position; });
  int64_t cursor = 0;
  for (const TimelineClip* clip : clips) cursor = writeClip(layout, mcAngle, *clip, cursor);
  return cursor;
}

// The angle the multicam clip shows (the first with video) and the one it
// plays the sound of (the reference), as its sources.
void addSources(pugi::xml_node mcClip, const FCPProject& project, const Angle& reference) {
  const Angle* videoAngle = project.angles.front().get();
  for (const auto& angle : project.angles)
    if (angle->hasVideo()) {
      videoAngle = angle.get();
      break;
    }
  auto addSource = [&](const Angle& angle, const char* enable) {
    pugi::xml_node source = mcClip.append_child("mc-source");
    setAttr(source, "angleID", angle.id);
    setAttr(source, "srcEnable", enable);
  };
  if (videoAngle == &reference) {
    addSource(reference, "all");
  } else {
    addSource(*videoAngle, "video");
    addSource(reference, "audio");
  }
}

// Puts the new project where the input's was: in an event of the same name,
// itself in a library at the same location, when the input had them.
void placeProject(pugi::xml_node fcpxml, pugi::xml_document& out, pugi::xml_node outProject, const Source& source) {
  pugi::xml_node parent = source.projectElement.parent();
  if (parent.type() != pugi::node_element || std::string_view(parent.name()) != "event") {
    fcpxml.append_move(outProject);
    return;
  }
  pugi::xml_node event = out.append_child("event");
  copyAttr(parent, event, "name");
  event.append_move(outProject);
  pugi::xml_node grand = parent.parent();
  if (grand.type() == pugi::node_element && std::string_view(grand.name()) == "library") {
    pugi::xml_node library = out.append_child("library");
    copyAttr(grand, library, "location");
    library.append_move(event);
    fcpxml.append_move(library);
  } else {
    fcpxml.append_move(event);
  }
}

// Each lane is laid out left to right with a cursor at the end of the last
// clip written (see startOnLane); a gap fills the space up to the next clip.
Document writeMulticam(const FCPProject& project, const Angle& reference, bool correctDrift) {
  Document result;
  result.format = DocumentFormat::fcpxml;
  const Source source(project);
  Layout layout{project, source, project.frameDuration.reduced(), project.frameDuration.seconds(),
                timelineOrigin(project), correctDrift, result};
  const RTime& frame = layout.frame;

  pugi::xml_document out;
  pugi::xml_node fcpxml = out.append_child("fcpxml");
  setAttr(fcpxml, "version", source.version);
  const std::string mediaId = newMediaId(source.root);
  const std::string mediaName = project.name + " – Multicam";
  pugi::xml_node multicam = addMulticamMedia(fcpxml, project, source, mediaId, mediaName);
  int64_t multicamLength = 0;
  for (const auto& angle : project.angles) multicamLength = std::max(multicamLength, writeAngle(layout, multicam, *angle));

  pugi::xml_node mcClip = out.append_child("mc-clip");  // placed into its spine below
  setAttr(mcClip, "ref", mediaId);
  // A timeline that starts at 01:00:00:00 has its first item there, not at 0.
  setAttr(mcClip, "offset", attr(source.sequence, "tcStart").value_or("0s"));
  setAttr(mcClip, "name", mediaName);
  setAttr(mcClip, "start", "0s");
  setAttr(mcClip, "duration", frame.times(multicamLength));
  addSources(mcClip, project, reference);
  // A marker on the project's clip where each clip not aligned starts,
  // saying why, so that the editor finds it in the timeline (and one where
  // each clip placed by hand starts, saying so); its time is
  // the multicam's own, which the project's clip plays from its start.
  std::stable_sort(layout.marks.begin(), layout.marks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, text] : layout.marks) {
    pugi::xml_node marker = mcClip.append_child("marker");
    setAttr(marker, "start", frame.times(at));
    setAttr(marker, "duration", frame.times(1));
    setAttr(marker, "value", text);
  }

  pugi::xml_node outProject = out.append_child("project");
  setAttr(outProject, "name", project.name + " – " + L("Multicam sync"));
  pugi::xml_node seq = outProject.append_child("sequence");
  for (const char* a : {"format", "tcStart", "tcFormat", "audioLayout", "audioRate"})
    copyAttr(source.sequence, seq, a);
  setAttr(seq, "duration", frame.times(multicamLength));
  seq.append_child("spine").append_move(mcClip);
  placeProject(fcpxml, out, outProject, source);
  dropUnplayedRemoteAssets(fcpxml, multicam.parent().parent());

  result.data = xml::serialize(out, "fcpxml");
  return result;
}

}  // namespace

Document buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift) {
  return xml::madeWhole("FCPXML", [&] { return writeMulticam(project, reference, correctDrift); });
}

}  // namespace corvane
