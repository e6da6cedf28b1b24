// SPDX-License-Identifier: MIT
// The link's reader and the device side of a session on any bytes a line might carry: memory
// stays bounded, every frame taken is a well-formed one, and whatever the device answers goes
// back as frames the driver's reader accepts whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "emulator/Device.h"
#include "link/Frame.h"
#include "link/ServerSession.h"

namespace {

using fuzzsupport::Check;

emulator::Device& TheDevice() {
  static emulator::Device device([] {
    emulator::Scenario s;
    s.journal.shifts = 3;
    return s;
  }());
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zvlink;
  fuzzsupport::RunInput([&] {
    TheDevice().Reset();  // the run's one register, as it was built
    std::string outcome;
    // The first byte chooses how the bytes are cut into reads.
    size_t chunk = size ? (data[0] % 17) + 1 : 1;
    FrameReader reader;
    FaultPlan plan;
    ServerSession session([](std::span<const uint8_t> c) { return TheDevice().Execute(c); }, plan);
    FrameReader replies;
    for (size_t at = size ? 1 : 0; at < size; at += chunk) {
      std::span<const uint8_t> piece(data + at, std::min(chunk, size - at));
      reader.Feed(piece);
      Check(reader.Buffered() <= kMaxFrame);
      while (auto f = reader.Next()) {
        Check(!f->payload.empty() && f->payload.size() <= kMaxPayload);
        Check(EncodeFrame(f->seq, f->payload).size() ==
              kHeaderBytes + f->payload.size() + kCrcBytes);
      }
      ServerSession::Output out = session.Feed(piece);
      replies.Feed(out.bytes);
      outcome += fuzzsupport::Decimal(out.bytes) + "\n";
    }
    // Every byte the device side sent belongs to a whole reply frame.
    Check(!replies.InFrame());
    Check(replies.Statistics().skippedBytes == 0 && replies.Statistics().badCrc == 0);
    while (auto r = replies.Next()) Check(r->payload.size() >= 2);
    return outcome;
  });
  return 0;
}
