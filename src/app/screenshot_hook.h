// For scripts/screenshots: with CORVANE_SCREENSHOT=<file.png> in the
// environment, the window saves a picture of itself once it reaches the phase
// named by CORVANE_SCREENSHOT_PHASE (idle, working, failed or done; done when
// unset), then the application quits. Two more come after done: "listen",
// the first camera's clip selected for listening, and "placed", the first
// clip left where it was dragged on the timeline to its first candidate, the
// documents written again. Without the variable nothing happens.
// Once done, and before the picture: CORVANE_SCREENSHOT_MAXIMISED=1 gives the
// window the whole screen; CORVANE_SCREENSHOT_NEXT=<n> presses "next to
// align by hand" n times; CORVANE_SCREENSHOT_OUTPUT=<n> chooses the output
// choice's n-th form (from 0), which writes the result again.
// With CORVANE_SCREENSHOT_ZOOM=transient as well, the finished window's
// timeline first zooms to a few milliseconds about the start of the
// reference's loudest sound that an aligned clip also plays (a clap), so
// that the picture shows the lanes' peaks side by side. With
// CORVANE_SCREENSHOT_SIZE=<width>x<height>, the window takes that size.
#pragma once

namespace corvane::app {

class ContentView;

void installScreenshotHook(ContentView* view);

}  // namespace corvane::app
