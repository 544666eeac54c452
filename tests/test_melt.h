// What melt makes of an MLT document: one track's sound rendered alone, and
// how far one render's sound lies from another's. A mix of every track
// would always find the reference in itself, so tracks are rendered apart.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "audio/audio_decoder.h"
#include "model/url.h"
#include "model/xml.h"

namespace corvane::test {

inline bool haveMelt() { return std::system("command -v melt > /dev/null 2>&1") == 0; }

/// @brief melt with its options, as a shell command: with a display named
/// (MLT's Qt module, which composites the video tracks, will not load
/// without one, even when Qt draws offscreen), and bounded in time, so that
/// a melt that hangs is stopped instead of stalling the run.
inline std::string meltCommand(const std::string& arguments) {
  return "DISPLAY=\"${DISPLAY:-:0}\" QT_QPA_PLATFORM=offscreen timeout -k 10 120 melt -silent " + arguments;
}

/// @brief Runs `command` through the shell: its exit status and everything it printed.
inline std::pair<int, std::string> runShell(const std::string& command) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// @brief Runs melt with `arguments`. melt now and then never returns after
/// finishing a render (its consumer's threads wait on each other), whatever
/// the document; a render takes seconds, so one stopped by the timeout (124)
/// is tried again, twice at most, and any other failure is the test's.
inline std::pair<int, std::string> runMelt(const std::string& arguments) {
  std::pair<int, std::string> result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = runShell(meltCommand(arguments));
    if (result.first != 124) break;
  }
  return result;
}

/// @brief The sound of the tractor's track `track` (1 is the first after
/// the background) played alone by melt, at the analysis rate; the files
/// it takes are written in `folder`, named after `tag`.
inline std::vector<float> meltTrackAlone(const std::string& document, size_t track, const std::filesystem::path& folder,
                                         const std::string& tag) {
  pugi::xml_document doc;
  EXPECT_TRUE(xml::parse(doc, document));
  size_t i = 0;
  for (pugi::xml_node t : doc.document_element().child("tractor").children("track")) {
    if (i == track) t.remove_attribute("hide");
    else if (i > 0) xml::setAttr(t, "hide", "both");
    ++i;
  }
  const std::filesystem::path mlt = folder / ("render " + tag + ".mlt"), wav = folder / ("render " + tag + ".wav");
  doc.save_file(mlt.c_str());
  const auto [status, output] =
      runMelt("'" + mlt.string() + "' -consumer 'avformat:" + wav.string() + "' vn=1 ac=1 ar=48000");
  EXPECT_EQ(status, 0) << output;
  std::string lower = output;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("error"), std::string::npos) << output;
  EXPECT_EQ(lower.find("fail"), std::string::npos) << output;
  return audio::decode(Url::fromPath(wav), 0, 3600, 1);
}

/// @brief The sound melt makes of `document` as it is written (what is
/// muted stays muted) with every clip but those of the media file `file`
/// turned into a blank, at the analysis rate.
inline std::vector<float> meltFileAlone(const std::string& document, const std::filesystem::path& file,
                                        const std::filesystem::path& folder, const std::string& tag) {
  pugi::xml_document doc;
  EXPECT_TRUE(xml::parse(doc, document));
  pugi::xml_node mlt = doc.document_element();
  for (pugi::xml_node playlist : mlt.children("playlist")) {
    if (std::string_view(playlist.attribute("id").value()) == "main_bin") continue;
    for (pugi::xml_node entry = playlist.child("entry"); entry;) {
      pugi::xml_node next = entry.next_sibling("entry");
      const char* id = entry.attribute("producer").value();
      pugi::xml_node service = mlt.find_child_by_attribute("producer", "id", id);
      if (!service) service = mlt.find_child_by_attribute("chain", "id", id);
      if (service.find_child_by_attribute("property", "name", "resource").text().get() != file.string()) {
        pugi::xml_node blank = playlist.insert_child_before("blank", entry);
        xml::setAttr(blank, "length",
                     std::to_string(entry.attribute("out").as_llong() - entry.attribute("in").as_llong() + 1));
        playlist.remove_child(entry);
      }
      entry = next;
    }
  }
  const std::filesystem::path mlt_ = folder / ("alone " + tag + ".mlt"), wav = folder / ("alone " + tag + ".wav");
  doc.save_file(mlt_.c_str());
  const auto [status, output] =
      runMelt("'" + mlt_.string() + "' -consumer 'avformat:" + wav.string() + "' vn=1 ac=1 ar=48000");
  EXPECT_EQ(status, 0) << output;
  return audio::decode(Url::fromPath(wav), 0, 3600, 1);
}

