// Bytes made into a synced project, as a sync run leaves one (names, frame
// rates, lanes, times, overlaps, drifts, media of every kind: local files,
// missing ones, pipes, folders, devices, network addresses), laid out for
// the documents and written as every document. Each document must be
// well-formed XML 1.0 that reads back; each must hold every clip the
// documents hold once, on the lane the report gives it, at the frame the
// report gives it, one after the other with nothing overlapping; no clip
// the layout left out, no media but local files; the anchor on the
// reference lane where it was placed; and a second writing the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include "fcpxml/fcpxml_reader.h"
#include "base/sync_error.h"
#include "model/fcp_project.h"
#include "model/lane_frames.h"
#include "fcpxml/fcpxml_writer.h"
#include "fuzz_check.h"
#include "mlt/kdenlive_writer.h"
#include "mlt/mlt_writer.h"
#include "model/xml.h"
#include "sync/document_layout.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

// A folder of media of every kind, made once for the whole run.
struct Media {
  // The process id in the name keeps fuzz processes that run side by side out of each other's
  // folder.
  fs::path folder;
  std::vector<std::string> sources;  // "src" texts, relative to the folder or absolute

  // Makes on disk only part of what `sources` lists: missing.mov and sub/missing.wav are named
  // there but never created, so references to them lead nowhere.
  Media() {
    folder = fs::temp_directory_path() / ("corvane-fuzz-writers-" + std::to_string(::getpid()));
    // One call makes both levels: the folder itself, and inside it a directory that bears a
    // movie's name.
    fs::create_directories(folder / "folder.mov");
    std::ofstream(folder / "take.wav") << "RIFF";
    std::ofstream(folder / "cam & co.mov") << "media";
    ::mkfifo((folder / "pipe.wav").c_str(), 0600);
    // With an error_code, a file system that refuses links does not throw; link.wav is then one
    // more missing file. The target is relative, so it resolves beside the link itself.
    std::error_code ec;
    fs::create_symlink("take.wav", folder / "link.wav", ec);
    // These are URL texts, not paths, so blanks are percent-escaped: "cam%20&%20co.mov" stands for
    // the file "cam & co.mov" made above. An entry's index becomes part of its asset ids in
    // makeProject, so reordering the list changes what saved inputs mean.
    sources = {"take.wav",
               "cam%20&%20co.mov",
               "link.wav",
               "missing.mov",
               "sub/missing.wav",
               "pipe.wav",
               "folder.mov",
               "file:///dev/null",
               "file:///dev/stdin",
               "http://127.0.0.1:9/cam.mov",
               "data:video/mp4;base64,AAAA",
               "file://server/share/cam.mov",
               "bad%01name.mov",
               ""};
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process.
  ~Media() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// The static is built at the first call and shared by later ones, so every input sees the same
// folder and list, and what an input does depends on its bytes alone.
const Media& media() {
  static const Media m;
  return m;
}

// A name of the pieces XML escapes and a few that are not ASCII.
std::string nameFrom(FuzzedDataProvider& in) {
  static const char* const kPieces[] = {"a", "B", "7", " ", "&", "<", ">", "\"", "'", "é", "日", "–", "\u00a0", "Cam"};
  std::string name;
  // The count is drawn once, before the loop. Zero pieces give an empty name, and a name may
  // consist of blanks alone, which is why readBack keeps whitespace text.
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) name += in.PickValueInArray(kPieces);
  return name;
}

// One frame of a rate from 1 to 1000 frames a second.
RTime frameFrom(FuzzedDataProvider& in) {
  // {100, 2500} is 1/25 s not in lowest terms, so a writer that mixes reduced and unreduced frames
  // gives itself away.
  static const RTime kCommon[] = {{1, 25}, {1001, 30000}, {1, 24}, {1001, 24000}, {100, 2500}, {1, 60}, {1, 1000}};
  if (in.ConsumeBool()) return in.PickValueInArray(kCommon);
  const int64_t num = in.ConsumeIntegralInRange<int64_t>(1, 1000);
  // The denominator is a multiple of the numerator, so the rate is a whole number of frames a
  // second while the fraction is mostly unreduced: 40 with a factor of 25 gives 40/1000, or 1/25
  // s.
  return {num, num * in.ConsumeIntegralInRange<int64_t>(1, 1000)};
}

// `reference` points at an angle that `project` owns, so it is valid only as long as the project
// lives. Moving a Made hands over the project's pointer and leaves the angle where it is.
struct Made {
  std::unique_ptr<FCPProject> project;
  const Angle* reference = nullptr;
  bool fixDrift = false;
};

// The project of the bytes: a gap on the primary storyline holding every
// clip on its lane, then what a sync run would have set on each clip.
std::optional<Made> makeProject(FuzzedDataProvider& in) {
  // Each Consume call uses up input, so adding, dropping or reordering a draw anywhere in this
  // function makes saved inputs decode to other projects.
  const RTime frame = frameFrom(in);
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("fcpxml");
  root.append_attribute("version") = "1.11";
  pugi::xml_node resources = root.append_child("resources");
  pugi::xml_node format = resources.append_child("format");
  format.append_attribute("id") = "r1";
  format.append_attribute("frameDuration") = frame.text().c_str();
  const std::vector<std::string>& sources = media().sources;
  // Every source gives two assets: "a0" has sound only, "a0v" has picture and sound. The clips
  // below build their refs by the same pattern, so the two must change together.
  for (size_t i = 0; i < sources.size(); ++i)
    for (bool video : {false, true}) {
      pugi::xml_node asset = resources.append_child("asset");
      asset.append_attribute("id") = ("a" + std::to_string(i) + (video ? "v" : "")).c_str();
      asset.append_attribute("name") = ("m" + std::to_string(i)).c_str();
      asset.append_attribute("start") = "0s";
      if (video) asset.append_attribute("hasVideo") = "1";
      asset.append_attribute("hasAudio") = "1";
      if (!sources[i].empty()) asset.append_attribute("src") = sources[i].c_str();
    }
  pugi::xml_node sequence = root.append_child("library").append_child("event").append_child("project");
  sequence.append_attribute("name") = nameFrom(in).c_str();
  sequence = sequence.append_child("sequence");
  sequence.append_attribute("format") = "r1";
  pugi::xml_node gap = sequence.append_child("spine").append_child("gap");
  gap.append_attribute("offset") = "0s";
  // The gap outlasts whatever hangs on it: a clip starts at frame 20000 at the latest and lasts at
  // most 3000, so it ends by frame 23000 of 1000000.
  gap.append_attribute("duration") = frame.times(1000000).c_str();
  const size_t clips = in.ConsumeIntegralInRange<size_t>(2, 48);
  for (size_t i = 0; i < clips; ++i) {
    pugi::xml_node clip = gap.append_child("asset-clip");
    const size_t source = in.ConsumeIntegralInRange<size_t>(0, sources.size() - 1);
    clip.append_attribute("ref") = ("a" + std::to_string(source) + (in.ConsumeBool() ? "v" : "")).c_str();
    clip.append_attribute("lane") = in.ConsumeIntegralInRange<int>(-3, 3);
    clip.append_attribute("offset") = frame.times(in.ConsumeIntegralInRange<int64_t>(0, 20000)).c_str();
    clip.append_attribute("name") = nameFrom(in).c_str();
    clip.append_attribute("start") = frame.times(in.ConsumeIntegralInRange<int64_t>(0, 100)).c_str();
    // The length is drawn even when the short form below replaces it, so that choice does not
    // shift the draws that follow. The short form is a third of a frame, taken for one value in
    // sixteen.
    const int64_t length = in.ConsumeIntegralInRange<int64_t>(1, 3000);
    // Now and then a clip shorter than a frame.
    clip.append_attribute("duration") =
        (in.ConsumeIntegralInRange<int>(0, 15) == 0 ? RTime(frame.num, frame.den * 3).text() : frame.times(length))
            .c_str();
  }
  Made made;
  try {
    // The project goes through the real reader instead of being filled in by hand, so its clips
    // carry the source elements that checkMulticam compares with. The folder is the base for
    // relative sources.
    made.project = readFcpxml(xml::serialize(doc, "fcpxml"), Url::fromPath(media().folder, true));
  } catch (const SyncError&) {
    return std::nullopt;  // fewer than two lanes
  }
  FCPProject& project = *made.project;
  // Needs at least one angle, or size() - 1 would wrap around; the reader's refusal of projects
  // with fewer than two lanes, caught above, provides for that.
  made.reference = project.angles[in.ConsumeIntegralInRange<size_t>(0, project.angles.size() - 1)].get();
  made.fixDrift = in.ConsumeBool();
  // The anchor is the longest clip of the reference lane; the strict comparison keeps the first of
  // equals. The lane must hold a clip, as the anchor is used straight after the loop.
  TimelineClip* anchor = nullptr;
  for (const auto& clip : made.reference->clips)
    if (!anchor || clip->duration > anchor->duration) anchor = clip.get();
  // The isReference flag is how LLVMFuzzerTestOneInput finds this clip again, since Made does not
  // carry it.
  anchor->synced = anchor->isReference = true;
  // Positions handed out so far. It starts with the anchor's and so is never empty, which the draw
  // in case 1 relies on.
  std::vector<double> places{anchor->position};
  const double frameSeconds = frame.seconds();
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) {
      // The anchor keeps its place and gets no drift; the other clips are placed around it.
      if (clip.get() == anchor) continue;
      clip->synced = in.ConsumeBool();
      // An unsynced clip stays where the reader put it, gets no drift and offers no position for
      // others to share.
      if (!clip->synced) continue;
      switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: break;  // where it was dropped
        case 1: clip->position = places[in.ConsumeIntegralInRange<size_t>(0, places.size() - 1)]; break;  // an overlap
        // Moves by whole frames, so a clip on the frame grid stays on it up to rounding; case 3
        // moves by any fraction of a second and takes clips off the grid.
        case 2: clip->position += double(in.ConsumeIntegralInRange<int64_t>(-20000, 20000)) * frameSeconds; break;
        case 3: clip->position += in.ConsumeFloatingPointInRange<double>(-600, 600); break;
        // Far enough out for frame numbers to pass 64 bits: 1e17 s at 1000 frames a second is 1e20
        // frames, and int64_t ends near 9.2e18.
        case 4: clip->position = in.ConsumeFloatingPointInRange<double>(-1e17, 1e17); break;
      }
      places.push_back(clip->position);
      if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        // Half the drifts are within 1100 ppm, the rest within 900000 ppm, or 90 %. The range
        // stops short of -1000000 ppm, where a clock would stand still.
        const double ppm = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1100, 1100)
                                            : in.ConsumeFloatingPointInRange<double>(-900000, 900000);
        clip->drift = ClockDrift::fromPpm(ppm);
      }
    }
  return made;
}

