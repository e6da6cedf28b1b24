// SPDX-License-Identifier: MIT
// The driver and kkm-emulator as separate programs, over a real pseudo-terminal and over TCP on
// 127.0.0.1: reports read back through the link, link faults aimed at one exchange, a server
// that goes away and comes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/text/CodePages.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/fiskolan/StallingProxy.h"

namespace {

namespace id = driver::dispid;
using driver::ReadBcdByte;
using driver::ReadDecimalByte;
using fiskolantest::DriverUnderTest;
using fiskolantest::EmulatorProcess;
using Clock = std::chrono::steady_clock;

// Runs the driver against the emulator as two processes and checks what crosses the link. A
// scenario built from this template goes into a file; the emulator loads it, and two of the tests
// load it again into an in-process device, the twin, whose journal says what the reports should
// hold. The driver then connects to the address in the emulator's ready line. Other tests aim a
// fault at a chosen exchange, stop and restart the server, let two drivers compete for one serial
// line, or start the emulator with wrong options.
const char kScenario[] = R"({
  "device": {"cashier": 5, "password": "30", "factory_number": "000000123456",
             "eklz_number": "0555123456", "inn": "007700112233"},
  "journal": {"seed": 11, "shifts": 6, "receipts_per_shift": [2, 4]},
  "clock": {"start": "2006-03-04 12:00:00"}
  FAULTS
})";

std::string ScenarioText(const std::string& faults = {}) {
  std::string text = kScenario;
  // The template is not valid JSON until FAULTS is replaced. The comma is added together with the
  // key, so a scenario without faults ends cleanly after "clock".
  text.replace(text.find("FAULTS"), 6, faults.empty() ? "" : ", \"faults\": " + faults);
  return text;
}

void WriteLinkSettings(const DriverUnderTest& d, int timeoutMs) {
  std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
  fiskolantest::WriteFile(
      d.ConfigHome() / "fiskolan" / "fiskolan.conf",
      "timeout_ms=" + std::to_string(timeoutMs) + "\nbyte_timeout_ms=30\nretries=2\n");
}

// The address a ready line stands for.
std::string AddressOf(const std::string& ready) {
  // "/dev/pts/3" becomes "serial:/dev/pts/3", while a TCP ready line already is an address.
  // Searching backwards from position 0 matches the prefix only at the start.
  return ready.rfind("tcp://", 0) == 0 ? ready : "serial:" + ready;
}

class Line : public ::testing::TestWithParam<const char*> {
 protected:
  std::vector<std::string> ServerArgs(const std::string& scenario) const {
    std::vector<std::string> args;
    if (std::string(GetParam()) == "pty")
      args = {"--pty"};
    else
      args = {"--tcp", "0"};
    args.push_back("--scenario");
    args.push_back(scenario);
    return args;
  }
  std::string Scenario(const std::string& name, const std::string& faults = {}) {
    return fiskolantest::WriteFile(dir_.Path() / name, ScenarioText(faults));
  }
  testsupport::TempDir dir_;
};

// Reads a report through the raw channel the way the utility does: the request, then "175005"
// until the end-of-data code, then "175006". Returns the block replies.
std::vector<std::string> ReadReport(driver::FiscalDriver& d, const std::string& request) {
  std::vector<std::string> blocks;
  driver::CheckedReply first = driver::ExchangeChecked(d, request);
  EXPECT_EQ(first.errorCode, 0) << request << ": " << d.GetText(id::ErrorText);
  // A refused request has no blocks to fetch, so the function returns an empty list without
  // sending "175005" or "175006".
  if (first.errorCode != 0) return blocks;
  std::string reply = first.reply;
  // The bound keeps a register that never sends the end code from hanging the test.
  for (int guard = 0; guard < 10000; ++guard) {
    if (ReadDecimalByte(reply, 3) == 218) break;
    blocks.push_back(reply);
    reply = driver::Exchange(d, "175005");
    // The result code is the second byte, characters 3 to 5, so a reply under six characters
    // cannot hold it and must not reach the check at the top of the loop.
    if (reply.size() < 6) {
      ADD_FAILURE() << "short reply while reading " << request << ": " << reply;
      break;
    }
  }
  // Sent after a short reply too, so the report is closed before the next request.
  driver::Exchange(d, "175006");
  return blocks;
}

