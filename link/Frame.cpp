// SPDX-License-Identifier: MIT
#include "link/Frame.h"

#include <algorithm>
#include <array>

namespace zvlink {

namespace {
// The CRC a byte adds, for each byte value: a byte at a time instead of a bit at a time, as it
// runs twice for every frame on each side of the link.
constexpr auto kCrcTable = [] {
  std::array<uint16_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    uint16_t crc = static_cast<uint16_t>(v << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[static_cast<size_t>(v)] = crc;
  }
  return table;
}();
}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t b : bytes)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

std::vector<uint8_t> EncodeFrame(uint8_t seq, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  EncodeFrameInto(seq, payload, out);
  return out;
}

void EncodeFrameInto(uint8_t seq, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  out.clear();
  if (payload.empty() || payload.size() > kMaxPayload) return;
  out.reserve(kHeaderBytes + payload.size() + kCrcBytes);
  out.push_back(kStx);
  out.push_back(seq);
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
  uint16_t crc = Crc16(std::span<const uint8_t>(out).subspan(1));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
}

FrameReader::FrameReader(int byteTimeoutMs) : byteTimeout_(std::max(byteTimeoutMs, 1)) {}

void FrameReader::Reset() {
  pending_.clear();
  ready_.clear();
  readyHead_ = 0;
}

void FrameReader::Feed(std::span<const uint8_t> bytes, Clock::time_point now) {
  if (!bytes.empty()) lastByte_ = now;
  size_t i = 0;
  while (i < bytes.size()) {
    if (pending_.empty()) {
      // Before a start byte everything is noise.
      const auto start =
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), kStx);
      const size_t at = static_cast<size_t>(start - bytes.begin());
      stats_.skippedBytes += at - i;
      i = at;
      if (i == bytes.size()) break;
    }
    // Inside a frame whose length is known, Scan has nothing to say until the frame is whole:
    // its bytes are taken at once. Before that, byte by byte.
    size_t take = 1;
    if (pending_.size() >= kHeaderBytes) {
      const size_t length = (static_cast<size_t>(pending_[2]) << 8) | pending_[3];
      const size_t total = kHeaderBytes + length + kCrcBytes;
      if (length != 0 && length <= kMaxPayload && total > pending_.size())
        take = std::min(total - pending_.size(), bytes.size() - i);
    }
    pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
    i += take;
    Scan();
  }
}

// Looks at pending_ (which starts with a start byte) after one more byte has arrived.
void FrameReader::Scan() {
  while (!pending_.empty()) {
    if (pending_.size() < kHeaderBytes) return;
    size_t length = (static_cast<size_t>(pending_[2]) << 8) | pending_[3];
    bool refused = false;
    if (length == 0 || length > kMaxPayload) {
      ++stats_.oversized;
      refused = true;
    } else {
      size_t total = kHeaderBytes + length + kCrcBytes;
      if (pending_.size() < total) return;
      std::span<const uint8_t> covered(pending_.data() + 1, kHeaderBytes - 1 + length);
      uint16_t expected = static_cast<uint16_t>((pending_[total - 2] << 8) | pending_[total - 1]);
      if (Crc16(covered) == expected) {
        Frame frame;
        frame.seq = pending_[1];
        frame.payload.assign(pending_.begin() + kHeaderBytes,
                             pending_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + length));
        if (readyHead_ == ready_.size()) {
          ready_.clear();
          readyHead_ = 0;
        }
        ready_.push_back(std::move(frame));
        pending_.clear();
        return;
      }
      ++stats_.badCrc;
      refused = true;
    }
    if (refused) {
      // Resynchronise: the frame's start byte was a false one (or the frame is damaged); look
      // for another start byte among the bytes already taken.
      auto next = std::find(pending_.begin() + 1, pending_.end(), kStx);
      stats_.skippedBytes += static_cast<size_t>(next - pending_.begin());
      pending_.erase(pending_.begin(), next);
    }
  }
}

int FrameReader::WaitMs(int limitMs, Clock::time_point now) const {
  if (pending_.empty()) return limitMs;
  // Rounded up, so that a wait of this length always reaches the moment Expire() gives up.
  const auto left = lastByte_ + byteTimeout_ - now;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  const int wait = ms > 0 ? static_cast<int>(ms) : 0;
  return limitMs < 0 ? wait : std::min(limitMs, wait);
}

bool FrameReader::Expire(Clock::time_point now) {
  if (pending_.empty() || now - lastByte_ < byteTimeout_) return false;
  // A frame begun among the bytes searched again is as old as they are: given up as well.
  while (!pending_.empty()) Abandon();
  return true;
}

void FrameReader::Abandon() {
  if (pending_.empty()) return;
  std::vector<uint8_t> rest(pending_.begin() + 1, pending_.end());
  ++stats_.skippedBytes;
  pending_.clear();
  Feed(rest, lastByte_);
}

std::optional<Frame> FrameReader::Next() {
  if (readyHead_ >= ready_.size()) return std::nullopt;
  return std::move(ready_[readyHead_++]);
}

}  // namespace zvlink
