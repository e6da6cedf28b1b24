// SPDX-License-Identifier: MIT
// zorvel-cli's device-information requests, run as a program on the emulated register through
// the real driver component: the journal on standard output, the status lines on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "devinfo/LineFormat.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ProcessResult;

// std::getline drops the newline, so text ending in "\n" yields no extra empty entry, while a
// blank or space-only line in the middle stays an entry: "a\n \n" gives "a" and " ".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A test calls Run, which writes the device scenario to a file, starts the program with its
// environment pointed at the two temporary folders, and hands back exit status and both output
// streams. GoogleTest builds a new fixture for each test, so no test sees another's scenario or
// register entry.
class CliRequests : public ::testing::Test {
 protected:
  CliRequests() {
    registry_.WriteEntry("AddIn.Fiskolan",
                         std::string("progid=AddIn.Fiskolan\n"
                                     "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                     "inproc=") +
                             FISKOLAN_LIBRARY + "\n");
  }

  // The register of the emulator tests, with `extra` JSON fields added at the top level.
  ProcessResult Run(const std::string& request, const std::string& extra = "") {
    // `extra` is spliced in just before the "clock" key, so a non-empty value must be whole JSON
    // members followed by a comma; an empty one leaves the JSON valid as it stands.
    std::string scenario =
        fiskolantest::WriteFile(home_.Path() / "register.json",
                                R"({"device": {"cashier": 7, "hall": 3, "eklz_number": "9876543210",
                       "receipt": {"state": 2, "number": 15, "sum": 12345},
                       "blocks": [{"version": 3, "subversion": 1, "build": 1520, "code_page": 866},
                                  {"version": 2, "subversion": 4, "build": 300, "code_page": 1251}],
                       "activations_made": 3, "printer_flags": 5}, )" +
                                    extra + R"("clock": {"start": "2005-06-01 10:20:30"}})");
    // The register folder reaches the child process only through the environment, and both XDG
    // folders are the temporary one, so settings looked up there are not the user's own.
    ProcessResult r =
        testsupport::RunProcess({ZORVEL_CLI, "--device", "emulator:" + scenario, request},
                                {{"ZORVEL_COMPONENT_REGISTRY", registry_.Folder().string()},
                                 {"FISKOLAN_DEVICE", std::nullopt},
                                 {"ZORVEL_DEFAULT_PASSWORD", std::nullopt},
                                 {"XDG_CONFIG_HOME", home_.Path().string()},
                                 {"XDG_DATA_HOME", home_.Path().string()}},
                                60);
    // The non-fatal check is needed because GoogleTest's ASSERT macros return without a value,
    // which a function returning a ProcessResult cannot do.
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  testsupport::TempRegistry registry_;
  testsupport::TempDir home_;
};

TEST_F(CliRequests, KkmState) {
  ProcessResult r = Run("kkm-state");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> out = Lines(r.out);
  // The size check has to stop the test, since the lines below index up to 16 and would read past
  // the end of a shorter listing.
  ASSERT_EQ(out.size(), 19u) << r.out;
  EXPECT_EQ(out[1], "Кассир: 7");
  EXPECT_EQ(out[7], "Открыт чек возврата продажи (2)");
  // The scenario gives the sum in hundredths: 12345 is printed as 123.45.
  EXPECT_EQ(out[11], "Текущая сумма чека: 123.45");
  EXPECT_EQ(out[16], "  Бумаги нет");
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  EXPECT_THAT(r.err, HasSubstr("Параметр: (0) Ошибок в параметрах нет\n"));
}

TEST_F(CliRequests, EklzState) {
  ProcessResult r = Run("eklz-state");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(out.size(), 14u) << r.out;
  EXPECT_EQ(out[4], "Серийный номер ЭКЛЗ: 9876543210");
  EXPECT_EQ(out[9], "   ЭКЛЗ активизирована: 1");
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
}

TEST_F(CliRequests, EklzStateRefusedEndsWithOneAndListsNothing) {
  // The emulator answers command 174 with code 7, which reaches the status line as -4007; the
  // request then ends with exit status 1 and an empty journal.
  ProcessResult r = Run("eklz-state", R"("results": [{"command": "174", "code": 7}], )");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Результат: (-4007) "));
}

TEST_F(CliRequests, EklzStateShortReplyIsShownAsSuch) {
  // Here the command itself succeeds and only its reply is too short to decode, so the exit status
  // stays 0 and one line takes the place of the fourteen.
  ProcessResult r = Run("eklz-state", R"("replies": {"174": "174000"}, )");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, std::string("Состояние ЭКЛЗ: ") + devinfo::kShortReplyText + "\n");
}

TEST_F(CliRequests, RegistersShowTheStatusTextsAlone) {
  ProcessResult r = Run("registers");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(out.size(), 43u) << r.out;  // a receipt is open
  EXPECT_EQ(out[0], "1. Чек открыт - операция невозможна");
  EXPECT_EQ(out[35], "26. Количество оставшихся активизаций ЭКЛЗ: 17");
  // Unlike the other requests tested here, this one prints the text without the code in
  // parentheses, so "(0)" between the colon and the text would fail the match.
  EXPECT_THAT(r.err, HasSubstr("Результат: Ошибок нет\n"));
  EXPECT_THAT(r.err, HasSubstr("Параметр: Ошибок в параметрах нет\n"));
}

TEST_F(CliRequests, Blocks) {
  ProcessResult r = Run("blocks");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // ElementsAre also fixes the count: each block ends with a line of one space, the last one
  // included, and nothing follows the second block.
  EXPECT_THAT(Lines(r.out),
              ElementsAre("Тип блока: 1", "Версия ПО: 3", "Подверсия ПО: 1", "Сборка ПО: 1520",
                          "Кодовая страница: 866", " ", "Тип блока: 2", "Версия ПО: 2",
                          "Подверсия ПО: 4", "Сборка ПО: 300", "Кодовая страница: 1251", " "));
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
}

}  // namespace