TEST_P(Line, ReportsReadThroughTheLinkAreWhatTheJournalHolds) {
  std::string scenario = Scenario("register.json");
  EmulatorProcess server(ServerArgs(scenario));
  ASSERT_FALSE(server.ReadyLine().empty()) << "kkm-emulator did not become ready";
  if (std::string(GetParam()) == "tcp") {
    EXPECT_EQ(server.ReadyLine().rfind("tcp://127.0.0.1:", 0), 0u) << server.ReadyLine();
  } else {
    EXPECT_EQ(server.ReadyLine().rfind("/dev/", 0), 0u) << server.ReadyLine();
  }
  emulator::Device twin(emulator::LoadScenario(scenario));

  DriverUnderTest d(AddressOf(server.ReadyLine()));
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  d->Call(id::RefreshStatus);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  EXPECT_EQ(d->GetI4(id::CashierNumber), 5);

  // "174": every field as the utility decodes it.
  std::string eklz = driver::Exchange(*d, "174");
  ASSERT_EQ(eklz.size(), 75u);
  int64_t lastKpk = 0, serial = 0;
  for (int p = 36; p <= 48; p += 3) lastKpk = lastKpk * 100 + ReadBcdByte(eklz, p);
  for (int p = 51; p <= 63; p += 3) serial = serial * 100 + ReadBcdByte(eklz, p);
  EXPECT_EQ(lastKpk, twin.GetJournal().LastKpk());
  EXPECT_EQ(serial, 555123456);
  EXPECT_EQ(ReadBcdByte(eklz, 69) * 100 + ReadBcdByte(eklz, 72),
            twin.GetJournal().Shifts().back().number);
  EXPECT_NE(ReadDecimalByte(eklz, 66) & 8, 0) << "the EKLZ is activated";

  d->PutText(id::AccessPassword, "30");
  d->PutI4(id::Mode, 6);
  d->Call(id::EnterMode);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);

  // Text form: sixteen characters of code page 866 a block, Cyrillic included.
  const std::string textRequest = "175164";
  std::vector<std::string> expectedLines = twin.ExpectedTextLines(textRequest);
  ASSERT_FALSE(expectedLines.empty());
  std::vector<std::string> blocks = ReadReport(*d, textRequest);
  ASSERT_EQ(blocks.size(), expectedLines.size());
  bool cyrillic = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string oem;
    for (int p = 9; p <= 54; p += 3) {
      int v = ReadDecimalByte(blocks[i], p);
      if (v) oem += static_cast<char>(v);
    }
    std::string line = platform::text::Cp866ToUtf8(oem);
    EXPECT_EQ(line, expectedLines[i]) << "line " << i;
    cyrillic = cyrillic || line != oem;
  }
  EXPECT_TRUE(cyrillic) << "the report should hold Cyrillic lines";

  // Digital form: the fragment codes, and the fields the utility takes from them.
  const int shift = twin.GetJournal().Shifts()[1].number;
  const std::string digitalRequest =
      "175032" + driver::FormatDecimalByte(shift / 256) + driver::FormatDecimalByte(shift % 256);
  std::vector<emulator::Fragment> expected = twin.ExpectedFragments(digitalRequest);
  ASSERT_FALSE(expected.empty());
  blocks = ReadReport(*d, digitalRequest);
  ASSERT_EQ(blocks.size(), expected.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("fragment " + std::to_string(i));
    const std::string& b = blocks[i];
    const emulator::Fragment& f = expected[i];
    ASSERT_EQ(ReadDecimalByte(b, 9), f.code);
    auto bcd = [&](int firstByte, int n) {
      int64_t v = 0;
      for (int k = 0; k < n; ++k) v = v * 100 + ReadBcdByte(b, 3 * (firstByte + k));
      return v;
    };
    switch (f.code) {
      case 2:
        EXPECT_EQ(ReadDecimalByte(b, 12), f.department);
        EXPECT_EQ(bcd(5, 4), f.quantity);
        EXPECT_EQ(bcd(9, 5), f.sum);
        break;
      case 6:
        EXPECT_EQ(bcd(4, 5), f.sum);
        break;
      case 11:
        EXPECT_EQ(bcd(4, 4), f.kpkNumber);
        EXPECT_EQ(bcd(8, 3), f.kpkValue);
        break;
      case 14:
        EXPECT_EQ(ReadDecimalByte(b, 12) * 100 + ReadDecimalByte(b, 15), f.shift);
        EXPECT_EQ(ReadBcdByte(b, 24), f.when.date.day);
        break;
      default:
        break;
    }
  }
  d->PutBool(id::DeviceOn, false);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_P(Line, EachLinkFaultEndsItsCallWithinTheTimeoutAndTheNextCallWorks) {
  struct Case {
    const char* name;
    const char* fault;
    int32_t expected;
  };
  // Exchange 1 switches the device on, 2 refreshes the status, 3 meets the fault.
  const Case cases[] = {
      {"lost", R"({"link": [{"kind": "lost", "at": 3}]})", -1},
      {"cut", R"({"link": [{"kind": "cut", "at": 3, "keep_bytes": 10}]})", -1},
      {"garbage", R"({"link": [{"kind": "garbage", "at": 3, "bytes": [2, 1, 3, 0, 2, 9]}]})", 0},
      {"slow line", R"({"baud": 9600})", 0},
  };
  const int timeoutMs = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatorProcess server(ServerArgs(Scenario(std::string(c.name) + ".json", c.fault)));
    ASSERT_FALSE(server.ReadyLine().empty());
    DriverUnderTest d(AddressOf(server.ReadyLine()));
    WriteLinkSettings(d, timeoutMs);
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    d->Call(id::RefreshStatus);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    auto start = Clock::now();
    d->Call(id::RefreshStatus);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(d->GetI4(id::ErrorCode), c.expected) << d->GetText(id::ErrorText);
    // The limit is 600 + 300 = 900 ms for the whole call, although the settings allow two retries.
    // A call that waited out the full timeout twice would take 1200 ms and fail here.
    EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs + 300));
    // At ten bits a byte, 49 bytes are 490 bits, and 490 / 9600 s is about 51 ms. This proves that
    // the baud setting really slows the line.
    if (std::string(c.name) == "slow line") {
      // 49 reply bytes at 9600 baud cannot take less than 51 ms.
      EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    }
    // What the faulty exchange left behind, such as part of a cut reply, must not be taken for the
    // answer to this one.
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    EXPECT_EQ(d->GetI4(id::CashierNumber), 5);
  }
}

