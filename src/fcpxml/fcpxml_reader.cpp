#include "fcpxml/fcpxml_reader.h"

#include <algorithm>
#include <cmath>
#include <cctype>

#include <map>
#include <set>
#include <unordered_map>

#include "base/l10n.h"
#include "base/numeric.h"
#include "base/safe_text.h"
#include "base/sync_error.h"
#include "fcpxml/fcpxml_items.h"
#include "model/xml.h"

namespace corvane {

using xml::attr;
using xml::childElements;
using xml::time;

namespace {

SyncError noRate() { return SyncError(L("Project frame rate not found in the FCPXML.")); }

SyncError noProject() { return SyncError(L("No project found. Drag a project (timeline), not clips or an event.")); }

pugi::xml_node firstChildElement(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::string_view(c.name()) == name) return c;
  return {};
}

// Real timelines use a handful of lanes; the clamp keeps absurd nesting
// from overflowing the sum.
constexpr int kMaxLane = 1'000'000'000;

bool isNamed(pugi::xml_node n, std::string_view name) { return std::string_view(n.name()) == name; }

// How deeply elements nest in `document`, the root element being 1 deep.
// Walked without recursion: the depth is what is being measured.
int64_t elementDepth(const pugi::xml_document& document) {
  int64_t depth = 0, deepest = 0;
  pugi::xml_node n = document.first_child();
  while (n) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, ++depth);
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    if (n.type() == pugi::node_element) --depth;
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n.type() == pugi::node_element) --depth;
    }
    if (n) n = n.next_sibling();
  }
  return deepest;
}

// A "lane" attribute as a signed decimal integer; absent or unreadable is 0.
int laneOf(pugi::xml_node element) {
  pugi::xml_attribute a = element.attribute("lane");
  if (!a) return 0;
  std::string_view text = a.value();
  // Leading blanks are tolerated, as strtol would.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  const std::optional<int64_t> v = parseInteger(text);
  if (!v || *v > 1'000'000 || *v < -1'000'000) return 0;
  return int(*v);
}

Asset readAsset(pugi::xml_node element, const std::string& id, const std::optional<Url>& baseURL) {
  Asset asset;
  asset.id = id;
  asset.name = attr(element, "name").value_or(id);
  asset.start = time(element, "start");
  asset.hasVideo = attr(element, "hasVideo") == "1";
  asset.hasAudio = attr(element, "hasAudio") == "1";

  // The original media wins over proxies; a media-rep without "kind" is original.
  pugi::xml_node original, any;
  for (pugi::xml_node rep : childElements(element)) {
    if (!isNamed(rep, "media-rep")) continue;
    if (!any) any = rep;
    auto kind = attr(rep, "kind");
    if (!kind || *kind == "original-media") {
      original = rep;
      break;
    }
  }
  pugi::xml_node rep = original ? original : any;
  std::optional<std::string> source = rep ? attr(rep, "src") : std::nullopt;
  if (!source) source = attr(element, "src");
  if (source && !source->empty()) asset.url = Url::resolveReference(*source, baseURL);
  return asset;
}

// The frame of the sequence's format: the unit the writer counts every time in.
RTime frameDurationOf(pugi::xml_node sequence, const std::unordered_map<std::string, pugi::xml_node>& formats) {
  auto format = formats.find(attr(sequence, "format").value_or(""));
  std::optional<RTime> frame;
  if (format != formats.end()) frame = RTime::parse(attr(format->second, "frameDuration"));
  // A frame must last a positive time: a negative denominator is refused
  // like a negative numerator, or every frame count would run backwards.
  // Nor can it be shorter than a millisecond: no camera runs that fast, and
  // frame counts must stay countable.
  if (!frame || frame->num <= 0 || frame->den <= 0 ||
      __int128(frame->num) * FCPProject::kMaxFramesPerSecond < __int128(frame->den))
    throw noRate();
  return *frame;
}

}  // namespace

