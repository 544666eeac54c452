// Small FCPXML documents for the reader and writer tests.
#pragma once

#include <string>

namespace corvane::test {

// Resources with a 25p format (r1), two video assets (r2, r3) and one
// audio-only asset (r4, whose media starts at 10 s).
inline const std::string kResources = R"(
  <resources>
    <format id="r1" frameDuration="1/25s"/>
    <asset id="r2" name="A001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/A001.mov"/>
    <asset id="r3" name="B001" start="0s" hasVideo="1" hasAudio="1" src="file:///m/B001.mov"/>
    <asset id="r4" name="Recorder" start="10s" hasAudio="1" src="file:///m/rec.wav"/>
  </resources>)";

// A whole document: `spine` inside library/event/project/sequence.
inline std::string fcpxml(const std::string& spine, const std::string& resources = kResources,
                          const std::string& sequenceAttrs = R"(format="r1" tcStart="0s" tcFormat="NDF")") {
  return R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE fcpxml><fcpxml version="1.11">)" + resources +
         R"(<library location="file:///lib/"><event name="Shoot"><project name="Scene 1"><sequence )" +
         sequenceAttrs + "><spine>" + spine + "</spine></sequence></project></event></library></fcpxml>";
}

// Two lanes: A001 on the primary storyline at 0 s with the recorder
// connected on lane -1.
inline const std::string kTwoLanes =
    R"(<asset-clip ref="r2" offset="0s" duration="20s"><asset-clip ref="r4" lane="-1" offset="0s" duration="30s"/></asset-clip>)";

}  // namespace corvane::test