// Every report's digital form, block by block, is byte for byte what the emulated register
// meant to send: the link and the driver add and lose nothing.
TEST_P(Line, EveryDigitalReportArrivesByteForByte) {
  std::string scenario = Scenario("reports.json");
  EmulatorProcess server(ServerArgs(scenario));
  ASSERT_FALSE(server.ReadyLine().empty());
  emulator::Device twin(emulator::LoadScenario(scenario));
  const auto& shifts = twin.GetJournal().Shifts();
  ASSERT_GE(shifts.size(), 4u);
  ASSERT_TRUE(shifts[2].isClosed);
  using driver::FormatBcdByte;
  using driver::FormatDecimalByte;
  auto plainShift = [](int n) { return FormatDecimalByte(n / 256) + FormatDecimalByte(n % 256); };
  auto bcdDate = [](const emulator::Date& d) {
    return FormatBcdByte(d.year % 100) + FormatBcdByte(d.month) + FormatBcdByte(d.day);
  };
  uint32_t kpk = shifts[1].firstKpk;
  std::string kpkBytes;
  for (uint32_t div : {1000000u, 10000u, 100u, 1u}) {
    kpkBytes += FormatBcdByte(static_cast<int32_t>(kpk / div % 100));
  }
  const std::string requests[] = {
      "175036",
      "175035" + plainShift(shifts[1].number),
      "175032" + plainShift(shifts[2].number),
      "175033" + kpkBytes,
      "175034004" + bcdDate(shifts[0].closed.date) + bcdDate(shifts[2].closed.date),
      "175034005" + bcdDate(shifts[0].closed.date) + bcdDate(shifts[2].closed.date),
      "175034006" + plainShift(shifts[0].number) + plainShift(shifts[2].number),
      "175034007" + plainShift(shifts[0].number) + plainShift(shifts[2].number),
  };
  DriverUnderTest d(AddressOf(server.ReadyLine()));
  d->PutBool(id::DeviceOn, true);
  d->PutText(id::AccessPassword, "30");
  d->PutI4(id::Mode, 6);
  d->Call(id::EnterMode);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    std::vector<emulator::Fragment> expected = twin.ExpectedFragments(request);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> blocks = ReadReport(*d, request);
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::vector<uint8_t> meant = emulator::EncodeFragment(expected[i]);
      std::string meantText;
      for (uint8_t b : meant) meantText += FormatDecimalByte(b);
      EXPECT_EQ(blocks[i].substr(9), meantText)
          << "block " << i << " (fragment " << expected[i].code << ")";
    }
  }
}

