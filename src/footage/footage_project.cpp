#include "footage/footage_project.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "model/url.h"
#include "model/xml.h"

namespace corvane {

namespace {

// A picture format: its size and frame.
struct Picture {
  int width, height;
  RTime frame;
  auto key() const { return std::tuple(width, height, frame.num, frame.den); }
  friend bool operator<(const Picture& a, const Picture& b) { return a.key() < b.key(); }
};

// The name Final Cut Pro gives a standard format ("FFVideoFormat1080p2997"),
// or "" for a size or rate it has no name for.
std::string formatName(const Picture& p) {
  static const std::map<std::pair<int64_t, int64_t>, const char*> kRates = {
      {{1001, 24000}, "2398"}, {{1, 24}, "24"}, {{1, 25}, "25"},   {{1001, 30000}, "2997"},
      {{1, 30}, "30"},         {{1, 50}, "50"}, {{1001, 60000}, "5994"}, {{1, 60}, "60"}};
  const auto rate = kRates.find({p.frame.num, p.frame.den});
  if (rate == kRates.end()) return "";
  std::string size;
  if (p.width == 1920 && p.height == 1080) size = "1080p";
  else if (p.width == 1280 && p.height == 720) size = "720p";
  else if ((p.width == 3840 || p.width == 4096) && p.height == 2160) size = std::to_string(p.width) + "x2160p";
  else return "";
  return "FFVideoFormat" + size + rate->second;
}

// The first of `items` whose key is the most common among them, so that a
// tie goes to the one met first. `items` is not empty.
template <class T, class Key>
const T& firstMostCommon(const std::vector<T>& items, Key key) {
  std::map<decltype(key(items.front())), int> counts;
  for (const T& item : items) ++counts[key(item)];
  const T* best = &items.front();
  int most = 0;
  for (const T& item : items)
    if (const int n = counts[key(item)]; n > most) most = n, best = &item;
  return *best;
}

// The project's picture: the frame rate most camera clips have, and the
// size most of those have, a tie going to the lowest camera; HD at 25
// frames when no device has a picture.
Picture projectPicture(const Footage& footage) {
  std::vector<Picture> cameras;  // every clip with a picture, in the order of the devices
  for (const Device& d : footage.devices)
    for (const FootageClip& c : d.clips)
      if (c.probe.hasVideo) cameras.push_back({c.probe.width, c.probe.height, c.probe.frameDuration});
  if (cameras.empty()) return {1920, 1080, {1, 25}};
  const RTime rate =
      firstMostCommon(cameras, [](const Picture& p) { return std::pair{p.frame.num, p.frame.den}; }).frame;
  std::erase_if(cameras, [&](const Picture& p) { return !(p.frame == rate); });
  return firstMostCommon(cameras, [](const Picture& p) { return p.key(); });
}

pugi::xml_node add(pugi::xml_node parent, const char* name,
                   std::initializer_list<std::pair<const char*, std::string>> attributes) {
  pugi::xml_node e = parent.append_child(name);
  for (const auto& [key, value] : attributes) e.append_attribute(key) = value.c_str();
  return e;
}

}  // namespace

namespace {

// Where a file's media starts, as Final Cut Pro gives an asset its start:
// at the file's timecode, counted in the file's own frames (in frames of the
// project for a file without pictures), so that an editor matching back to
// the source finds the frame the camera labelled; 0 without a timecode.
struct Start {
  std::string time = "0s";
  bool dropFrame = false;
};

Start startOf(const MediaProbe& m, const RTime& projectFrame) {
  Start start;
  // A recorder's broadcast WAV says the time of day it started, in samples.
  if (m.timecodeText.empty() && m.timeReference && !m.hasVideo && m.audioRate > 0) {
    if (std::optional<RTime> at = RTime::exact(*m.timeReference, m.audioRate)) start.time = at->text();
    return start;
  }
  if (m.timecodeText.empty()) return start;
  const RTime frame = m.hasVideo ? m.frameDuration : projectFrame;
  const std::optional<int64_t> frames = timecodeFrames(m.timecodeText, frame);
  if (!frames || *frames <= 0) return start;
  start.time = frame.times(*frames);
  start.dropFrame = m.timecodeText.find_first_of(";.") != std::string::npos;
  return start;
}

}  // namespace

std::map<int, std::string> laneNames(const Footage& footage) {
  std::map<int, std::string> names;
  for (const Device& d : footage.devices) names[d.lane] = d.name;
  return names;
}

std::string footageProject(const Footage& footage) {
  pugi::xml_document doc;
  pugi::xml_node root = add(doc, "fcpxml", {{"version", "1.10"}});
  pugi::xml_node resources = root.append_child("resources");

  const Picture project = projectPicture(footage);
  std::map<Picture, std::string> formats;
  auto format = [&](const Picture& p) {
    auto [it, added] = formats.try_emplace(p, "r" + std::to_string(formats.size() + 1));
    if (added) {
      pugi::xml_node f = add(resources, "format", {{"id", it->second}});
      if (std::string name = formatName(p); !name.empty()) f.append_attribute("name") = name.c_str();
      f.append_attribute("frameDuration") = p.frame.text().c_str();
      f.append_attribute("width") = p.width;
      f.append_attribute("height") = p.height;
      f.append_attribute("colorSpace") = "1-1-1 (Rec. 709)";
    }
    return it->second;
  };
  format(project);

  pugi::xml_node event = add(root.append_child("library"), "event", {{"name", footage.name}});
  pugi::xml_node sequence = add(add(event, "project", {{"name", footage.name}}), "sequence",
                                {{"format", formats[project]}, {"tcStart", "0s"}, {"tcFormat", "NDF"},
                                 {"audioLayout", "stereo"}, {"audioRate", "48k"}});
  pugi::xml_node spine = sequence.append_child("spine");
  pugi::xml_node gap = add(spine, "gap", {{"name", "Gap"}, {"offset", "0s"}, {"start", "0s"}});

  // Each device from the start of the timeline, its clips one after the
  // other, in whole frames of the project.
  int assets = 0;
  int64_t longest = 1;
  for (const Device& device : footage.devices) {
    int64_t at = 0;
    for (const FootageClip& c : device.clips) {
      const MediaProbe& m = c.probe;
      const std::string id = "a" + std::to_string(++assets);
      const Start start = startOf(m, project.frame);
      pugi::xml_node asset = add(resources, "asset", {{"id", id}, {"name", c.name}, {"start", start.time},
                                                      {"duration", m.duration.text()}});
      std::string own;
      if (m.hasVideo) {
        own = format({m.width, m.height, m.frameDuration});
        asset.append_attribute("hasVideo") = "1";
        asset.append_attribute("format") = own.c_str();
        asset.append_attribute("videoSources") = "1";
      }
      if (m.hasAudio) {
        asset.append_attribute("hasAudio") = "1";
        asset.append_attribute("audioSources") = m.audioStreams;
        asset.append_attribute("audioChannels") = m.audioChannels;
        asset.append_attribute("audioRate") = m.audioRate;
      }
      add(asset, "media-rep", {{"kind", "original-media"}, {"src", Url::fromPath(c.file).text()}});

      const int64_t frames =
          std::max<int64_t>(1, int64_t(std::floor(m.duration.seconds() / project.frame.seconds() + 1e-9)));
      pugi::xml_node clip = add(gap, "asset-clip",
                                {{"ref", id}, {"lane", std::to_string(device.lane)}, {"offset", project.frame.times(at)},
                                 {"name", c.name}, {"start", start.time}, {"duration", project.frame.times(frames)}});
      if (!own.empty()) clip.append_attribute("format") = own.c_str();
      clip.append_attribute("tcFormat") = start.dropFrame ? "DF" : "NDF";
      clip.append_attribute("audioRole") = "dialogue";
      at += frames;
    }
    longest = std::max(longest, at);
  }
  gap.append_attribute("duration") = project.frame.times(longest).c_str();
  sequence.insert_attribute_after("duration", sequence.attribute("format")) = project.frame.times(longest).c_str();
  return xml::serialize(doc, "fcpxml");
}

}  // namespace corvane