// Parses a written document and hands it over by value. Callers must keep it in a variable while
// they use its nodes, which are only handles into it.
pugi::xml_document readBack(const std::string& data) {
  // Tested apart from the parse because pugixml lets through characters that XML 1.0 forbids.
  check(isXml10Text(data), "a document is not XML 1.0 text");
  pugi::xml_document doc;
  // Blanks are text too: a name may be made of them.
  check(bool(doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8)),
        "a document is not well-formed");
  int roots = 0;
  // pugixml accepts several top-level elements, so they are counted here. The declaration and
  // blanks are children of the document too, hence the test of the node type.
  for (pugi::xml_node n : doc.children()) roots += n.type() == pugi::node_element;
  check(roots == 1, "a document has no single root");
  return doc;
}

// The clips the documents hold of `angle`, in the order they are written.
std::vector<const TimelineClip*> writtenClips(const Angle& angle) {
  std::vector<const TimelineClip*> clips;
  for (const auto& c : angle.clips)
    if (isWritten(*c)) clips.push_back(c.get());
  // The checkers pair written items with this list by index, so order matters even between clips
  // at the same position, which makeProject produces on purpose. The stable sort leaves those in
  // the angle's own order.
  std::stable_sort(clips.begin(), clips.end(),
                   [](const TimelineClip* a, const TimelineClip* b) { return a->position < b->position; });
  return clips;
}

