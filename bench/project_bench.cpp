// Reads and writes a generated project of many lanes and clips, at three
// sizes, and prints the time of each step. Time per clip should stay flat
// as the project grows: nothing in the reader or writer may grow faster
// than the number of clips.
//
//   project_bench [lanes clips]     default: 20 lanes, 5000 clips
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fcpxml/fcpxml_reader.h"
#include "model/fcp_project.h"
#include "fcpxml/fcpxml_writer.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// Lane 0 is the recorder; lanes 1… are cameras connected to a long gap.
std::string makeProject(int lanes, int clips) {
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11"><resources><format id="r1" frameDuration="1001/30000s" width="1920" height="1080"/>
)";
  for (int i = 0; i < clips; ++i)
    doc += "<asset id=\"r" + std::to_string(i + 2) + "\" name=\"C" + std::to_string(i) +
           "\" start=\"0s\" hasVideo=\"1\" hasAudio=\"1\"><media-rep kind=\"original-media\" src=\"file:///Media/C" +
           std::to_string(i) + ".mov\"/></asset>\n";
  doc += R"(</resources><library><event name="E"><project name="Big"><sequence format="r1" tcFormat="NDF"><spine>)";
  doc += "<gap offset=\"0s\" duration=\"" + std::to_string(clips * 60) + "s\">\n";
  int perLane = clips / lanes;
  for (int i = 0; i < clips; ++i) {
    int lane = i / perLane + 1;
    int slot = i % perLane;
    doc += "<asset-clip ref=\"r" + std::to_string(i + 2) + "\" lane=\"" + std::to_string(lane) + "\" offset=\"" +
           std::to_string(slot * 30030) + "/1000s\" start=\"0s\" duration=\"30030/1000s\"><marker start=\"1s\" "
           "value=\"m\"/></asset-clip>\n";
  }
  doc += "</gap></spine></sequence></project></event></library></fcpxml>\n";
  return doc;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  int lanes = argc > 2 ? std::atoi(argv[1]) : 20;
  int clips = argc > 2 ? std::atoi(argv[2]) : 5000;
  std::printf("%8s %6s %10s %10s %10s %12s\n", "clips", "lanes", "make ms", "read ms", "write ms", "µs per clip");
  for (int scale : {1, 2, 4}) {
    int n = clips * scale;
    auto t0 = Clock::now();
    std::string doc = makeProject(lanes, n);
    double make = msSince(t0);

    auto t1 = Clock::now();
    const std::unique_ptr<FCPProject> parsed = readFcpxml(doc, std::nullopt);
    FCPProject& project = *parsed;
    double read = msSince(t1);

    // Shift every clip a little, as a sync would.
    for (auto& angle : project.angles)
      for (auto& clip : angle->clips) clip->position += 0.5;
    auto t2 = Clock::now();
    Document out = buildMulticam(project, *project.angles.back());
    double write = msSince(t2);

    std::printf("%8d %6d %10.1f %10.1f %10.1f %12.2f\n", n, lanes, make, read, write, 1000 * (read + write) / n);
    if (out.data.empty()) return 1;
  }
  return 0;
}
