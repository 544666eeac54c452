#include "footage/footage_project.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "base/safe_text.h"
#include "model/timecode.h"
#include "model/url.h"

namespace corvane {

namespace {

// A camera's picture: its size and frame.
struct CameraPicture {
  int width, height;
  RTime frame;
  auto key() const { return std::tuple(width, height, frame.num, frame.den); }
  friend bool operator<(const CameraPicture& a, const CameraPicture& b) { return a.key() < b.key(); }
};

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
CameraPicture projectPicture(const Footage& footage) {
  std::vector<CameraPicture> cameras;  // every clip with a picture, in the order of the devices
  for (const Device& d : footage.devices)
    for (const FootageClip& c : d.clips)
      if (c.probe.hasVideo) cameras.push_back({c.probe.width, c.probe.height, c.probe.frameDuration});
  if (cameras.empty()) return {1920, 1080, {1, 25}};
  const RTime rate =
      firstMostCommon(cameras, [](const CameraPicture& p) { return std::pair{p.frame.num, p.frame.den}; }).frame;
  std::erase_if(cameras, [&](const CameraPicture& p) { return !(p.frame == rate); });
  return firstMostCommon(cameras, [](const CameraPicture& p) { return p.key(); });
}

}  // namespace

namespace {

// Where a file's media starts, as Final Cut Pro gives an asset its start:
// at the file's timecode, counted in the file's own frames (in frames of the
// project for a file without pictures), so that an editor matching back to
// the source finds the frame the camera labelled; 0 without a timecode.
struct Start {
  RTime time{0, 1};
  bool dropFrame = false;
};

Start startOf(const MediaProbe& m, const RTime& projectFrame) {
  Start start;
  // A recorder's broadcast WAV says the time of day it started, in samples.
  if (m.timecodeText.empty() && m.timeReference && !m.hasVideo && m.audioRate > 0) {
    if (std::optional<RTime> at = RTime::exact(*m.timeReference, m.audioRate)) start.time = *at;
    return start;
  }
  if (m.timecodeText.empty()) return start;
  const RTime frame = m.hasVideo ? m.frameDuration : projectFrame;
  const std::optional<int64_t> frames = timecodeFrames(m.timecodeText, frame);
  if (!frames || *frames <= 0) return start;
  const std::optional<RTime> at = frame.multiplied(*frames);
  if (!at) return start;
  start.time = *at;
  start.dropFrame = m.timecodeText.find_first_of(";.") != std::string::npos;
  return start;
}

}  // namespace

std::unique_ptr<FCPProject> footageProject(Footage footage) {
  auto made = std::make_unique<FCPProject>();
  FCPProject& project = *made;
  const CameraPicture picture = projectPicture(footage);
  project.name = footage.name;
  project.frameDuration = picture.frame;
  project.timecode = {picture.frame, 0, false};
  project.picture = Picture{picture.width, picture.height, true};
  project.baseURL = Url::fromPath(footage.folder, true);
  project.notes = footageNotes(footage);

  // Each device from the start of the timeline, its clips one after the
  // other, in whole frames of the project.
  auto seconds = [&](int64_t frames) {
    const std::optional<RTime> t = picture.frame.multiplied(frames);
    return t ? t->seconds() : double(frames) * picture.frame.seconds();
  };
  std::map<int, std::unique_ptr<Angle>> lanes;
  for (const Device& device : footage.devices) {
    int64_t at = 0;
    auto& angle = lanes[device.lane];
    if (!angle) angle = std::make_unique<Angle>(device.lane);
    // Names from a device's folder pass the check every name shown does.
    angle->name = safeText(device.name);
    for (const FootageClip& c : device.clips) {
      const MediaProbe& m = c.probe;
      Asset asset;
      asset.id = "a" + std::to_string(project.assetOrder.size() + 1);
      asset.name = c.name;
      asset.hasVideo = m.hasVideo;
      asset.hasAudio = m.hasAudio;
      asset.url = Url::fromPath(c.file);
      asset.duration = m.duration;
      const Start start = startOf(m, picture.frame);
      asset.startTime = start.time;
      asset.start = start.time.seconds();
      asset.dropFrame = start.dropFrame;
      if (m.hasVideo) asset.frame = m.frameDuration, asset.width = m.width, asset.height = m.height;
      if (m.hasAudio)
        asset.audioStreams = m.audioStreams, asset.audioChannels = m.audioChannels, asset.audioRate = m.audioRate;
      project.assetOrder.push_back(asset.id);
      project.assets.insert_or_assign(asset.id, asset);

      const int64_t frames =
          std::max<int64_t>(1, int64_t(std::floor(m.duration.seconds() / picture.frame.seconds() + 1e-9)));
      angle->clips.push_back(std::make_unique<TimelineClip>(pugi::xml_node(), c.name, std::move(asset), 0.0,
                                                            seconds(frames), seconds(at), device.lane));
      at += frames;
    }
  }
  for (auto& [lane, angle] : lanes) project.angles.push_back(std::move(angle));
  // The map is in lane order, so a stable partition on video keeps each
  // group bottom to top, as the FCPXML reader orders a project's lanes.
  std::stable_partition(project.angles.begin(), project.angles.end(), [](const auto& a) { return a->hasVideo(); });
  for (size_t i = 0; i < project.angles.size(); ++i) project.angles[i]->id = "angle" + std::to_string(i + 1);
  project.leftOut = std::move(footage.leftOut);
  return made;
}

}  // namespace corvane