// Runs each TEST_P of the fixture once per link; the strings must match those the fixture and
// tests compare with.
INSTANTIATE_TEST_SUITE_P(PtyAndTcp, Line, ::testing::Values("pty", "tcp"));

TEST(TcpLine, AServerThatGoesAwayFailsTheCallInTimeAndIsFoundAgainWhenBack) {
  testsupport::TempDir dir;
  std::string scenario = fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText());
  auto server = std::make_unique<EmulatorProcess>(
      std::vector<std::string>{"--tcp", "0", "--scenario", scenario});
  ASSERT_FALSE(server->ReadyLine().empty());
  std::string address = server->ReadyLine();
  std::string port = address.substr(address.rfind(':') + 1);
  DriverUnderTest d(address);
  WriteLinkSettings(d, 500);
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0);

  EXPECT_EQ(server->Stop(), 0);
  server.reset();
  auto start = Clock::now();
  const std::string where = "Нет связи с ККМ: 127.0.0.1:" + port + ": ";
  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  // The connection it had is found closed; the next one is refused.
  EXPECT_EQ(d->GetText(id::ErrorText).rfind(where + "связь прервана", 0), 0u)
      << d->GetText(id::ErrorText);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  EXPECT_EQ(d->GetText(id::ErrorText).rfind(where + "соединение отвергнуто", 0), 0u)
      << d->GetText(id::ErrorText);

  EmulatorProcess again({"--tcp", port, "--scenario", scenario});
  ASSERT_EQ(again.ReadyLine(), address);
  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  EXPECT_EQ(d->GetI4(id::CashierNumber), 5);
}