// The frames each clip lasts in a document, by what the writer did with
// its drift.
int64_t lengthIn(const std::vector<DriftCorrection>& corrections, const TimelineClip& clip, double frameSeconds) {
  // This length holds unless the writer reported this very clip, matched by address, as corrected.
  // A drift that was left alone, or reported with another outcome, does not change the length.
  const int64_t played = playedFrames(clip.duration, frameSeconds);
  for (const DriftCorrection& c : corrections)
    if (c.clip == &clip && c.correction == Correction::corrected)
      return stretchedFrames(played, clip.drift->slope());
  return played;
}

// Walks each angle with two counters: `k` is the next clip expected and `cursor` the frame where
// the next item must begin. Expected values come from the project, the reported corrections and
// the shared frame helpers, and are compared with what was written.
void checkMulticam(const FCPProject& project, const Document& written) {
  const pugi::xml_document doc = readBack(written.data);
  const RTime frame = project.frameDuration.reduced();
  const double frameSeconds = project.frameDuration.seconds(), origin = timelineOrigin(project);
  // The lookup uses the unescaped project name, so it also shows that markup characters in the
  // name survived writing and parsing.
  pugi::xml_node media = doc.child("fcpxml").child("resources").find_child_by_attribute("media", "name",
                                                                                         (project.name + " – Multicam").c_str());
  check(bool(media), "no multicam media");
  size_t i = 0;
  for (pugi::xml_node mcAngle : media.child("multicam").children("mc-angle")) {
    check(i < project.angles.size(), "more angles than lanes");
    const Angle& angle = *project.angles[i++];
    check(angle.name == mcAngle.attribute("name").value() && angle.id == mcAngle.attribute("angleID").value(),
          "an angle is not its lane");
    const std::vector<const TimelineClip*> clips = writtenClips(angle);
    size_t k = 0;
    int64_t cursor = 0;
    for (pugi::xml_node item : mcAngle.children()) {
      if (item.type() != pugi::node_element) continue;  // the blanks between lines
      // Times are compared as text, so an equal time spelled another way, such as an unreduced
      // fraction, fails as well.
      check(item.attribute("offset").value() == frame.times(cursor), "an item does not follow the one before it");
      if (std::string_view(item.name()) == "gap") {
        // Must come before the next line, which reads clips[k]: a gap is only allowed ahead of a
        // clip.
        check(k < clips.size(), "a gap at the end of an angle");
        // The gap has to reach exactly to the next clip: with the cursor at 100 and the clip at
        // frame 130 it lasts 30. A second gap in a row would come out as 0 and fail.
        const int64_t gapLength = startFrame(*clips[k], origin, frameSeconds) - cursor;
        check(gapLength > 0 && item.attribute("duration").value() == frame.times(gapLength), "a gap of the wrong length");
        cursor += gapLength;
        continue;
      }
      check(k < clips.size(), "a clip the documents do not hold");
      const TimelineClip& clip = *clips[k++];
      check(clip.element.attribute("name").value() == std::string_view(item.attribute("name").value()) &&
                clip.element.attribute("ref").value() == std::string_view(item.attribute("ref").value()),
            "clips out of order");
      // A start before the cursor would be an overlap, a later one a missing gap; equality rules
      // out both.
      check(startFrame(clip, origin, frameSeconds) == cursor, "a clip written away from its reported place");
      const int64_t length = lengthIn(written.corrections, clip, frameSeconds);
      check(item.attribute("duration").value() == frame.times(length), "a clip of the wrong length");
      cursor = addFrames(cursor, length);
    }
    // Catches clips left over once the items run out; the checks inside the loop only catch items
    // too many.
    check(k == clips.size(), "a clip missing from its angle");
  }
  check(i == project.angles.size(), "a lane without its angle");
}

