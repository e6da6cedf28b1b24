// SPDX-License-Identifier: MIT
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "platform/clock/Clock.h"
#include "platform/text/CodePages.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/support/TempRegistry.h"

namespace workflowtest {

namespace dispid = driver::dispid;

inline constexpr const char* kEnd = "000218";  // byte 1 carries the end-of-data code

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += driver::FormatDecimalByte(b);
  return out;
}

inline std::string Fragment(int code, std::initializer_list<int> bytes) {
  return Bytes({0, 0, 0, code}) + Bytes(bytes);
}

// A text block: the frame bytes, then the line's characters in code page 866.
inline std::string TextBlock(std::string_view utf8) {
  std::string reply = Bytes({0, 0, 0});
  for (char c : platform::text::Utf8ToCp866(utf8))
    reply += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  return reply;
}

// A KPK line fragment (11) with the number as eight digits, value 1.
inline std::string KpkFragment(int number) {
  return Fragment(11, {(number / 1000000 % 100 / 10) * 16 + number / 1000000 % 10,
                       (number / 10000 % 100 / 10) * 16 + number / 10000 % 10,
                       (number / 100 % 100 / 10) * 16 + number / 100 % 10,
                       (number % 100 / 10) * 16 + number % 10, 0, 0, 1});
}

// A reply of "174" whose last-document KPK number (bytes 12 to 16, BCD) is `last`.
inline std::string EklzStateWithLast(long long last) {
  std::vector<int> bytes(25, 0);
  for (int b = 16; b >= 12; --b) {
    int pair = static_cast<int>(last % 100);
    last /= 100;
    bytes[static_cast<std::size_t>(b)] = (pair / 10) * 16 + pair % 10;
  }
  std::string out;
  for (int v : bytes) out += driver::FormatDecimalByte(v);
  return out;
}

using testsupport::FileText;
using testsupport::ReadBytes;

inline const std::string kHeader = platform::text::Utf8ToCp1251(
    "\r\n\r\n*********************************************\r\n"
    "Отчеты из ЭКЛЗ\r\n"
    "*********************************************\r\n");

// What the stand-in dump leaves in a new file; the real dump has tests of its own.
inline const std::string kDumpMark = "dump\r\n";

// The handler's world: the fake driver attached to the client, the scripted window whose
// controls hold the password, and a Save As that answers with a file in a fresh folder.
class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.Attach(fake.Ref());
    reports::ReportFile() = reports::ReportFileValues{};
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingSettings() = reports::ReaderSettings{};
    dumpCalls = 0;
    dumpSawOpenStream = false;
    window.controls.PasswordText = "30";
    window.host.saveAsAnswers = {path.string()};
    window.journal = {"line of an earlier run"};
  }
  void TearDown() override {
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen()) << "the run left the file open";
    reports::ReportFile() = reports::ReportFileValues{};
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingLeftOpen() = false;
  }

  // Stands in for the device dump: notes that it got the open stream, writes a mark into a
  // new file and closes the stream, as the real one does.
  static reports::DumpEnd StandInDump(reports::RequestView&, driver::FiscalDriver&) {
    ++dumpCalls;
    dumpSawOpenStream = reports::ReportFile().ReportStream.IsOpen();
    if (!reports::ReportFile().Appending) reports::WriteReportText("dump\n");
    reports::CloseReportStream();
    return {};
  }

  reports::RunEnd Take(reports::DeviceDumpWriter dump = &StandInDump) {
    return reports::TakeReport(window, driver, kStarted, dump);
  }

  std::string File() const { return ReadBytes(path); }

  // The driver calls that shape a run: methods by name (ExecuteCommand left out), "> cmd" for
  // every raw command, and the puts of the password, the mode and the tape lines.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const auto& call : fake.Log()) {
      const driver::MemberInfo* m = driver::FindMember(call.dispid);
      if (call.kind == platform::automation::Kind::Method) {
        if (call.dispid != dispid::ExecuteCommand) out.push_back(m->name);
      } else if (call.kind == platform::automation::Kind::Put) {
        if (call.dispid == dispid::CommandText) out.push_back("> " + call.value.AsText());
        if (call.dispid == dispid::AccessPassword) out.push_back("Password " + call.value.AsText());
        if (call.dispid == dispid::Mode) out.push_back("Mode " + std::to_string(call.value.AsI4()));
        if (call.dispid == dispid::LineText) out.push_back("Line " + call.value.AsText());
      }
    }
    return out;
  }

  // Whether a status refresh gives -1 from its `call`-th call on (counted from 1).
  void LinkLostFromRefresh(int call) {
    auto calls = std::make_shared<int>(0);
    fake.OnMethod(dispid::RefreshStatus, [calls, call](testsupport::FakeDriver&) {
      return ++*calls >= call ? testsupport::Result(-1, "Нет связи") : testsupport::Result();
    });
  }

  static inline int dumpCalls = 0;
  static inline bool dumpSawOpenStream = false;
  static constexpr platform::clock::LocalTime kStarted{2005, 12, 17, 11, 40, 45};

  testsupport::TempDir dir;
  std::filesystem::path path = dir.Path() / "report.txt";
  testsupport::FakeDriver fake;
  driver::FiscalDriver driver;
  testsupport::FakeWindow window;
};

}  // namespace workflowtest
