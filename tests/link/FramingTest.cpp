// SPDX-License-Identifier: MIT
// The framing both ends of the wire share: frames, resynchronisation, the between-bytes rule,
// and the device side's session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/Faults.h"
#include "link/Frame.h"
#include "link/ServerSession.h"
#include "tests/link/EchoDevice.h"

namespace {

using namespace zvlink;
using Bytes = std::vector<uint8_t>;
using zvtest::EchoDevice;
using Clock = std::chrono::steady_clock;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Frame, CrcIsTheCcittFalseCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x29B1);
}

TEST(Frame, EncodesHeaderPayloadAndCrc) {
  Bytes frame = EncodeFrame(7, Bytes{63});
  ASSERT_EQ(frame.size(), 7u);
  EXPECT_EQ(frame[0], kStx);
  EXPECT_EQ(frame[1], 7);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(frame[3], 1);
  EXPECT_EQ(frame[4], 63);
  uint16_t crc = Crc16(std::span<const uint8_t>(frame).subspan(1, 4));
  EXPECT_EQ(frame[5], crc >> 8);
  EXPECT_EQ(frame[6], crc & 0xFF);
  EXPECT_TRUE(EncodeFrame(1, Bytes{}).empty());
  EXPECT_TRUE(EncodeFrame(1, Bytes(kMaxPayload + 1, 1)).empty());
  EXPECT_EQ(EncodeFrame(1, Bytes(kMaxPayload, 1)).size(), kMaxFrame);
}

struct ReaderCase {
  const char* name;
  Bytes input;
  bool abandonAtEnd;  // the line falls silent after the input
  std::vector<Bytes> expected;
};

TEST(FrameReader, FindsTheRealFramesWhateverComesAround) {
  Bytes good = EncodeFrame(1, Bytes{0, 0, 9, 9});
  Bytes other = EncodeFrame(2, Bytes{1, 2, 3});
  Bytes badCrc = EncodeFrame(3, Bytes{5, 5});
  badCrc.back() ^= 0x55;
  Bytes stxInPayload = EncodeFrame(4, Bytes{kStx, kStx, 0, kStx});
  const std::vector<ReaderCase> cases = {
      {"noise before", Concat({Bytes{0xFF, 0x10, 0x00}, good}), false, {{0, 0, 9, 9}}},
      {"false start, small length",
       Concat({Bytes{kStx, 0x00, 0x00, 0x01, 0x33}, good}),
       false,
       {{0, 0, 9, 9}}},
      {"false start, oversized length",
       Concat({Bytes{kStx, 0x00, 0xFF, 0xFF}, good}),
       false,
       {{0, 0, 9, 9}}},
      {"zero length", Concat({Bytes{kStx, 0x01, 0x00, 0x00}, good}), false, {{0, 0, 9, 9}}},
      {"damaged frame, then a good one", Concat({badCrc, good}), false, {{0, 0, 9, 9}}},
      {"start bytes inside a payload", stxInPayload, false, {{kStx, kStx, 0, kStx}}},
      {"two frames back to back", Concat({good, other}), false, {{0, 0, 9, 9}, {1, 2, 3}}},
      // A false start byte whose length swallows the real frame: only the silence after it
      // tells, and the real frame is found among the bytes already read.
      {"false start, long length, then silence",
       Concat({Bytes{kStx, 0x00, 0x01, 0x00}, good}),
       true,
       {{0, 0, 9, 9}}},
      {"cut frame", Bytes(good.begin(), good.begin() + 5), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byteByByte : {false, true}) {
      FrameReader reader;
      if (byteByByte) {
        for (uint8_t b : c.input) reader.Feed(Bytes{b});
      } else {
        reader.Feed(c.input);
      }
      if (c.abandonAtEnd) {
        while (reader.InFrame()) reader.Abandon();
      }
      std::vector<Bytes> got;
      while (auto f = reader.Next()) got.push_back(f->payload);
      EXPECT_EQ(got, c.expected) << (byteByByte ? "byte by byte" : "in one piece");
    }
  }
}

TEST(FrameReader, MemoryStaysBoundedUnderEndlessNoise) {
  FrameReader reader;
  Bytes noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  for (size_t i = 0; i < noise.size(); i += 64) noise[i] = kStx;
  for (int round = 0; round < 200; ++round) {
    reader.Feed(noise);
    ASSERT_LE(reader.Buffered(), kMaxFrame);
  }
  EXPECT_GT(reader.Statistics().skippedBytes, 0u);
}

