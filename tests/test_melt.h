// What melt makes of an MLT document: one track's sound rendered alone, and
// how far one render's sound lies from another's. A mix of every track
// would always find the reference in itself, so tracks are rendered apart.
#pragma once

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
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
  // MLT's Qt module, which composites the video tracks, will not load
  // without a display named, even when Qt draws offscreen.
  const auto [status, output] = runShell("DISPLAY=\"${DISPLAY:-:0}\" QT_QPA_PLATFORM=offscreen melt -silent '" +
                                         mlt.string() + "' -consumer 'avformat:" + wav.string() +
                                         "' vn=1 ac=1 ar=48000");
  EXPECT_EQ(status, 0) << output;
  std::string lower = output;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("error"), std::string::npos) << output;
  EXPECT_EQ(lower.find("fail"), std::string::npos) << output;
  return audio::decode(Url::fromPath(wav), 0, 3600, 1);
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