// Same walk as checkMulticam, over the playlist that carries each angle's index in its id. Blanks
// move the cursor by their own stated length, and the next entry's start then shows whether they
// were right.
void checkMlt(const FCPProject& project, const Document& written) {
  const pugi::xml_document doc = readBack(written.data);
  const pugi::xml_node mlt = doc.child("mlt");
  check(bool(mlt), "the MLT root is not mlt");
  const double frameSeconds = project.frameDuration.seconds(), origin = timelineOrigin(project);
  for (size_t i = 0; i < project.angles.size(); ++i) {
    const Angle& angle = *project.angles[i];
    const pugi::xml_node playlist =
        mlt.find_child_by_attribute("playlist", "id", ("playlist" + std::to_string(i)).c_str());
    check(bool(playlist), "a lane without its track");
    check(playlist.find_child_by_attribute("property", "name", "kdenlive:track_name").text().get() == angle.name,
          "a track is not its lane");
    const std::vector<const TimelineClip*> clips = writtenClips(angle);
    size_t k = 0;
    int64_t cursor = 0;
    for (pugi::xml_node item : playlist.children()) {
      // Text nodes have an empty name and properties another one, so both fall through the two
      // branches untouched.
      const std::string_view kind = item.name();
      if (kind == "blank") {
        // A missing or unreadable length comes back from strtoll as 0 and fails the check below.
        const int64_t blank = std::strtoll(item.attribute("length").value(), nullptr, 10);
        check(blank > 0, "an empty blank");
        cursor += blank;
      } else if (kind == "entry") {
        check(k < clips.size(), "an entry the documents do not hold");
        const TimelineClip& clip = *clips[k++];
        check(startFrame(clip, origin, frameSeconds) == cursor, "an entry played away from its reported place");
        const int64_t in = std::strtoll(item.attribute("in").value(), nullptr, 10),
                      out = std::strtoll(item.attribute("out").value(), nullptr, 10);
        const int64_t length = lengthIn(written.corrections, clip, frameSeconds);
        // MLT's out point is the last frame played, not the one after it: in 10 and out 34 make 25
        // frames.
        check(out - in + 1 == length, "an entry of the wrong length");
        // An id's first letter tells which element to search for: "c" means a chain, anything else
        // a producer.
        const pugi::xml_node service = mlt.find_child_by_attribute(item.attribute("producer").value()[0] == 'c' ? "chain"
                                                                                                              : "producer",
                                                                   "id", item.attribute("producer").value());
        const std::string resource =
            service.find_child_by_attribute("property", "name", "resource").text().get();
        check(resource == documentPath(clip.asset)->string(), "an entry plays another file");
        check(!whyNotWritable(clip.asset), "an entry names media an editor could not open");
        cursor = addFrames(cursor, length);
      }
    }
    check(k == clips.size(), "a clip missing from its track");
  }
}