// Two drivers on one register would mix their readings: while one reads over TCP, a second is
// turned away at once with -1 and a cause that says the emulator is busy, the first one's
// reading goes on to its end byte for byte, and once the first lets go the second is served.
TEST(TcpLine, ASecondClientIsTurnedAwayWhileTheFirstReadsOnWhole) {
  testsupport::TempDir dir;
  std::string scenario = fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText());
  const std::string log = (dir.Path() / "emulator.err").string();
  EmulatorProcess server({"--tcp", "0", "--scenario", scenario}, log);
  ASSERT_FALSE(server.ReadyLine().empty());
  const std::string address = server.ReadyLine();
  emulator::Device twin(emulator::LoadScenario(scenario));
  const std::string request = "175036";  // the activation totals, several blocks
  const std::vector<emulator::Fragment> expected = twin.ExpectedFragments(request);
  ASSERT_GE(expected.size(), 3u);

  DriverUnderTest first(address);
  first->PutBool(id::DeviceOn, true);
  first->PutText(id::AccessPassword, "30");
  first->PutI4(id::Mode, 6);
  first->Call(id::EnterMode);
  ASSERT_EQ(first->GetI4(id::ErrorCode), 0) << first->GetText(id::ErrorText);
  driver::CheckedReply reply = driver::ExchangeChecked(*first, request);
  ASSERT_EQ(reply.errorCode, 0) << first->GetText(id::ErrorText);
  std::vector<std::string> blocks = {reply.reply};

  DriverUnderTest second(address);
  const auto start = Clock::now();
  second->PutBool(id::DeviceOn, true);
  EXPECT_EQ(second->GetI4(id::ErrorCode), -1);
  EXPECT_EQ(second->GetText(id::ErrorText),
            "Нет связи с ККМ: " + address.substr(6) +
                ": kkm-emulator занят: к нему уже подключен другой клиент; дождитесь, пока тот "
                "закончит, или закройте его и повторите");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "turned away, not left to time out";

  for (int guard = 0; guard < 1000; ++guard) {
    std::string next = driver::Exchange(*first, "175005");
    ASSERT_EQ(first->GetI4(id::ErrorCode), 0) << first->GetText(id::ErrorText);
    ASSERT_GE(next.size(), 6u);
    if (ReadDecimalByte(next, 3) == 218) break;
    blocks.push_back(next);
  }
  driver::Exchange(*first, "175006");
  ASSERT_EQ(blocks.size(), expected.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string meant;
    for (uint8_t b : emulator::EncodeFragment(expected[i])) meant += driver::FormatDecimalByte(b);
    EXPECT_EQ(blocks[i].substr(9), meant) << "block " << i;
  }

  first->PutBool(id::DeviceOn, false);
  second->Call(id::RefreshStatus);
  EXPECT_EQ(second->GetI4(id::ErrorCode), 0) << second->GetText(id::ErrorText);
  EXPECT_EQ(second->GetI4(id::CashierNumber), 5);
  EXPECT_EQ(server.Stop(), 0);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kkm-emulator: отказано в соединении 127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find(": уже подключен другой клиент (127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("отказано клиентам: 1\n"), std::string::npos) << text;
}

// A connection that stalls on its way while a new one is answered at once: the call whose
// request it holds fails at its time-out and gives the connection up; the next call connects
// again and works, the stalled connection still held.
TEST(TcpLine, AStalledConnectionIsGivenUpAtTheTimeOutAndTheNextCallConnectsAgain) {
  testsupport::TempDir dir;
  std::string scenario = fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText());
  EmulatorProcess server({"--tcp", "0", "--scenario", scenario});
  ASSERT_EQ(server.ReadyLine().rfind("tcp://", 0), 0u) << server.ReadyLine();
  fiskolantest::StallingProxy proxy(server.ReadyLine().substr(6));
  ASSERT_FALSE(proxy.Address().empty());
  testsupport::TempDir traceDir;
  const std::string trace = (traceDir.Path() / "trace.log").string();
  DriverUnderTest d(proxy.Address(), trace);
  WriteLinkSettings(d, 300);
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  proxy.StallAt("063", std::chrono::seconds(20));

  d->Call(id::RefreshStatus);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  EXPECT_NE(d->GetText(id::ErrorText).find("ККМ не отвечает (300 мс)"), std::string::npos)
      << d->GetText(id::ErrorText);
  EXPECT_TRUE(proxy.Stalled());

  for (int call = 0; call < 2; ++call) {
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    EXPECT_EQ(d->GetI4(id::CashierNumber), 5);
  }
  EXPECT_EQ(proxy.Connections(), 2) << "one new connection, kept once it works";
  std::ifstream log(trace);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("connection closed, the next call connects again"), std::string::npos)
      << text;
}

