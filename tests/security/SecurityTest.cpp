// SPDX-License-Identifier: MIT
// The access password never reaches a file or trace that the program or the driver writes;
// the emulated register listens on loopback unless told otherwise; text from the device is
// written as it came, never read as a format; a driver library others may write is refused.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devinfo/DeviceInfo.h"
#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "platform/text/CodePages.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
namespace id = driver::dispid;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The password as it could leak: as typed, and as the decimal bytes of a command or a trace.
std::vector<std::string> Forms(const std::string& password) {
  std::string decimal;
  for (char c : password) decimal += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  return {password, decimal};
}

// Every file under root that holds the password in any form.
std::vector<std::string> FilesHolding(const fs::path& root, const std::string& password) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadBytes(entry.path());
    for (const std::string& form : Forms(password))
      if (bytes.find(form) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A whole report with its dump and printout, through zorvel-cli, with every trace and log the
// program and the driver can write switched on: none of them holds the password.
TEST(Password, NeverReachesAFileOrTraceOfTheProgramOrTheDriver) {
  testsupport::TempDir dir;
  const std::string password = "73915";  // the register's own, so the run gets through
  const fs::path input = dir.Path() / "input";
  const fs::path output = dir.Path() / "output";
  fs::create_directories(input);
  fs::create_directories(output / "config");
  fs::create_directories(output / "data");
  const fs::path scenario = input / "register.json";
  fiskolantest::WriteFile(scenario, R"({"device": {"password": ")" + password +
                                        R"("}, "journal": {"shifts": 2},
      "printer": {"lines_per_tick": 64, "tape_file": ")" +
                                        (output / "tape.txt").string() + R"("}})");
  // The scanner finds the password where it is: in the test's own input.
  ASSERT_EQ(FilesHolding(input, password).size(), 1u);

  const fs::path report = output / "report.txt";
  testsupport::ProcessResult r = testsupport::RunProcess(
      {ZORVEL_CLI, "--password", password, "--device", "emulator:" + scenario.string(), "--file",
       report.string(), "report", "--type", "activation", "--print"},
      {{"ZORVEL_COMPONENT_REGISTRY", std::nullopt},
       {"FISKOLAN_DEVICE", std::nullopt},
       {"FISKOLAN_TRACE", (output / "driver-trace.txt").string()},
       {"XDG_CONFIG_HOME", (output / "config").string()},
       {"XDG_DATA_HOME", (output / "data").string()},
       {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}},
      120);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The run really wrote each of them.
  EXPECT_THAT(ReadBytes(output / "driver-trace.txt"), HasSubstr("> 029"));  // entering a mode
  EXPECT_FALSE(ReadBytes(output / "tape.txt").empty());
  EXPECT_THAT(platform::text::Cp1251ToUtf8(ReadBytes(report)), HasSubstr("Состояние ККМ"));

  EXPECT_THAT(FilesHolding(output, password), ::testing::IsEmpty());
  for (const std::string& form : Forms(password)) {
    EXPECT_THAT(r.out, Not(HasSubstr(form)));
    EXPECT_THAT(r.err, Not(HasSubstr(form)));
  }
}

std::vector<std::string> NonLoopbackAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

bool Connects(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return ok;
}

int PortOf(const std::string& ready) { return std::stoi(ready.substr(ready.rfind(':') + 1)); }

TEST(Emulator, ListensOnLoopbackUnlessToldOtherwise) {
  const std::vector<std::string> others = NonLoopbackAddresses();
  if (others.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  {
    fiskolantest::EmulatorProcess server({"--tcp", "0"});
    ASSERT_THAT(server.ReadyLine(), ::testing::StartsWith("tcp://127.0.0.1:"));
    const int port = PortOf(server.ReadyLine());
    EXPECT_TRUE(Connects("127.0.0.1", port));
    for (const std::string& a : others) EXPECT_FALSE(Connects(a, port)) << a;
    EXPECT_EQ(server.Stop(), 0);
  }
  // Told: an explicit address of this machine is served.
  fiskolantest::EmulatorProcess server({"--tcp", "0", "--bind", others.front()});
  ASSERT_FALSE(server.ReadyLine().empty());
  EXPECT_TRUE(Connects(others.front(), PortOf(server.ReadyLine())));
  EXPECT_EQ(server.Stop(), 0);
}

// A text line of the register holding format directives and control characters, and a
// firmware version holding them too, through the real driver: written into the file and the
// journal exactly as they came.
TEST(DeviceText, FormatDirectivesAndControlCharactersAreWrittenAsTheyCame) {
  const std::string hostile = "%s%n\a\x1b[1mЖ%x\t%%|";  // 16 characters: one block
  std::string block = "175000001";
  for (char c : platform::text::Utf8ToCp866(hostile))
    block += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  testsupport::TempDir dir;
  const fs::path scenario = dir.Path() / "register.json";
  fiskolantest::WriteFile(scenario, R"({"device": {"firmware_version": "%n%s\u0007%p"},
      "replies": {"175164": [")" + block +
                                        R"("], "175005": ["175218"]}})");
  fiskolantest::DriverUnderTest d("emulator:" + scenario.string());
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0);

  reports::ReportFile() = reports::ReportFileValues{};
  reports::ReportFile().ReportPath = (dir.Path() / "report.txt").string();
  testsupport::FakeWindow window;
  reports::ReadTextReport(window, *d, "175164", false, false);
  EXPECT_THAT(window.journal, ::testing::Contains(hostile));
  EXPECT_THAT(ReadBytes(dir.Path() / "report.txt"),
              HasSubstr("\r\n" + platform::text::Utf8ToCp1251(hostile) + "\r\n"));
  reports::ReportFile() = reports::ReportFileValues{};

  testsupport::FakeWindow state;
  state.controls.PasswordText = "30";
  devinfo::KkmStateReport(state, *d);
  bool shown = false;
  for (const std::string& line : state.journal) shown |= line.find("%n%s\a%p") != std::string::npos;
  EXPECT_TRUE(shown) << "the firmware version did not reach the journal as it came";
}

// A driver library that another user could change is not loaded, and zorvel-cli tells which
// file and why, after its own message that the driver could not be created.
TEST(Registry, ALibraryOthersMayWriteIsRefusedAndTheCommandLineSaysWhereAndWhy) {
  testsupport::TempDir dir;
  const fs::path lib =
      testsupport::MakeFolder(fs::canonical(dir.Path()) / "lib") / "libfiskolan.so";
  fs::copy_file(FISKOLAN_LIBRARY, lib);
  ASSERT_EQ(::chmod(lib.c_str(), 0775), 0);
  testsupport::TempRegistry registry;
  registry.WriteEntry("AddIn.Fiskolan",
                      "progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-"
                      "8a1d2c3e4f50}\ninproc=" +
                          lib.string() + "\n");
  testsupport::ProcessResult r =
      testsupport::RunProcess({ZORVEL_CLI, "--device", "emulator", "kkm-state"},
                              {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
                               {"FISKOLAN_DEVICE", std::nullopt},
                               {"XDG_CONFIG_HOME", (dir.Path() / "config").string()}},
                              60);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ! (библиотека "
                               "компонента " +
                               lib.string() + " отклонена: файл " + lib.string() +
                               ": писать может группа, права 0775)"));
  EXPECT_THAT(r.out, Not(HasSubstr("Состояние ККМ")));
}

}  // namespace