// Kdenlive's project: its bin first, every entry naming a clip of the bin,
// and every clip the documents hold on a track of its kind (its picture on
// a video track, its sound on an audio track) at its reported place and
// length, playing its file: the entries of each kind, as a whole, are the
// clips of that kind.
void checkKdenlive(const FCPProject& project, const Document& written) {
  const pugi::xml_document doc = readBack(written.data);
  const pugi::xml_node mlt = doc.child("mlt");
  check(bool(mlt), "the Kdenlive root is not mlt");
  // child() returns the first playlist in document order, so the id check below tests the bin's
  // position as well as its name.
  const pugi::xml_node bin = mlt.child("playlist");
  check(std::string_view(bin.attribute("id").value()) == "main_bin", "the bin is not the first playlist");
  check(std::string_view(bin.find_child_by_attribute("property", "name", "kdenlive:docproperties.version").text().get()) ==
            "1.04",
        "no document version");
  // Entries on the tracks are tied to the bin by kdenlive:id, not by producer id, so a track may
  // play a clip through a different producer or chain than the bin's.
  std::set<std::string> binIds;
  for (pugi::xml_node entry : bin.children("entry")) {
    const pugi::xml_node clip = mlt.find_child_by_attribute("producer", "id", entry.attribute("producer").value());
    binIds.insert(clip.find_child_by_attribute("property", "name", "kdenlive:id").text().get());
  }
  const double frameSeconds = project.frameDuration.seconds(), origin = timelineOrigin(project);
  using Place = std::tuple<int64_t, int64_t, std::string>;  // start, length, file
  // Multisets, because clips on different lanes may share start, length and file, and each must
  // then be found as often as it occurs.
  std::multiset<Place> pictures, sounds;
  for (const auto& angle : project.angles)
    for (const TimelineClip* clip : writtenClips(*angle)) {
      const Place place{startFrame(*clip, origin, frameSeconds), lengthIn(written.corrections, *clip, frameSeconds),
                        documentPath(clip->asset)->string()};
      // A clip with picture and sound on a video lane counts in both sets. On a lane without video
      // a clip counts as sound only, whatever its asset holds.
      if (angle->hasVideo() && clip->asset.hasVideo) pictures.insert(place);
      if (!angle->hasVideo() || clip->asset.hasAudio) sounds.insert(place);
    }
  std::multiset<Place> onVideo, onAudio;
  pugi::xml_node timeline;  // the last tractor (the document's blanks are nodes too)
  for (pugi::xml_node tractor : mlt.children("tractor")) timeline = tractor;
  for (pugi::xml_node track : timeline.children("track")) {
    const pugi::xml_node tractor = mlt.find_child_by_attribute("tractor", "id", track.attribute("producer").value());
    if (!tractor) continue;  // the black track
    // The mere presence of the property marks an audio track; its value is not read.
    const bool audio = bool(tractor.find_child_by_attribute("property", "name", "kdenlive:audio_track"));
    const pugi::xml_node playlist =
        mlt.find_child_by_attribute("playlist", "id", tractor.child("track").attribute("producer").value());
    // Each track counts from zero. Nothing is compared with a clip inside this loop: the cursor
    // goes into the recorded place, and the sets are compared at the end.
    int64_t cursor = 0;
    for (pugi::xml_node item : playlist.children()) {
      const std::string_view kind = item.name();
      if (kind == "blank") cursor += std::strtoll(item.attribute("length").value(), nullptr, 10);
      if (kind != "entry") continue;
      const int64_t in = std::strtoll(item.attribute("in").value(), nullptr, 10),
                    out = std::strtoll(item.attribute("out").value(), nullptr, 10);
      // Here the element is found by trying both kinds, producer first, not by the id's first
      // letter as in checkMlt.
      pugi::xml_node service = mlt.find_child_by_attribute("producer", "id", item.attribute("producer").value());
      if (!service) service = mlt.find_child_by_attribute("chain", "id", item.attribute("producer").value());
      check(binIds.contains(service.find_child_by_attribute("property", "name", "kdenlive:id").text().get()),
            "an entry whose clip is not in the bin");
      (audio ? onAudio : onVideo)
          .insert({cursor, out - in + 1, service.find_child_by_attribute("property", "name", "resource").text().get()});
      cursor = addFrames(cursor, out - in + 1);
    }
  }
  // Equality works both ways: a picture that is missing and one that no clip accounts for both
  // fail.
  check(onVideo == pictures, "the video tracks do not hold the clips' pictures where they belong");
  check(onAudio == sounds, "the audio tracks do not hold the clips' sound where it belongs");
}

}  // namespace
}  // namespace corvane::fuzz

