// SPDX-License-Identifier: MIT
// The emulated register's command parser on any sequence of command payloads: every command
// gets a reply that starts with its marker and a result byte and fits in one frame, and the
// text form of a command gets the same reply as its bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "link/Frame.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Decimal;

emulator::Scenario Small() {
  emulator::Scenario s;
  s.journal.shifts = 3;
  s.journal.minReceipts = 1;
  s.journal.maxReceipts = 3;
  s.printer.linesPerTick = 4;
  return s;
}

// Two registers built alike for the whole run, reset before each input.
emulator::Device& Registers(int which) {
  static emulator::Device registers[2] = {emulator::Device(Small()), emulator::Device(Small())};
  return registers[which];
}

}  // namespace

// Input: commands one after the other, each as a length byte and that many bytes (a length
// running past the end takes what is left), at most 64 of them: a report request builds the
// whole report, and longer sessions made an input cost many. The two registers get the same
// commands, one as bytes and one as decimal text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::RunInput([&] {
    emulator::Device& bytes = Registers(0);
    emulator::Device& text = Registers(1);
    bytes.Reset();
    text.Reset();
    std::string outcome;
    size_t at = 0;
    for (int n = 0; at < size && n < 64; ++n) {
      size_t length = data[at++];
      length = std::min(length, size - at);
      std::span<const uint8_t> command(data + at, length);
      at += length;

      const std::vector<uint8_t> reply = bytes.Execute(command);
      Check(reply.size() >= 2 && reply.size() <= zvlink::kMaxPayload);
      if (!command.empty()) Check(reply[0] == command[0]);
      const std::string replyText = Decimal(reply);
      Check(text.ExecuteText(Decimal(command)) == replyText);
      Check(bytes.SubMode() >= 0 && bytes.Mode() >= 0);
      outcome += replyText;
      outcome += '\n';
    }
    // What the commands left (a reading, the tape) goes with this input: one that ends holding
    // more than it began with makes libFuzzer run it again to look for a leak.
    bytes.Reset();
    text.Reset();
    return outcome;
  });
  return 0;
}
