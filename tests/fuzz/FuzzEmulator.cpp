// The emulated register's command parser on any sequence of command payloads: every command
// gets a reply that starts with its marker and a result byte and fits in one frame, and the
// text form of a command gets the same reply as its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "fiskolan/link/Frame.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

emulator::Scenario Small() {
  emulator::Scenario s;
  s.journal.shifts = 3;
  s.journal.minReceipts = 1;
  s.journal.maxReceipts = 3;
  s.printer.linesPerTick = 4;
  return s;
}

std::string Decimal(std::span<const uint8_t> bytes) {
  std::string out;
  char group[4];
  for (uint8_t b : bytes) {
    std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(b));
    out += group;
  }
  return out;
}

}  // namespace

// Input: commands one after the other, each as a length byte and that many bytes (a length
// running past the end takes what is left). Two registers built alike get the same commands,
// one as bytes and one as decimal text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emulator::Device bytes(Small());
  emulator::Device text(Small());
  size_t at = 0;
  for (int n = 0; at < size && n < 256; ++n) {
    size_t length = data[at++];
    length = std::min(length, size - at);
    std::span<const uint8_t> command(data + at, length);
    at += length;

    const std::vector<uint8_t> reply = bytes.Execute(command);
    Check(reply.size() >= 2 && reply.size() <= fiskolan::link::kMaxPayload);
    if (!command.empty()) Check(reply[0] == command[0]);
    Check(text.ExecuteText(Decimal(command)) == Decimal(reply));
    Check(bytes.SubMode() >= 0 && bytes.Mode() >= 0);
  }
  return 0;
}