/// @brief The colour melt shows at the middle of frame `frame` of
/// `document`, as {red, green, blue}.
inline std::array<int, 3> meltColourAt(const std::string& document, int64_t frame, const std::filesystem::path& folder,
                                       const std::string& tag) {
  const std::filesystem::path mlt = folder / ("picture " + tag + ".mlt"), rgb = folder / ("picture " + tag + ".rgb");
  {
    std::ofstream(mlt, std::ios::binary) << document;
  }
  const std::string at = std::to_string(frame);
  const size_t middle = (4 * 16 + 8) * 3;
  // Asked for one frame, melt now and then stops before its consumer has
  // written it, with status 0, on a loaded machine: such a render is made
  // again, as a hang is.
  std::pair<int, std::string> run;
  std::string pixels;
  for (int attempt = 0; attempt < 3 && pixels.size() < middle + 3; ++attempt) {
    run = runMelt("'" + mlt.string() + "' in=" + at + " out=" + at + " -consumer 'avformat:" + rgb.string() +
                  "' f=rawvideo pix_fmt=rgb24 s=16x8 an=1");
    std::ifstream in(rgb, std::ios::binary);
    pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto& [status, output] = run;
  EXPECT_EQ(status, 0) << output;
  if (pixels.size() < middle + 3) {
    ADD_FAILURE() << "no picture at frame " << frame << ": " << output;
    return {0, 0, 0};
  }
  return {static_cast<unsigned char>(pixels[middle]), static_cast<unsigned char>(pixels[middle + 1]),
          static_cast<unsigned char>(pixels[middle + 2])};
}

/// @brief The loudest sample of `sound`.
inline float peakOf(const std::vector<float>& sound) {
  float peak = 0;
  for (float x : sound) peak = std::max(peak, std::fabs(x));
  return peak;
}

/// @brief How much later than `reference` the render `render` plays the
/// same sound, in seconds, judged over half a second from `at` seconds: the
/// lag within a fifth of a second where the two correlate best. Both are
/// first smoothed over 2 ms, so that the few milliseconds a drifting clip's
/// sound moves within the half second blur its peak without flattening it.
inline double soundLag(const std::vector<float>& reference, const std::vector<float>& render, double at) {
  constexpr double kRate = audio::kBaseRate;
  auto smoothed = [](const std::vector<float>& v) {
    constexpr size_t kWidth = size_t(kRate * 0.002);
    std::vector<float> out(v.size());
    double sum = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      sum += v[i] - (i >= kWidth ? v[i - kWidth] : 0.0f);
      out[i] = float(sum / kWidth);
    }
    return out;
  };
  const std::vector<float> r = smoothed(reference), x = smoothed(render);
  const int64_t from = std::llround(at * kRate), length = int64_t(kRate / 2), reach = int64_t(kRate / 5);
  if (from - reach < 0 || from + length + reach > int64_t(std::min(r.size(), x.size()))) {
    ADD_FAILURE() << "no sound to compare at " << at;
    return 1e9;
  }
  double best = -1;
  int64_t bestLag = 0;
  for (int64_t lag = -reach; lag <= reach; ++lag) {
    double sum = 0;
    for (int64_t i = from; i < from + length; ++i) sum += double(x[size_t(i)]) * r[size_t(i - lag)];
    if (sum > best) best = sum, bestLag = lag;
  }
  double energy = 0, referenceEnergy = 0;
  for (int64_t i = from; i < from + length; ++i) {
    energy += double(x[size_t(i)]) * x[size_t(i)];
    referenceEnergy += double(r[size_t(i - bestLag)]) * r[size_t(i - bestLag)];
  }
  // The same sound, not a chance peak of two unrelated noises.
  EXPECT_GT(best / std::sqrt(energy * referenceEnergy + 1e-30), 0.3) << at;
  return double(bestLag) / kRate;
}

}  // namespace corvane::test
