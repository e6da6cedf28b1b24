// SPDX-License-Identifier: MIT
// Printing on the register's tape: report printouts with their sub-mode, lines, cuts, and the
// printer refusing while busy or out of paper.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ReportReading.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "tests/support/TempRegistry.h"

namespace {

using emulator::Device;
using emulator::ParseScenario;
using namespace emutest;

// Mode refreshes until the sub-mode reads 0, as the utility's print wait does; -1 when it
// never does within the bound.
int RefreshesUntilIdle(Device& device, int bound = 1000) {
  for (int n = 1; n <= bound; ++n) {
    if (Plain(device.ExecuteText("016"), 3) == 0) return n;
  }
  return -1;
}

TEST(Printing, ReportPrintoutPutsItsTextOnTheTapeAndFinishesAfterBoundedRefreshes) {
  for (int perTick : {1, 8, 1000}) {
    SCOPED_TRACE("lines per tick " + std::to_string(perTick));
    Device device(ParseScenario(R"({"journal": {"seed": 4, "shifts": 40},
                                     "printer": {"lines_per_tick": )" +
                                std::to_string(perTick) + "}}"));
    EnterReportMode(device);
    std::vector<std::string> lines = device.ExpectedTextLines("175163000150");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(ResultCode(device.ExecuteText("169001080")), 0);  // shift 150
    EXPECT_EQ(device.SubMode(), emulator::kPrintingSubMode);
    // The tape holds the text form of the same report, then the cut.
    std::vector<std::string> expectedTape = lines;
    expectedTape.push_back("-- cut --");
    EXPECT_EQ(device.Tape(), expectedTape);
    int tapeLines = static_cast<int>(expectedTape.size());
    EXPECT_EQ(RefreshesUntilIdle(device), (tapeLines + perTick - 1) / perTick);
    // The printout that is done lets the next one start.
    EXPECT_EQ(ResultCode(device.ExecuteText("168")), 0);
  }
}

TEST(Printing, BusyPrinterRefusesMorePrintingAndModeChanges) {
  Device device(ParseScenario(R"({"journal": {"shifts": 40}, "printer": {"lines_per_tick": 1}})"));
  EnterReportMode(device);
  ASSERT_EQ(ResultCode(device.ExecuteText("170001080")), 0);
  const auto before = device.Tape().size();
  EXPECT_EQ(ResultCode(device.ExecuteText("168")), emulator::result::PrinterBusy);
  EXPECT_EQ(ResultCode(device.ExecuteText("031002065066")), emulator::result::PrinterBusy);
  EXPECT_EQ(ResultCode(device.ExecuteText("032")), emulator::result::PrinterBusy);
  EXPECT_EQ(ResultCode(device.ExecuteText("029001" + PasswordBytes())),
            emulator::result::PrinterBusy);
  EXPECT_EQ(device.Tape().size(), before);
  // Reading goes on meanwhile.
  EXPECT_EQ(ResultCode(device.ExecuteText("174")), 0);
  EXPECT_EQ(ResultCode(device.ExecuteText("175036")), 0);
}

TEST(Printing, PrintoutThatNeverFinishesIsClearedByLeavingTheMode) {
  Device device(ParseScenario(R"({"journal": {"shifts": 3},
                                   "faults": {"print_never_finishes": true}})"));
  EnterReportMode(device);
  ASSERT_EQ(ResultCode(device.ExecuteText("168")), 0);
  EXPECT_EQ(RefreshesUntilIdle(device, 500), -1);
  EXPECT_EQ(ResultCode(device.ExecuteText("030" + PasswordBytes())), 0);
  EXPECT_EQ(Plain(device.ExecuteText("016"), 3), 0);
  EnterReportMode(device);
}

TEST(Printing, NoPaperRefusesEveryPrintCommand) {
  Device device(ParseScenario(R"({"journal": {"shifts": 3}, "device": {"printer_flags": 1}})"));
  EnterReportMode(device);
  for (const char* command : {"168", "031001065", "032"}) {
    EXPECT_EQ(ResultCode(device.ExecuteText(command)), emulator::result::NoPaper) << command;
  }
  EXPECT_TRUE(device.Tape().empty());
  EXPECT_EQ(device.SubMode(), 0);
}

TEST(Printing, PrintedLinesComeFrom866AndWrapAtTheTapeWidth) {
  testsupport::TempDir dir;
  std::string tapeFile = (dir.Path() / "tape.txt").string();
  Device device(ParseScenario(R"({"journal": {"shifts": 1}, "device": {"tape": {"chars": 10}},
                                   "printer": {"tape_file": ")" +
                              tapeFile + R"("}})"));
  // "Печать всех" in 866, then a blank line, then 12 Latin letters.
  std::string cyr = "031011143165231160226236032162225165229";
  ASSERT_EQ(ResultCode(device.ExecuteText(cyr)), 0);
  ASSERT_EQ(ResultCode(device.ExecuteText("031000")), 0);
  std::string twelve = "031012";
  for (int i = 0; i < 12; ++i) twelve += driver::FormatDecimalByte('A' + i);
  ASSERT_EQ(ResultCode(device.ExecuteText(twelve)), 0);
  ASSERT_EQ(ResultCode(device.ExecuteText("032")), 0);
  EXPECT_THAT(device.Tape(),
              ::testing::ElementsAre("Печать все", "х", "", "ABCDEFGHIJ", "KL", "-- cut --"));
  std::ifstream in(tapeFile);
  std::vector<std::string> fileLines;
  for (std::string line; std::getline(in, line);) fileLines.push_back(line);
  EXPECT_EQ(fileLines, device.Tape());
  // A length byte that does not match the text is refused and prints nothing.
  EXPECT_EQ(ResultCode(device.ExecuteText("031005065")), emulator::result::BadLength);
  EXPECT_EQ(device.Tape().size(), 6u);
}

// A tape file that became something else after the scenario was taken (a FIFO, held open at its
// other end or not, a folder) is not written to or waited on: the printout goes on, on the tape
// in memory, and the first reason is kept for whoever serves the register.
TEST(Printing, ATapeFileThatIsNoLongerARegularFileHoldsUpNoPrintout) {
  for (const char* kind : {"fifo", "held fifo", "folder"}) {
    SCOPED_TRACE(kind);
    testsupport::TempDir dir;
    const std::string tapeFile = (dir.Path() / "tape.txt").string();
    Device device(ParseScenario(R"({"journal": {"shifts": 1},
                                     "printer": {"tape_file": ")" +
                                tapeFile + R"("}})"));
    int held = -1;
    if (std::string(kind) == "folder") {
      std::filesystem::create_directory(tapeFile);
    } else {
      ASSERT_EQ(::mkfifo(tapeFile.c_str(), 0600), 0);
      if (std::string(kind) == "held fifo") held = ::open(tapeFile.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ASSERT_EQ(ResultCode(device.ExecuteText("031003065066067")), 0);
    ASSERT_EQ(ResultCode(device.ExecuteText("032")), 0);
    EXPECT_THAT(device.Tape(), ::testing::ElementsAre("ABC", "-- cut --"));
    const std::string reason = std::string(kind) == "folder"
                                   ? "это папка, а не файл"
                                   : "это канал (FIFO), а не обычный файл";
    EXPECT_EQ(device.TapeFileError(), tapeFile + ": " + reason);
    if (held >= 0) {
      char buffer[16];
      EXPECT_LE(::read(held, buffer, sizeof buffer), 0) << "nothing reached the FIFO";
      ::close(held);
    }
  }
}

}  // namespace
