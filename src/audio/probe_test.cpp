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
  // A phone's variable rate is taken as the standard one it averages.
  EXPECT_EQ(frameDurationOf(29.96), RTime(1001, 30000));
  EXPECT_EQ(frameDurationOf(23.976), RTime(1001, 24000));
  EXPECT_EQ(frameDurationOf(25), RTime(1, 25));
  EXPECT_EQ(frameDurationOf(12.5), RTime(2, 25));
}

}  // namespace
}  // namespace corvane
