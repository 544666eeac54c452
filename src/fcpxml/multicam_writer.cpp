#include "fcpxml/multicam_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <numeric>
#include <optional>

#include "base/l10n.h"
#include "base/numeric.h"
#include "base/sync_error.h"
#include "fcpxml/lane_frames.h"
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

// What laying out the angles needs to know of the project, and what it
// tells back.
struct Layout {
  const FCPProject& project;
  RTime frame;         // one frame, in lowest terms
  double frameSeconds;
  double origin;       // the earliest clip's position: the multicam clip's time 0
  bool correctDrift;
  MulticamDocument& result;
  std::vector<std::pair<int64_t, std::string>> marks = {};  // each clip not aligned: its first frame, why
};

// The input's resources, with every media reference made absolute, and the
// new media that holds the multicam clip; returns that media's multicam.
pugi::xml_node addMulticamMedia(pugi::xml_node fcpxml, const FCPProject& project, const std::string& mediaId,
                                const std::string& mediaName) {
  pugi::xml_node resources;
  for (pugi::xml_node c : childElements(project.root))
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
  copyAttr(project.sequence, multicam, "format");
  setAttr(multicam, "tcStart", "0s");
  setAttr(multicam, "tcFormat", attr(project.sequence, "tcFormat").value_or("NDF"));
  return multicam;
}

// A copy of `clip`'s element at `startFrame`, `length` frames long: its
// connected clips, storylines and titles stay behind; the media that make
// up a clip (its lane-less "video" and "audio") go with it.
pugi::xml_node copyClip(pugi::xml_node mcAngle, const TimelineClip& clip, const RTime& frame, int64_t startFrame,
                        int64_t length) {
  pugi::xml_node copy = mcAngle.append_copy(clip.element);
  for (pugi::xml_node c = copy.last_child(); c;) {
    pugi::xml_node previous = c.previous_sibling();
    if (FCPProject::isAttachedItem(copy, c)) copy.remove_child(c);
    c = previous;
  }
  copy.remove_attribute("lane");
  setAttr(copy, "offset", frame.times(startFrame));
  setAttr(copy, "duration", frame.times(length));
  return copy;
}

// Whether and how `clip`'s measured drift is corrected in the document.
ClockDrift::Correction correctionOf(const TimelineClip& clip, bool asked) {
  if (!asked) return ClockDrift::Correction::notAsked;
  if (clip.element.child("timeMap")) return ClockDrift::Correction::alreadyRetimed;
  return ClockDrift::Correction::corrected;
}

// Writes `clip` at the cursor of its lane or after it (see buildMulticam),
// retimed when its drift is to be corrected; returns the new cursor.
int64_t writeClip(Layout& layout, pugi::xml_node mcAngle, const TimelineClip& clip, int64_t cursor) {
  const RTime& frame = layout.frame;
  const int64_t startFrame = startOnLane(clip, layout.origin, layout.frameSeconds, cursor);
  const int64_t played = playedFrames(clip.duration, layout.frameSeconds);
  ClockDrift::Correction correction = ClockDrift::Correction::notAsked;
  if (clip.drift) correction = correctionOf(clip, layout.correctDrift);
  // A drifting clip plays its frames in (1 - drift) times as long.
  const bool retimed = correction == ClockDrift::Correction::corrected;
  const double slope = retimed ? clip.drift->slope() : 1.0;
  int64_t length = retimed ? stretchedFrames(played, slope) : played;
  if (startFrame > cursor) {
    pugi::xml_node gap = mcAngle.append_child("gap");
    setAttr(gap, "name", "Gap");
    setAttr(gap, "offset", frame.times(cursor));
    setAttr(gap, "start", "0s");
    setAttr(gap, "duration", frame.times(startFrame - cursor));
  }
  pugi::xml_node copy = copyClip(mcAngle, clip, frame, startFrame, length);
  if (retimed && !retime(copy, localStart(layout.project.root, clip.element), frame, played, slope)) {
    correction = ClockDrift::Correction::unwritable;
    length = played;
    setAttr(copy, "duration", frame.times(length));
  }
  if (clip.drift) layout.result.corrections.push_back({&clip, correction});
  if (std::optional<std::string> mark = notAlignedMark(clip)) layout.marks.emplace_back(startFrame, clip.name + ": " + *mark);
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
void placeProject(pugi::xml_node fcpxml, pugi::xml_document& out, pugi::xml_node outProject,
                  const FCPProject& project) {
  pugi::xml_node parent = project.projectElement.parent();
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
MulticamDocument writeMulticam(const FCPProject& project, const Angle& reference, bool correctDrift) {
  MulticamDocument result;
  Layout layout{project, project.frameDuration.reduced(), project.frameDuration.seconds(), timelineOrigin(project),
                correctDrift, result};
  const RTime& frame = layout.frame;

  pugi::xml_document out;
  pugi::xml_node fcpxml = out.append_child("fcpxml");
  setAttr(fcpxml, "version", project.version);
  const std::string mediaId = newMediaId(project.root);
  const std::string mediaName = project.name + " – Multicam";
  pugi::xml_node multicam = addMulticamMedia(fcpxml, project, mediaId, mediaName);
  int64_t multicamLength = 0;
  for (const auto& angle : project.angles) multicamLength = std::max(multicamLength, writeAngle(layout, multicam, *angle));

  pugi::xml_node mcClip = out.append_child("mc-clip");  // placed into its spine below
  setAttr(mcClip, "ref", mediaId);
  // A timeline that starts at 01:00:00:00 has its first item there, not at 0.
  setAttr(mcClip, "offset", attr(project.sequence, "tcStart").value_or("0s"));
  setAttr(mcClip, "name", mediaName);
  setAttr(mcClip, "start", "0s");
  setAttr(mcClip, "duration", frame.times(multicamLength));
  addSources(mcClip, project, reference);
  // A marker on the project's clip where each clip not aligned starts,
  // saying why, so that the editor finds it in the timeline; its time is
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
    copyAttr(project.sequence, seq, a);
  setAttr(seq, "duration", frame.times(multicamLength));
  seq.append_child("spine").append_move(mcClip);
  placeProject(fcpxml, out, outProject, project);
  dropUnplayedRemoteAssets(fcpxml, multicam.parent().parent());

  result.data = xml::serialize(out, "fcpxml");
  return result;
}

}  // namespace

MulticamDocument buildMulticam(const FCPProject& project, const Angle& reference, bool correctDrift) {
  // A tree pugixml could not build whole, or text that could not be held,
  // is no document to write.
  const xml::AllocationWatch watch;
  try {
    MulticamDocument document = writeMulticam(project, reference, correctDrift);
    if (!watch.failed()) return document;
  } catch (const std::bad_alloc&) {
  }
  throw SyncError::outOfMemoryWriting("FCPXML");
}

}  // namespace corvane