namespace {

// The project's timecode: its frame, the sequence's "tcStart" and "tcFormat".
Timecode timecodeOf(const FCPProject& project) {
  Timecode tc;
  tc.frame = project.frameDuration;
  if (std::optional<RTime> start = RTime::parse(attr(project.sequence, "tcStart"))) tc.start = start->seconds();
  tc.dropFrame = attr(project.sequence, "tcFormat") == "DF";
  return tc;
}

// The frame size and scanning of the sequence's format; 1920×1080
// progressive when the format is missing or names no size.
Picture pictureOf(const FCPProject& project) {
  Picture picture;
  const std::optional<std::string> id = attr(project.sequence, "format");
  if (!id) return picture;
  for (pugi::xml_node resources : childElements(project.root)) {
    if (std::string_view(resources.name()) != "resources") continue;
    for (pugi::xml_node format : childElements(resources)) {
      if (std::string_view(format.name()) != "format" || attr(format, "id") != id) continue;
      const std::optional<int64_t> w = parseInteger(attr(format, "width").value_or(""));
      const std::optional<int64_t> h = parseInteger(attr(format, "height").value_or(""));
      // A size past what any picture has is not one to hand a renderer.
      if (w && h && *w > 0 && *h > 0 && *w <= 65536 && *h <= 65536) picture.width = *w, picture.height = *h;
      const std::string order = attr(format, "fieldOrder").value_or("progressive");
      picture.progressive = order.empty() || order == "progressive";
      return picture;
    }
  }
  return picture;
}

// Reads one document into one project; used once.
class Reader {
 public:
  explicit Reader(FCPProject& project) : project_(project) {}
  void read(std::string_view data, const std::optional<Url>& baseURL);

 private:
  pugi::xml_node readProject();
  std::unordered_map<std::string, pugi::xml_node> readResources();
  void noteUnsupported();
  void collectAngles();
  void walk(pugi::xml_node element, double position, int lane);
  void record(pugi::xml_node element, double position, int lane);
  void nameAngles();
  double extentInFrames() const;  // from the first clip's start to the last one's end, while reading