// A serial line is kept through a time-out: opening it again would gain nothing and would let
// another program take it in between.
TEST(PtyLine, ATimeOutKeepsTheLine) {
  testsupport::TempDir dir;
  std::string scenario = fiskolantest::WriteFile(
      dir.Path() / "s.json", ScenarioText(R"({"link": [{"kind": "lost", "at": 2, "count": 1}]})"));
  EmulatorProcess server({"--pty", "--scenario", scenario});
  ASSERT_FALSE(server.ReadyLine().empty());
  DriverUnderTest first(AddressOf(server.ReadyLine()));
  WriteLinkSettings(first, 300);
  first->PutBool(id::DeviceOn, true);
  ASSERT_EQ(first->GetI4(id::ErrorCode), 0) << first->GetText(id::ErrorText);
  first->Call(id::RefreshStatus);  // unanswered on a pty
  ASSERT_EQ(first->GetI4(id::ErrorCode), -1);
  EXPECT_NE(first->GetText(id::ErrorText).find("ККМ не отвечает"), std::string::npos)
      << first->GetText(id::ErrorText);

  DriverUnderTest second(AddressOf(server.ReadyLine()));
  second->PutBool(id::DeviceOn, true);
  EXPECT_EQ(second->GetI4(id::ErrorCode), -1);
  EXPECT_NE(second->GetText(id::ErrorText).find("линия занята другой программой"),
            std::string::npos)
      << second->GetText(id::ErrorText);
  first->Call(id::RefreshStatus);
  EXPECT_EQ(first->GetI4(id::ErrorCode), 0) << first->GetText(id::ErrorText);
}

TEST(PtyLine, OneDriverAtATimeOnASerialLine) {
  testsupport::TempDir dir;
  std::string scenario = fiskolantest::WriteFile(dir.Path() / "s.json", ScenarioText());
  EmulatorProcess server({"--pty", "--scenario", scenario});
  ASSERT_FALSE(server.ReadyLine().empty());
  testsupport::TempDir traceDir;
  std::string trace = (traceDir.Path() / "second.log").string();
  DriverUnderTest first(AddressOf(server.ReadyLine()));
  first->PutBool(id::DeviceOn, true);
  ASSERT_EQ(first->GetI4(id::ErrorCode), 0);
  DriverUnderTest second(AddressOf(server.ReadyLine()), trace);
  second->PutBool(id::DeviceOn, true);
  EXPECT_EQ(second->GetI4(id::ErrorCode), -1);
  EXPECT_EQ(
      second->GetText(id::ErrorText)
          .rfind("Нет связи с ККМ: " + server.ReadyLine() + ": линия занята другой программой", 0),
      0u)
      << second->GetText(id::ErrorText);
  std::ifstream log(trace);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("by another program"), std::string::npos) << text;
  first->Call(id::RefreshStatus);
  EXPECT_EQ(first->GetI4(id::ErrorCode), 0) << "the first driver keeps its line";
  first->PutBool(id::DeviceOn, false);
  second->Call(id::RefreshStatus);
  EXPECT_EQ(second->GetI4(id::ErrorCode), 0)
      << "free again once the first lets go: " << second->GetText(id::ErrorText);
}

TEST(EmulatorProgram, SaysHowToStartItAndRefusesWrongOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* inOutput;
  };
  testsupport::TempDir dir;
  std::string bad =
      fiskolantest::WriteFile(dir.Path() / "bad.json", "{\"device\": {\"hall\": 900}}");
  const Case cases[] = {
      {{"--help"}, 0, "Использование: kkm-emulator (--pty | --tcp ПОРТ)"},
      {{}, 2, "нужен один из параметров: --pty или --tcp ПОРТ"},
      {{"--pty", "--tcp", "0"}, 2, "нужен один из параметров: --pty или --tcp ПОРТ"},
      {{"--tcp", "70000"}, 2, "--tcp: нужен номер порта от 0 до 65535"},
      {{"--tcp"}, 2, "--tcp: нужен номер порта от 0 до 65535"},
      {{"--tcp", "0", "--fast\x1b[2J"}, 2, "неизвестный параметр --fast?[2J"},
      {{"--pty", "--scenario", bad},
       2,
       "bad.json: device.hall: должно быть целым числом от 0 до 255"},
      {{"--tcp", "0", "--bind", "192.0.2.1"},
       1,
       "не удалось занять 192.0.2.1:0: у этой машины нет такого адреса"},
  };
  for (const Case& c : cases) {
    std::string cmd = std::string(KKM_EMULATOR);
    for (const auto& a : c.args) cmd += " '" + a + "'";
    SCOPED_TRACE(cmd);
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    EXPECT_NE(out.find(c.inOutput), std::string::npos) << out;
  }
}

}  // namespace
