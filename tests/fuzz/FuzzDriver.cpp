// SPDX-License-Identifier: MIT
// The driver component's reply decoding on anything a device might answer: each command the
// driver builds its members on gets a reply made of the input in place of the register's own.
// Every member call ends with one of the driver's result codes and a text for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "emulator/Device.h"
#include "fiskolan/EmulatorSide.h"
#include "fiskolan/Fiskolan.h"

namespace {

namespace id = driver::dispid;
using fuzzsupport::Check;

bool KnownCode(int32_t c) {
  return c == 0 || c == -1 || c == -3 || c == -5 || c == -6 || c == -7 || c == -3902 ||
         (c <= -4001 && c >= -4255);
}

// The commands behind the members, as the driver sends them with the password "30".
const char* const kCommands[] = {"017001",       "063",          "016",    "069", "174",
                                 "145015000000", "145026000000", "034001", "033", "029006002051048",
                                 "030002051048", "032"};

// One emulated register for the whole run, reached through the device address the driver is
// given; each input resets it and puts its own replies in place. Building the register (its
// journal) is what used to cost most of an input.
struct Register {
  std::string address;
  std::unique_ptr<fiskolan::EmulatorSide> side;
};

Register& TheRegister() {
  static Register r = [] {
    const auto& folder = fuzzsupport::ProcessFolder("driver");
    std::filesystem::create_directories(folder / "config");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::unsetenv("FISKOLAN_TRACE");
    const auto scenario = folder / "register.json";
    std::ofstream(scenario, std::ios::trunc) << R"({"journal": {"shifts": 2}})";
    Register made{"emulator:" + scenario.string(),
                  std::make_unique<fiskolan::EmulatorSide>(scenario.string())};
    ::setenv("FISKOLAN_DEVICE", made.address.c_str(), 1);
    return made;
  }();
  return r;
}

// The methods the target calls, after switching the device on.
const int32_t kMethods[] = {id::RefreshStatus,    id::RefreshMode,    id::QueryReceiptSum,
                            id::ReadBlockVersion, id::ReadRegister,   id::LeaveMode,
                            id::EnterMode,        id::ExecuteCommand, id::CompletePrintout};

// What an input asks of the driver after switching it on, from byte 0: 252 and above, all nine
// methods in turn; below, the method (value modulo 9), then, when the value divided by 9 is
// below 9, the method it names. An input that makes one call costs a fraction of one that
// makes nine; the pairs and the nines keep what one method's reply leaves to the next. The
// nines are few among the byte's values, as an input that makes more calls finds more features
// and would otherwise fill the corpus with the dearest inputs.
std::span<const int32_t> MethodsOf(uint8_t pick, int32_t (&pair)[2]) {
  if (pick >= 252) return kMethods;
  pair[0] = kMethods[pick % 9];
  if (pick / 9 >= 9) return std::span<const int32_t>(pair, 1);
  pair[1] = kMethods[pick / 9];
  return pair;
}

}  // namespace

// Input: byte 0 the methods (see MethodsOf); the rest, replies in place of the register's, one
// per command above, split at 0xFF; an empty part or one over 300 bytes leaves the register's
// own answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int32_t pair[2];
  const std::span<const int32_t> methods = MethodsOf(data[0], pair);
  const std::vector<std::string_view> parts = fuzzsupport::Split<std::string_view>(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\xff',
      std::size(kCommands));
  fuzzsupport::RunInput([&] {
    std::vector<emulator::ReplyOverride> replies;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].empty() || parts[i].size() > 300) continue;
      replies.push_back({kCommands[i], {fuzzsupport::Decimal(parts[i])}});
    }
    Register& reg = TheRegister();
    reg.side->Device().Reset(std::move(replies));

    // A new driver each input (its members hold what the last reply left), on the same register.
    driver::FiscalDriver client;
    client.Attach(platform::automation::DispatchRef::Adopt(
        (new fiskolan::Driver(reg.address, std::make_unique<fiskolan::EmulatorSide>(*reg.side)))
            ->Abi()));
    // What the members read, kept only when the outcome is compared.
    std::string outcome;
    auto keep = [&](const std::string& value) {
      if (!fuzzsupport::Twice()) return;
      outcome += value;
      outcome += '\n';
    };
    // Every readable member that is text (or, with texts false, every other).
    auto readAll = [&](bool texts) {
      for (const driver::MemberInfo& m : driver::Members()) {
        if (!(m.kinds & driver::kGet)) continue;
        if ((m.type == platform::automation::VarType::Bstr) != texts) continue;
        if (m.type == platform::automation::VarType::Bstr)
          keep(client.GetText(m.dispid));
        else if (m.type == platform::automation::VarType::Bool)
          keep(client.GetBool(m.dispid) ? "1" : "0");
        else
          keep(std::to_string(client.GetI4(m.dispid)));
      }
    };
    auto checked = [&] {
      const int32_t code = client.GetI4(id::ErrorCode);
      Check(KnownCode(code));
      Check(code == 0 || !client.GetText(id::ErrorText).empty());
      keep(std::to_string(code));
    };
    client.PutText(id::AccessPassword, "30");
    client.PutBool(id::DeviceOn, true);
    checked();
    client.PutI4(id::BlockNumber, 1);
    client.PutI4(id::RegisterIndex, 15);
    client.PutI4(id::Mode, 6);
    client.PutText(id::CommandText, "174");
    for (std::size_t i = 0; i < methods.size(); ++i) {
      client.Call(methods[i]);
      checked();
      // The texts as the reply left them (they are what a reply's bytes become): after the last
      // call, and after every call when the outcome is compared. Every getter is a plain copy
      // of what the reply's decoding left, so a text read between two calls takes no path the
      // last one does not, and the reads were a quarter of an input.
      if (i + 1 == methods.size() || fuzzsupport::Twice()) readAll(true);
    }
    // The numbers and flags once at the end, by the inputs that call all nine and whenever the
    // outcome is compared.
    if (methods.size() == std::size(kMethods) || fuzzsupport::Twice()) readAll(false);
    client.PutBool(id::DeviceOn, false);
    client.Release();
    // The replies and what the commands left go with this input: one that ends holding more
    // than it began with makes libFuzzer run it again to look for a leak.
    reg.side->Device().Reset({});
    return outcome;
  });
  return 0;
}