  FCPProject& project_;
  std::map<int, std::unique_ptr<Angle>> lanes_;  // while reading
  std::set<std::string> unsupported_;            // while reading
};

void Reader::read(std::string_view data, const std::optional<Url>& baseURL) {
  FCPProject& p = project_;
  if (!xml::parse(p.document, data)) throw SyncError(L("This file isn't a readable FCPXML."));

  p.root = p.document.document_element();
  if (!p.root || !isNamed(p.root, "fcpxml")) throw SyncError(L("This file isn't a Final Cut Pro FCPXML."));
  if (const int64_t depth = elementDepth(p.document); depth > kMaxDepth)
    throw SyncError(L("This FCPXML nests its elements %ld deep, past the %ld Corvane reads: it isn't a project Final "
                      "Cut Pro exports.",
                      depth, kMaxDepth));

  p.version = attr(p.root, "version").value_or("1.11");

  const pugi::xml_node spine = readProject();
  p.baseURL = baseURL;
  p.frameDuration = frameDurationOf(p.sequence, readResources());
  p.timecode = timecodeOf(p);
  p.picture = pictureOf(p);

  for (pugi::xml_node child : childElements(spine)) walk(child, time(child, "offset"), 0);

  // The writer counts the whole timeline in frames; a timeline that cannot be
  // counted has no usable frame rate.
  if (!(extentInFrames() <= FCPProject::kMaxFrames)) throw noRate();

  noteUnsupported();
  collectAngles();
  nameAngles();
}

// Finds the one project read, telling the user when others are left out;
// returns its spine, where the walk starts.
pugi::xml_node Reader::readProject() {
  pugi::xpath_node_set projects;
  try {
    projects = project_.root.select_nodes("//project");
  } catch (const pugi::xpath_exception&) {
    throw noProject();
  }
  pugi::xml_node project = projects.empty() ? pugi::xml_node() : projects.first().node();
  if (!project || project.type() != pugi::node_element) throw noProject();
  pugi::xml_node seq = firstChildElement(project, "sequence");
  pugi::xml_node spine = firstChildElement(seq, "spine");
  if (!seq || !spine) throw noProject();

  if (projects.size() >= 2) {
    auto projectName = attr(project, "name");
    project_.notes.push_back(L("Several projects received: only “%@” is processed.",
                      projectName ? *projectName : L("the first one")));
  }

  project_.projectElement = project;
  project_.sequence = seq;
  project_.name = attr(project, "name").value_or(L("Project"));
  return spine;
}

// Reads the assets that clips refer to; returns the formats by id, for the sequence to find its frame in.
std::unordered_map<std::string, pugi::xml_node> Reader::readResources() {
  std::unordered_map<std::string, pugi::xml_node> formats;
  for (pugi::xml_node element : childElements(firstChildElement(project_.root, "resources"))) {
    auto id = attr(element, "id");
    if (!id) continue;
    if (isNamed(element, "format")) formats[*id] = element;
    else if (isNamed(element, "asset")) {
      if (!project_.assets.contains(*id)) project_.assetOrder.push_back(*id);
      project_.assets.insert_or_assign(*id, readAsset(element, *id, project_.baseURL));
    }
  }
  return formats;
}

// Names the clip kinds left out, so that the user knows why such a clip is missing from the result.
void Reader::noteUnsupported() {
  if (unsupported_.empty()) return;
  std::string list;
  for (const auto& n : unsupported_) list += (list.empty() ? "" : ", ") + n;
  project_.notes.push_back(
      L("Unsupported elements ignored: %@ (existing compound, synchronized or multicam clips).", list));
}

// Turns the lanes into angles, video before audio; refuses a timeline with nothing to align.
void Reader::collectAngles() {
  for (auto& [lane, angle] : lanes_) project_.angles.push_back(std::move(angle));
  lanes_.clear();
  // The map is in lane order already, so a stable partition on video keeps
  // each group bottom to top.
  std::stable_partition(project_.angles.begin(), project_.angles.end(), [](const auto& a) { return a->hasVideo(); });

  // A multicam clip and nothing to align beside it: most likely a document
  // Corvane wrote, opened again (its file type opens with Corvane).
  if (project_.angles.size() < 2 && unsupported_.contains("mc-clip"))
    throw SyncError(L("This document is already a multicam clip, such as Corvane writes: import it into Final Cut Pro "
                      "(File > Import > XML…) or another editor. To sync again, open the project whose lanes hold "
                      "the cameras and the recorder."));
  if (project_.angles.size() < 2)
    throw SyncError(L("At least two stacked lanes are needed (found: %ld). Put each camera and the reference "
                      "audio on its own lane.",
                      project_.angles.size()));
}

// Visits an element and everything attached to it, depth first in document
// order. An explicit stack stands in for recursion, so that a document nested
// a hundred thousand levels deep cannot overflow the call stack.
void Reader::walk(pugi::xml_node top, double topPosition, int topLane) {
  struct Item {
    pugi::xml_node element;
    double position;
    int lane;
  };
  std::vector<Item> stack{{top, topPosition, topLane}};
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    record(item.element, item.position, item.lane);

    const double start = time(item.element, "start");
    children.clear();
    for (pugi::xml_node c = item.element.first_child(); c; c = c.next_sibling()) {
      if (!isAttachedItem(item.element, c)) continue;
      const bool isSpine = isNamed(c, "spine");
      // The child's offset is in this element's media time; map it onto the timeline.
      const int lane = std::clamp(item.lane + laneOf(c), -kMaxLane, kMaxLane);
      const double base = (time(c, "offset") + item.position) - start;
      if (isSpine) {
        for (pugi::xml_node s : childElements(c)) children.push_back({s, time(s, "offset") + base, lane});
      } else {
        children.push_back({c, base, lane});
      }
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

void Reader::record(pugi::xml_node element, double position, int lane) {
  std::string_view kind = element.name();
  const Asset* asset = nullptr;
  double fileStart = 0;
  if (kind == "asset-clip") {
    auto found = project_.assets.find(attr(element, "ref").value_or(""));
    if (found == project_.assets.end()) return;
    asset = &found->second;
    const double mediaStart = element.attribute("start") ? time(element, "start") : asset->start;
    fileStart = mediaStart - asset->start;
  } else if (kind == "clip") {
    pugi::xml_node media;
    for (pugi::xml_node c : childElements(element)) {
      if ((isNamed(c, "video") || isNamed(c, "audio")) && !c.attribute("lane")) {
        media = c;
        break;
      }
    }
    if (!media) return;
    auto found = project_.assets.find(attr(media, "ref").value_or(""));
    if (found == project_.assets.end()) return;
    asset = &found->second;
    const double mediaStart = media.attribute("start") ? time(media, "start") : asset->start;
    fileStart = ((time(element, "start") + mediaStart) - time(media, "offset")) - asset->start;
  } else if (kind == "sync-clip" || kind == "mc-clip" || kind == "ref-clip" || kind == "audition") {
    unsupported_.emplace(kind);
    return;
  } else {
    return;
  }

  const double duration = time(element, "duration");
  if (!element.attribute("duration") || !(duration > 0)) return;
  std::string clipName = attr(element, "name").value_or(asset->name);
  if (!(fileStart >= 0)) fileStart = 0;  // also when it is not a number

  auto& angle = lanes_[lane];
  if (!angle) angle = std::make_unique<Angle>(lane);
  angle->clips.push_back(
      std::make_unique<TimelineClip>(element, std::move(clipName), *asset, fileStart, duration, position, lane));
  angle->clips.back()->retimed = bool(element.child("timeMap"));
}

double Reader::extentInFrames() const {
  double first = 0, last = 0;
  bool any = false;
  for (const auto& [lane, angle] : lanes_)
    for (const auto& clip : angle->clips) {
      const double end = clip->originalPosition + clip->duration;
      first = any ? std::min(first, clip->originalPosition) : clip->originalPosition;
      last = any ? std::max(last, end) : end;
      any = true;
    }
  return (last - first) / project_.frameDuration.seconds();
}

// The camera a clip was shot with, as Final Cut Pro keeps it: in the
// clip's own metadata, else in its asset's; empty when neither says.
std::string cameraNameOf(const TimelineClip& clip,
                         const std::unordered_map<std::string_view, pugi::xml_node>& assetElements) {
  auto fromMetadata = [](pugi::xml_node element) -> std::string {
    for (pugi::xml_node metadata : childElements(element)) {
      if (!isNamed(metadata, "metadata")) continue;
      for (pugi::xml_node md : childElements(metadata))
        if (isNamed(md, "md") && attr(md, "key") == "com.apple.proapps.mio.cameraName")
          return safeText(attr(md, "value").value_or(""));
    }
    return "";
  };
  if (std::string name = fromMetadata(clip.element); !name.empty()) return name;
  auto asset = assetElements.find(clip.asset.id);
  return asset == assetElements.end() ? "" : fromMetadata(asset->second);
}

// An angle is named after what the editor knows it by: the camera all its
// clips were shot with, else its first clip. The name by its place
// ("Camera 2", "Audio 3") is kept for --reference, which took it before, and
// stands in only when nothing else names the lane.
void Reader::nameAngles() {
  std::unordered_map<std::string_view, pugi::xml_node> assetElements;
  for (pugi::xml_node element : childElements(firstChildElement(project_.root, "resources")))
    if (isNamed(element, "asset"))
      if (pugi::xml_attribute id = element.attribute("id")) assetElements.emplace(id.value(), element);
  std::set<std::string> taken;
  long cameras = 0;
  for (size_t i = 0; i < project_.angles.size(); ++i) {
    Angle& angle = *project_.angles[i];
    std::stable_sort(angle.clips.begin(), angle.clips.end(),
                     [](const auto& a, const auto& b) { return a->originalPosition < b->originalPosition; });
    angle.id = "angle" + std::to_string(i + 1);
    const bool video = angle.hasVideo();
    if (video) ++cameras;
    angle.placeName = video ? L("Camera %ld", cameras) : L("Audio %ld", i + 1);
    std::string camera;
    for (const auto& clip : angle.clips) {
      const std::string name = cameraNameOf(*clip, assetElements);
      if (name.empty() || (!camera.empty() && name != camera)) {
        camera.clear();
        break;
      }
      camera = name;
    }
    // Two lanes shot with cameras of one model are told apart by their clips.
    if (!camera.empty() && !taken.contains(camera)) angle.name = camera;
    else if (!angle.clips.empty() && !angle.clips.front()->name.empty()) angle.name = angle.clips.front()->name;
    else angle.name = angle.placeName;
    taken.insert(angle.name);
  }
}

}  // namespace

std::unique_ptr<FCPProject> readFcpxml(std::string_view data, const std::optional<Url>& baseURL) {
  auto project = std::make_unique<FCPProject>();
  Reader(*project).read(data, baseURL);
  return project;
}

}  // namespace corvane
