// SPDX-License-Identifier: MIT
// The slots of a paced line's bytes, both ways on one wire.
#include <gtest/gtest.h>

#include <chrono>

#include "link/Pacer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Pacer, BytesSentWhileTheLineIsBusyFollowTheLastSlotWithoutAGap) {
  zvlink::Pacer pacer(seconds(1));
  ASSERT_TRUE(pacer.Active());
  const Clock::time_point before = Clock::now();
  const Clock::time_point request = pacer.Schedule(10);
  EXPECT_GE(request, before + seconds(10));
  EXPECT_LE(request, Clock::now() + seconds(10));
  // The reply starts where the request's last slot ends, not where the clock is.
  EXPECT_EQ(pacer.Schedule(5), request + seconds(5));
  EXPECT_EQ(pacer.Schedule(1), request + seconds(6));
  EXPECT_EQ(pacer.Schedule(0), request + seconds(6));
}

TEST(Pacer, ALineLeftIdleStartsItsNextSlotsFromNow) {
  zvlink::Pacer pacer(nanoseconds(1));
  pacer.Schedule(3);
  const Clock::time_point before = Clock::now();
  while (Clock::now() <= before) {
  }
  const Clock::time_point at = pacer.Schedule(2);
  EXPECT_GT(at, before + nanoseconds(2)) << "idle time is not lent to later bytes";
  EXPECT_LE(at, Clock::now() + nanoseconds(2));
}

TEST(Pacer, WithoutAByteTimeTheLineIsNotPaced) {
  EXPECT_FALSE(zvlink::Pacer(nanoseconds(0)).Active());
  EXPECT_EQ(zvlink::Pacer(nanoseconds(86'806)).ByteTime(), nanoseconds(86'806));
}

}  // namespace
