// The driver component's reply decoding on anything a device might answer: each command the
// driver builds its members on gets a reply made of the input in place of the register's own.
// Every member call ends with one of the driver's result codes and a text for it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "fiskolan/Fiskolan.h"

namespace {

namespace id = driver::dispid;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool KnownCode(int32_t c) {
  return c == 0 || c == -1 || c == -3 || c == -5 || c == -6 || c == -7 || c == -3902 ||
         (c <= -4001 && c >= -4255);
}

std::filesystem::path gFolder;  // removed when the fuzzer ends

const std::filesystem::path& Folder() {
  static const bool made = [] {
    gFolder = std::filesystem::temp_directory_path() /
              ("zorvel-fuzz-driver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(gFolder / "config");
    ::setenv("XDG_CONFIG_HOME", (gFolder / "config").c_str(), 1);
    ::unsetenv("FISKOLAN_TRACE");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(gFolder, ec);
    });
    return true;
  }();
  (void)made;
  return gFolder;
}

std::string Decimal(const std::string& bytes) {
  std::string out;
  char group[4];
  for (unsigned char b : bytes) {
    std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(b));
    out += group;
  }
  return out;
}

// The commands behind the members, as the driver sends them with the password "30".
const char* const kCommands[] = {"017001", "063", "016", "069", "174", "145015000000",
                                 "145026000000", "034001", "033", "029006002051048",
                                 "030002051048", "032"};

}  // namespace

// Input: replies in place of the register's, one per command above, split at 0xFF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> replies;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; replies.size() < std::size(kCommands);) {
    size_t end = input.find('\xff', at);
    replies.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string json = "{\"replies\": {";
  for (size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].empty() || replies[i].size() > 300) continue;  // the register's own answer
    if (json.back() != '{') json += ",";
    json += "\"" + std::string(kCommands[i]) + "\": \"" + Decimal(replies[i]) + "\"";
  }
  json += "}, \"journal\": {\"shifts\": 2}}";
  const auto scenario = Folder() / "register.json";
  {
    std::ofstream out(scenario, std::ios::trunc);
    out << json;
  }
  ::setenv("FISKOLAN_DEVICE", ("emulator:" + scenario.string()).c_str(), 1);

  driver::FiscalDriver client;
  client.Attach(platform::automation::DispatchRef::Adopt((new fiskolan::Driver)->Abi()));
  auto checked = [&] {
    const int32_t code = client.GetI4(id::ErrorCode);
    Check(KnownCode(code));
    Check(code == 0 || !client.GetText(id::ErrorText).empty());
  };
  client.PutText(id::AccessPassword, "30");
  client.PutBool(id::DeviceOn, true);
  checked();
  client.PutI4(id::BlockNumber, 1);
  client.PutI4(id::RegisterIndex, 15);
  client.PutI4(id::Mode, 6);
  client.PutText(id::CommandText, "174");
  for (int32_t method : {id::RefreshStatus, id::RefreshMode, id::QueryReceiptSum,
                         id::ReadBlockVersion, id::ReadRegister, id::LeaveMode, id::EnterMode,
                         id::ExecuteCommand, id::CompletePrintout}) {
    client.Call(method);
    checked();
    // Every readable member after every call: numbers, texts and flags as the reply left them.
    for (const driver::MemberInfo& m : driver::Members()) {
      if (!(m.kinds & driver::kGet)) continue;
      if (m.type == platform::automation::VarType::Bstr) client.GetText(m.dispid);
      else if (m.type == platform::automation::VarType::Bool) client.GetBool(m.dispid);
      else client.GetI4(m.dispid);
    }
  }
  client.PutBool(id::DeviceOn, false);
  return 0;
}