// Builds a project from the bytes, lays it out once, then writes and checks the three documents.
// The layout changes the project in place and must come first, since the writers and the checkers
// both work from its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  FuzzedDataProvider in(data, size);
  std::optional<fuzz::Made> made = fuzz::makeProject(in);
  if (!made) return 0;
  FCPProject& project = *made->project;
  const Angle& reference = *made->reference;
  const TimelineClip* anchor = nullptr;
  for (const auto& clip : reference.clips)
    if (clip->isReference) anchor = clip.get();
  // Saved before the layout, which may move clips, so that the anchor's place can be compared
  // afterwards.
  const double anchorAt = anchor->position;
  layOutDocuments(project, reference, made->fixDrift);

  bool anchorKept = false;
  // Only addresses are compared here, and the check below reads the anchor's position only once it
  // was found, so a clip the layout had removed would not be touched.
  for (const auto& clip : reference.clips) anchorKept = anchorKept || clip.get() == anchor;
  // The doubles must be exactly equal: even rounding the anchor to a frame counts as moving it.
  fuzz::check(anchorKept && anchor->position == anchorAt, "the anchor left the reference lane");
  for (const auto& angle : project.angles)
    for (const auto& clip : angle->clips) fuzz::check(clip->lane == angle->lane, "a clip on another device's lane");

  const Document multicam = buildMulticam(project, reference, made->fixDrift);
  fuzz::checkMulticam(project, multicam);
  const Document mlt = buildMlt(project, reference, made->fixDrift);
  fuzz::checkMlt(project, mlt);
  const Document kdenlive = buildKdenlive(project, reference, made->fixDrift);
  fuzz::checkKdenlive(project, kdenlive);
  // Run after the checks, on the same project, so it also shows that the first round of writing
  // left nothing behind that changes the output.
  fuzz::check(buildMulticam(project, reference, made->fixDrift).data == multicam.data &&
                  buildMlt(project, reference, made->fixDrift).data == mlt.data &&
                  buildKdenlive(project, reference, made->fixDrift).data == kdenlive.data,
              "writing twice gave different documents");
  return 0;
}
