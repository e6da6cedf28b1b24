// SPDX-License-Identifier: MIT
// The scenario reader on any text: it gives a scenario or refuses with a ScenarioError that
// names the field; nothing else escapes, and an accepted scenario builds a register.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  emulator::Scenario scenario;
  try {
    scenario = emulator::ParseScenario(text, "fuzz.json");
  } catch (const emulator::ScenarioError& e) {
    fuzzsupport::Check(std::string_view(e.what()).find("fuzz.json") != std::string_view::npos);
    return 0;
  }
  // Keep the register small enough to build on every input; the journal size has its own
  // bound, checked by the reader.
  if (scenario.journal.shifts > 20) scenario.journal.shifts = 20;
  if (scenario.journal.maxReceipts > 20) scenario.journal.maxReceipts = 20;
  if (scenario.journal.minReceipts > scenario.journal.maxReceipts)
    scenario.journal.minReceipts = scenario.journal.maxReceipts;
  emulator::Device device(std::move(scenario));
  device.ExecuteText("063");
  device.ExecuteText("174");
  return 0;
}
