// What probing takes from a file's tags: its times and its rate.
#include "audio/probe.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Probe, WhatAFileSaysOfItsTimes) {
  EXPECT_EQ(sortableTime("2024-05-01T12:34:56.500000Z"), "20240501123456.500000");
  EXPECT_EQ(sortableTime("2024-05-01T12:34:56Z"), "20240501123456");
  EXPECT_EQ(sortableTime("2024-05-01"), "");
  EXPECT_EQ(timecodeSeconds("01:00:10:12", 25), 3610.48);
  EXPECT_EQ(timecodeSeconds("00:00:01;15", 30), 1.5);
  EXPECT_FALSE(timecodeSeconds("1:2", 25));
  EXPECT_FALSE(timecodeSeconds("01:00:10:12:00", 25));
  // The frames a timecode labels, drop frame counted as it drops labels.
  const struct {
    const char* text;
    RTime frame;
    std::optional<int64_t> frames;
  } cases[] = {
      {"10:00:06:00", {1, 25}, 900150},
      {"14:22:11:05", {1001, 30000}, (14 * 3600 + 22 * 60 + 11) * 30 + 5},
      {"00:10:00;00", {1001, 30000}, 17982},        // ten minutes drop nine times two labels
      {"01:00:00;00", {1001, 30000}, 107892},
      {"01:00:00;00", {1001, 60000}, 215784},       // four labels a minute at 59.94
      {"01:00:00:00", {1001, 24000}, 86400},        // 23.976 has no drop frame
      {"01:00:00;00", {1, 25}, 90000},              // nor has 25
      {"1:2", {1, 25}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timecodeFrames(c.text, c.frame), c.frames) << c.text << " " << c.frame.text();
  // A phone's variable rate is taken as the standard one it averages.
  EXPECT_EQ(frameDurationOf(29.96), RTime(1001, 30000));
  EXPECT_EQ(frameDurationOf(23.976), RTime(1001, 24000));
  EXPECT_EQ(frameDurationOf(25), RTime(1, 25));
  EXPECT_EQ(frameDurationOf(12.5), RTime(2, 25));
}

}  // namespace
}  // namespace corvane
