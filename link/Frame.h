// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zvlink {

// One frame on the wire:
//   STX (0x02) | SEQ | LEN high | LEN low | payload (LEN bytes) | CRC high | CRC low
// LEN counts the payload only (1 to kMaxPayload); the CRC (CRC-16/CCITT-FALSE) covers SEQ, LEN
// and the payload. A reply carries the SEQ of the request it answers, so a retransmitted request
// is recognised and a late reply to an earlier one is ignored.
inline constexpr uint8_t kStx = 0x02;
inline constexpr size_t kHeaderBytes = 4;  // STX, SEQ, LEN (2)
inline constexpr size_t kCrcBytes = 2;
inline constexpr size_t kMaxPayload = 1024;
inline constexpr size_t kMaxFrame = kHeaderBytes + kMaxPayload + kCrcBytes;
// Silence allowed between two bytes of one frame, unless a side is told otherwise.
inline constexpr int kDefaultByteTimeoutMs = 100;

// What a device side that serves one client at a time (kkm-emulator on TCP) sends a newcomer
// it turns away, before it closes that connection: one line of text with no start byte in it,
// so that a reader that does not know it drops it as noise and sees only the link closed.
inline constexpr std::string_view kBusyNotice =
    "kkm-emulator: занят: уже подключен другой клиент\n";

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

// Builds the frame for payload; an empty or oversized payload gives an empty result.
std::vector<uint8_t> EncodeFrame(uint8_t seq, std::span<const uint8_t> payload);
// The same into out, whose capacity a sender keeps from frame to frame.
void EncodeFrameInto(uint8_t seq, std::span<const uint8_t> payload, std::vector<uint8_t>& out);

struct Frame {
  uint8_t seq = 0;
  std::vector<uint8_t> payload;
};

// Takes bytes as they arrive and yields whole, checked frames. Anything that is not a frame
// (noise before a start byte, a length of 0 or above kMaxPayload, a wrong CRC) is dropped and
// the reader looks for the next start byte after the one that failed, so one bad byte never
// costs more than the frame it hit. A frame whose bytes stop for longer than the byte time-out
// is given up the same way: a false start byte, or a length byte damaged upwards, must not
// swallow the frames that follow it. Memory is bounded by kMaxFrame whatever is fed. Both ends
// of the link read with it: the driver its replies, the device its requests.
class FrameReader {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FrameReader(int byteTimeoutMs = kDefaultByteTimeoutMs);

  // Feeds bytes that arrived at `now`; complete frames queue up for Next().
  void Feed(std::span<const uint8_t> bytes, Clock::time_point now = Clock::now());
  std::optional<Frame> Next();

  // How long the caller may wait for input before it calls Expire(): limitMs (-1 for no limit)
  // while no frame is in progress; inside one, no longer than its byte time-out has left.
  int WaitMs(int limitMs, Clock::time_point now = Clock::now()) const;
  // To be called when a wait ended with nothing read: gives up the frame in progress if its
  // bytes have stopped for the byte time-out. True when it did.
  bool Expire(Clock::time_point now = Clock::now());

  // True while a frame has started but is not complete.
  bool InFrame() const { return !pending_.empty(); }
  // Gives up the frame in progress now: its start byte was false, so the bytes after it are
  // searched again; a whole frame among them becomes ready.
  void Abandon();
  void Reset();
  size_t Buffered() const { return pending_.size(); }

  struct Stats {
    size_t skippedBytes = 0;  // bytes dropped while looking for a start byte
    size_t oversized = 0;     // frames refused for their length
    size_t badCrc = 0;        // frames refused for their CRC
  };
  const Stats& Statistics() const { return stats_; }

 private:
  void Scan();

  std::chrono::milliseconds byteTimeout_;
  Clock::time_point lastByte_{};  // when the last fed bytes came
  std::vector<uint8_t> pending_;  // from a start byte on
  std::vector<Frame> ready_;
  size_t readyHead_ = 0;
  Stats stats_;
};

}  // namespace zvlink