// The between-bytes rule, on a clock the test moves: a frame in progress is given up only once
// its bytes have stopped for the byte time-out, and a real frame that its false start (a length
// byte damaged upwards) swallowed is then found.
TEST(FrameReader, AFrameWhoseBytesStopIsGivenUpAfterTheByteTimeout) {
  using std::chrono::milliseconds;
  Bytes swallowing = EncodeFrame(1, Bytes{63});
  swallowing[3] = 200;  // LEN 1 damaged into 200: the frame now waits for 205 more bytes
  const Bytes good = EncodeFrame(2, Bytes{0, 0, 9, 9});
  const Clock::time_point t0 = Clock::now();

  FrameReader reader(100);
  EXPECT_EQ(reader.WaitMs(-1, t0), -1) << "no frame begun: no byte time-out";
  EXPECT_EQ(reader.WaitMs(700, t0), 700);
  reader.Feed(swallowing, t0);
  reader.Feed(Bytes(good.begin(), good.begin() + 3), t0 + milliseconds(60));
  EXPECT_EQ(reader.WaitMs(-1, t0 + milliseconds(60)), 100);
  EXPECT_EQ(reader.WaitMs(-1, t0 + milliseconds(100)), 60) << "counted from the last byte";
  EXPECT_EQ(reader.WaitMs(30, t0 + milliseconds(100)), 30);
  EXPECT_FALSE(reader.Expire(t0 + milliseconds(159)));
  reader.Feed(Bytes(good.begin() + 3, good.end()), t0 + milliseconds(150));
  EXPECT_FALSE(reader.Expire(t0 + milliseconds(249))) << "more bytes keep the frame alive";
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.WaitMs(-1, t0 + milliseconds(249)), 1);

  EXPECT_TRUE(reader.Expire(t0 + milliseconds(250)));
  EXPECT_FALSE(reader.InFrame());
  auto frame = reader.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->seq, 2);
  EXPECT_EQ(frame->payload, (Bytes{0, 0, 9, 9}));
  EXPECT_FALSE(reader.Expire(t0 + milliseconds(900))) << "nothing left to give up";
}

TEST(ServerSession, ARepeatIsAnsweredFromTheKeptReplyButANewRequestWithTheSameNumberRuns) {
  EchoDevice device;
  FaultPlan plan;
  ServerSession session([&](std::span<const uint8_t> c) { return device.Execute(c); }, plan);
  auto replyOf = [&](uint8_t seq, Bytes payload) {
    FrameReader reader;
    reader.Feed(session.Feed(EncodeFrame(seq, payload)).bytes);
    auto f = reader.Next();
    return f ? f->payload : Bytes{};
  };
  Bytes first = replyOf(5, {175, 5});
  EXPECT_EQ(replyOf(5, {175, 5}), first);  // the driver asking again
  EXPECT_EQ(device.executed, 1);
  EXPECT_EQ(plan.Exchanges(), 1u);
  // A new client that happens to start on the same number, with another command.
  EXPECT_EQ(replyOf(5, {63}), (Bytes{0, 0, 63, 2}));
  EXPECT_EQ(replyOf(6, {175, 5}), (Bytes{0, 0, 175, 5, 3}));
  EXPECT_EQ(plan.Exchanges(), 3u);
}

// The device side reads its requests with the same reader: a request whose length byte was
// damaged upwards holds up nothing once the line has been silent for the byte time-out; every
// request after it is answered, the one it swallowed and those that come later.
TEST(ServerSession, ARequestWithALengthDamagedUpwardsHoldsUpOnlyUntilTheLineFallsSilent) {
  using std::chrono::milliseconds;
  EchoDevice device;
  FaultPlan plan;
  ServerSession session([&](std::span<const uint8_t> c) { return device.Execute(c); }, plan);
  Bytes damaged = EncodeFrame(1, Bytes{63});
  damaged[3] = 250;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(session.WaitMs(t0), -1);

  EXPECT_TRUE(session.Feed(Concat({damaged, EncodeFrame(2, Bytes{69})}), t0).bytes.empty());
  EXPECT_EQ(session.WaitMs(t0 + milliseconds(30)), kDefaultByteTimeoutMs - 30);
  EXPECT_TRUE(session.Idle(t0 + milliseconds(kDefaultByteTimeoutMs - 1)).bytes.empty());
  EXPECT_EQ(device.executed, 0);

  FrameReader replies;
  replies.Feed(session.Idle(t0 + milliseconds(kDefaultByteTimeoutMs)).bytes);
  auto first = replies.Next();
  ASSERT_TRUE(first) << "the request the damaged one swallowed";
  EXPECT_EQ(first->seq, 2);
  EXPECT_EQ(first->payload, (Bytes{0, 0, 69, 1}));
  EXPECT_EQ(session.WaitMs(t0 + milliseconds(kDefaultByteTimeoutMs)), -1);

  for (uint8_t seq = 3; seq < 15; ++seq) {
    replies.Feed(session.Feed(EncodeFrame(seq, Bytes{63}), t0 + milliseconds(200 + seq)).bytes);
    auto reply = replies.Next();
    ASSERT_TRUE(reply) << "request " << int(seq);
    EXPECT_EQ(reply->seq, seq);
  }
  EXPECT_EQ(device.executed, 13);
}

}  // namespace
