// SPDX-License-Identifier: MIT
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include "devinfo/DeviceDump.h"
#include "reports/Catalogue.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using platform::dialogs::MessageAnswer;
using platform::dialogs::MessageButtons;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::Result;

// The steps from the one that enters the report mode on.
std::vector<std::string> After(const std::vector<std::string>& steps, const std::string& from) {
  auto it = std::find(steps.begin(), steps.end(), from);
  return it == steps.end() ? std::vector<std::string>{}
                           : std::vector<std::string>(it + 1, steps.end());
}

// Compares the start of each command, so "175" stands for the whole family of requests that begin
// with it, while "175033" plus an encoded number means one document's request.
bool Sent(const testsupport::FakeDriver& fake, const std::string& prefix) {
  for (const auto& c : fake.SentCommands())
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

bool Called(const testsupport::FakeDriver& fake, int32_t id) { return !fake.CallsTo(id).empty(); }

class TakeReportTest : public WorkflowTest {
 protected:
  // Shift 2's totals, not printed, whose digital form starts with a discount of 12.34: the
  // request most endings below are tried on. Returns that block.
  std::string ShiftTwoTotalsUnprinted() {
    window.reportTypeIndex = reports::report_type::kShiftTotals;
    window.controls.ShiftFrom = 2;
    window.controls.PrintReport = false;
    const std::string block = Fragment(3, {0, 0, 0, 0x12, 0x34});
    fake.Reply("175035000002", block);
    return block;
  }
};

TEST_F(TakeReportTest, SingleReportRunsItsExchangesInOrderIntoFileAndJournal) {
  window.reportTypeIndex = reports::report_type::kShiftTotals;
  window.controls.ShiftFrom = 1234;
  fake.Reply("175035004210", Fragment(3, {0, 0, 0, 0x12, 0x34}));
  fake.Reply("175163004210", TextBlock("ИТОГИ СМЕНЫ 1234"));
  fake.Replies("175005", {{Fragment(6, {0, 0, 0, 0x56, 0x78}), {}},
                          {kEnd, {}},
                          {TextBlock("СУММА     56.78 "), {}},
                          {kEnd, {}}});

  Take();

  EXPECT_THAT(Steps(),
              ElementsAre("Password 30", "RefreshStatus", "RefreshStatus",  //
                          "Password 30", "Mode 6", "LeaveMode", "EnterMode", "RefreshStatus",
                          "> 169018052", "RefreshMode",  //
                          "RefreshStatus", "> 175035004210", "> 175005", "> 175005",
                          "> 175006",  //
                          "RefreshStatus", "> 175163004210", "> 175005", "> 175005", "> 175006"));
  const std::vector<std::string> lines = {"Тип отчета: Запрос итогов смены 1234",
                                          "Цифровой отчет",
                                          "Код фрагмента 3 (Скидка)",
                                          "Сумма скидки 12.34",
                                          "Код фрагмента 6 (Итог документа)",
                                          "Сумма документа: 56.78",
                                          " ",
                                          "Текстовый отчет",
                                          "ИТОГИ СМЕНЫ 1234",
                                          "СУММА     56.78 "};
  EXPECT_EQ(window.journal, lines);  // the earlier run's line is gone
  EXPECT_EQ(File(), kDumpMark + kHeader + FileText(lines));
  EXPECT_EQ(dumpCalls, 1);
  EXPECT_TRUE(dumpSawOpenStream);
  EXPECT_THAT(window.progress, ElementsAre(95, 0));
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_EQ(window.controls.ParamLine, "(0) Ошибок в параметрах нет");
  // The file dialog offered the run's default name.
  ASSERT_EQ(window.host.saveAsRequests.size(), 1u);
  EXPECT_EQ(window.host.saveAsRequests[0].initialName, "17122005_114045.txt");
  // The journal is cleared once the register is in the report mode, and the last thing the
  // run does is give the controls back and show the fields.
  auto clear = std::find(window.events.begin(), window.events.end(), "JournalClear");
  ASSERT_NE(clear, window.events.end());
  EXPECT_EQ(*(clear - 1), "UpdateData(true)");
  EXPECT_THAT(std::vector<std::string>(window.events.end() - 3, window.events.end()),
              ElementsAre("Progress 0", "SetControlsEnabled(true)", "UpdateData(false)"));
}

TEST_F(TakeReportTest, PrintRequestOnlyWhenTickedAndLinkChecksBeforeEachRequest) {
  // These values lie within the accepted ranges, so that no position is stopped by the parameter
  // checks and all eight reach their exchanges.
  window.controls.KpkNumber = 5;
  window.controls.ShiftFrom = 3;
  window.controls.ShiftTo = 9;
  for (int position = 0; position <= 7; ++position) {
    for (bool print : {false, true}) {
      SCOPED_TRACE(testing::Message() << "position " << position << " print " << print);
      // With the file gone the run creates it anew and is not asked what to do with an existing
      // one. The log is cleared for a similar reason: After() finds the first EnterMode, which
      // must be this round's.
      std::filesystem::remove(path);
      fake.ClearLog();
      window.host.saveAsAnswers = {path.string()};
      window.reportTypeIndex = position;
      window.controls.PrintReport = print;

      Take();

      const reports::ReportRequests r = reports::BuildReportRequests(position, window.controls);
      std::vector<std::string> expected;
      // The activation totals have a status refresh of their own, with or without printing, and it
      // serves as the link check before the print. Unprinted, this type therefore starts with two
      // refreshes in a row, its own and the one before the digital form; the other types start
      // with one.
      if (position == reports::report_type::kActivationTotals) expected.push_back("RefreshStatus");
      if (print) {
        if (position != reports::report_type::kActivationTotals)
          expected.push_back("RefreshStatus");
        expected.insert(expected.end(), {"> " + r.print, "RefreshMode"});
      }
      // No replies are scripted in this test, so neither form gets as far as a "175005": each is a
      // link check, its request and the closing "175006".
      expected.insert(expected.end(), {"RefreshStatus", "> " + r.digital, "> 175006",
                                       "RefreshStatus", "> " + r.text, "> 175006"});
      EXPECT_THAT(After(Steps(), "EnterMode"), ElementsAreArray(expected));
      EXPECT_EQ(window.journal.front(), r.title);
    }
  }
}

// The failure table of the run, row by row: what the user sees and what survives.

TEST_F(TakeReportTest, StatusThatCannotBeReadStopsBeforeAnythingIsChosen) {
  for (int32_t code : {-1, 5}) {
    SCOPED_TRACE(code);
    // Both rounds use the same window, and the exact list of events below would otherwise include
    // those of the first round.
    window.events.clear();
    window.reportTypeIndex = reports::report_type::kActivationTotals;
    fake.OnMethod(dispid::RefreshStatus, {Result(code, "Нет ответа", 2, "Параметр 2")});

    Take();

    EXPECT_EQ(window.controls.ResultLine, "(" + std::to_string(code) + ") Нет ответа");
    EXPECT_EQ(window.controls.ParamLine, "(2) Параметр 2");
    EXPECT_THAT(window.host.saveAsRequests, IsEmpty());
    EXPECT_THAT(window.journal, ElementsAre("line of an earlier run"));
    // The whole list is compared: a run that ends this early neither moves the bar nor clears the
    // journal, it just locks the controls and gives them back.
    EXPECT_THAT(window.events, ElementsAre("UpdateData(true)", "SetControlsEnabled(false)",
                                           "SetControlsEnabled(true)", "UpdateData(false)"));
  }
}

TEST_F(TakeReportTest, NoReportTypeAndNoRunOverAllDocumentsOnlyShowsTheMessage) {
  Take();

  ASSERT_EQ(window.host.messages.size(), 1u);
  EXPECT_EQ(window.host.messages[0].text, "Не выбран тип отчета!");
  EXPECT_EQ(window.host.messages[0].title, "Ошибка");
  EXPECT_EQ(window.host.messages[0].buttons, MessageButtons::Ok);
  EXPECT_THAT(window.host.saveAsRequests, IsEmpty());
  // Leaving the current mode is the first step that changes the register, so its absence shows
  // that the register was left as it was.
  EXPECT_FALSE(Called(fake, dispid::LeaveMode));
  EXPECT_THAT(window.journal, ElementsAre("line of an earlier run"));
  EXPECT_THAT(window.progress, ElementsAre(0));
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TakeReportTest, OpenReceiptIsAskedAfterTheRefreshAndNoStops) {
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  fake.Set(dispid::ReceiptState, 1);
  window.host.answers = {MessageAnswer::No};

  Take();

  ASSERT_EQ(window.host.messages.size(), 1u);
  EXPECT_EQ(window.host.messages[0].text,
            "Чек в ККМ открыт. Отчеты из ЭКЛЗ при этом снять невозможно.\n Продолжить?");
  EXPECT_EQ(window.host.messages[0].buttons, MessageButtons::YesNo);
  // The question comes after the second refresh, so it rests on a receipt state just read and not
  // on one from before the run. Nothing is sent to the register after a No.
  EXPECT_THAT(Steps(), ElementsAre("Password 30", "RefreshStatus", "RefreshStatus"));
  EXPECT_THAT(window.host.saveAsRequests, IsEmpty());
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_THAT(window.journal, ElementsAre("line of an earlier run"));
  // The order differs from that of a finished run: the fields are shown first, then the controls
  // are given back, and the bar is cleared last.
  EXPECT_THAT(std::vector<std::string>(window.events.end() - 3, window.events.end()),
              ElementsAre("UpdateData(false)", "SetControlsEnabled(true)", "Progress 0"));
}

TEST_F(TakeReportTest, OpenReceiptAnsweredYesGoesOnToTheParameterChecks) {
  window.reportTypeIndex = reports::report_type::kDocumentByKpk;
  // One below the lowest accepted number, so the message about the range proves that the run went
  // on past the receipt question.
  window.controls.KpkNumber = 0;
  fake.Set(dispid::ReceiptState, 2);
  window.host.answers = {MessageAnswer::Yes};

  Take();

  EXPECT_THAT(window.host.MessageTexts(),
              ElementsAre(HasSubstr("Чек в ККМ открыт"),
                          "Необходимо ввести номер КПК в диапазоне от 1 до 99999999"));
  EXPECT_THAT(window.host.saveAsRequests, IsEmpty());
}

TEST_F(TakeReportTest, ParameterOutOfRangeIsShownAndClearedAlsoForTheRunOverAllDocuments) {
  // A row names the field through a pointer to member, so that one loop can set it, run and look
  // at it again whichever field the row is about.
  struct Case {
    int position;
    bool allDocuments;
    int32_t reports::MainWindowFields::*field;
    int32_t value;
    const char* message;
  };
  // The first row leaves the position at 0 and ticks the run over all documents, which shows that
  // the KPK number is checked for that run too. The second lies one past the upper limit of 99.
  const Case cases[] = {
      {0, true, &reports::MainWindowFields::KpkNumber, 0,
       "Необходимо ввести номер КПК в диапазоне от 1 до 99999999"},
      {4, false, &reports::MainWindowFields::DateFromYear, 100,
       "Необходимо ввести год в диапазоне от 0 до 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    window.host.messages.clear();
    window.controls = reports::MainWindowFields{};
    window.controls.PasswordText = "30";
    window.controls.AllDocuments = c.allDocuments;
    // A value that the checks have no reason to touch; finding 77 again afterwards shows that the
    // refused field alone was cleared and the user's other entries were kept.
    window.controls.ShiftTo = 77;
    window.controls.*c.field = c.value;
    window.reportTypeIndex = c.position;

    Take();

    EXPECT_THAT(window.host.MessageTexts(), ElementsAre(c.message));
    // In the row with the year the value goes from 100 to 0, in the row with the KPK number it is
    // 0 from the start.
    EXPECT_EQ(window.controls.*c.field, 0);  // the window shows the cleared field
    EXPECT_EQ(window.controls.ShiftTo, 77);  // and the others as they were
    EXPECT_THAT(window.host.saveAsRequests, IsEmpty());
    EXPECT_EQ(window.progress.back(), 0);
    EXPECT_EQ(window.events.back(), "UpdateData(false)");
    EXPECT_TRUE(window.controlsEnabled);
  }
}

TEST_F(TakeReportTest, CancelledFileDialogWritesNothingAndShowsNothing) {
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  // An empty optional stands for the dialog being cancelled.
  window.host.saveAsAnswers = {std::nullopt};

  Take();

  EXPECT_THAT(window.host.messages, IsEmpty());
  EXPECT_EQ(dumpCalls, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(Called(fake, dispid::LeaveMode));
  EXPECT_EQ(window.events.back(), "SetControlsEnabled(true)");
}

TEST_F(TakeReportTest, FileThatCannotBeOpenedIsToldWithItsPath) {
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  const std::string bad = (dir.Path() / "no such folder" / "r.txt").string();
  window.host.saveAsAnswers = {bad};

  Take();

  EXPECT_THAT(window.host.MessageTexts(),
              ElementsAre("Невозможно открыть файл " + bad + ": нет такой папки"));
  EXPECT_EQ(dumpCalls, 0);
  EXPECT_FALSE(Called(fake, dispid::LeaveMode));
  EXPECT_THAT(window.progress, ElementsAre(0));
  EXPECT_TRUE(window.controlsEnabled);
}

TEST_F(TakeReportTest, RefusedReportModeEndsTheFileWithTheErrorLineWithoutLineEnd) {
  for (int32_t refusing : {dispid::LeaveMode, dispid::EnterMode}) {
    SCOPED_TRACE(refusing);
    std::filesystem::remove(path);
    fake.ClearLog();
    fake.OnMethod(dispid::LeaveMode, {Result()});
    fake.OnMethod(dispid::EnterMode, {Result()});
    fake.OnMethod(refusing, {Result(4, "Неверный режим 100%s")});
    window.host.saveAsAnswers = {path.string()};
    window.reportTypeIndex = reports::report_type::kActivationTotals;

    Take();

    EXPECT_EQ(File(), kDumpMark + kHeader +
                          platform::text::Utf8ToCp1251("Ошибка: (4) Неверный режим 100%s"));
    EXPECT_EQ(window.controls.ResultLine, "(4) Неверный режим 100%s");
    EXPECT_THAT(window.journal, ElementsAre("line of an earlier run"));
    EXPECT_EQ(Called(fake, dispid::EnterMode), refusing == dispid::EnterMode);
    EXPECT_FALSE(Sent(fake, "175"));
    EXPECT_EQ(window.progress.back(), 0);
    EXPECT_TRUE(window.controlsEnabled);
  }
}

TEST_F(TakeReportTest, LinkCheckStopsReportBetweenItsDigitalAndTextForms) {
  ShiftTwoTotalsUnprinted();
  fake.Reply("175005", kEnd);
  LinkLostFromRefresh(4);  // status, receipt, before the digital form, before the text form

  EXPECT_EQ(Take(), reports::RunEnd::Short);

  const std::string mark = "Отчет снят не полностью: (-1) Нет связи";
  EXPECT_EQ(File(), kDumpMark + kHeader +
                        FileText({"Тип отчета: Запрос итогов смены 2", "Цифровой отчет",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34", mark}));
  EXPECT_EQ(window.journal.back(), mark);
  EXPECT_FALSE(Sent(fake, "175163"));
  EXPECT_THAT(window.progress, ElementsAre(95, 0));
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.controls.ResultLine, mark);
}

TEST_F(TakeReportTest, AppendingToAnExistingFileWritesNoDumpAndAddsTheHeaderAfterIt) {
  // This text ends as a refused run leaves its file, without a line end, so the test also shows
  // what the header is joined to in that case.
  const std::string old = platform::text::Utf8ToCp1251("старый отчет\r\nОшибка: (4) Режим");
  { std::ofstream(path, std::ios::binary) << old; }
  window.fileExistsChoices = {1};
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.controls.PrintReport = false;
  fake.Reply("175036", kEnd);
  fake.Reply("175164", TextBlock("ИТОГИ АКТИВИЗАЦ."));
  fake.Reply("175005", kEnd);

  Take(&devinfo::WriteDeviceDump);  // the real dump: it must write nothing here

  EXPECT_EQ(window.fileExistsAsked, 1);
  EXPECT_EQ(File(), old + kHeader +
                        FileText({"Тип отчета: Запрос итогов активизации", "Цифровой отчет", " ",
                                  "Текстовый отчет", "ИТОГИ АКТИВИЗАЦ."}));
  // When appending, the dump is left out on the register's side as well: neither of these requests
  // is sent.
  EXPECT_FALSE(Sent(fake, "069"));
  EXPECT_FALSE(Sent(fake, "145"));
  EXPECT_THAT(window.progress, ElementsAre(0, 90, 95, 0));
  // The flag outlives the run in the shared report file value, so a later run has to set it again
  // for its own file.
  EXPECT_TRUE(reports::ReportFile().AppendMode);
}

// Short endings of a single report: each is marked once, where the report stops, and the
// status lines end on the mark.
TEST_F(TakeReportTest, EveryShortEndingIsMarkedWhereTheReportStops) {
  using testsupport::RawReply;
  const std::vector<std::string> title = {"Тип отчета: Запрос итогов смены 2"};
  const std::vector<std::string> digital = {"Цифровой отчет", "Код фрагмента 3 (Скидка)",
                                            "Сумма скидки 12.34"};
  const std::vector<std::string> text = {" ", "Текстовый отчет", "ИТОГИ СМЕНЫ     "};
  const std::string block = Fragment(3, {0, 0, 0, 0x12, 0x34});
  struct Case {
    const char* name;
    std::vector<RawReply> digitalFollowUps;  // replies to the digital form's "175005"
    int maxBlocks;
    std::vector<std::string> lines;  // after the title
    reports::RunEnd end;
  };
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::string refused = "Отчет снят не полностью: (-4014) ЭКЛЗ: неисправимая ошибка";
  const Case cases[] = {
      {"whole", {{kEnd, {}}}, 100, join({digital, text}), reports::RunEnd::Whole},
      // The text form is read all the same: the register answers.
      {"refused block",
       {{"000014", testsupport::Result(-4014, "ЭКЛЗ: неисправимая ошибка")}, {kEnd, {}}},
       100,
       join({digital, {refused}, text}),
       reports::RunEnd::Short},
      // The text form's "175005" gets the last reply, the end of data.
      {"block bound",
       {{block, {}}, {kEnd, {}}},
       2,
       join({digital,
             {"Код фрагмента 3 (Скидка)", "Сумма скидки 12.34",
              "Отчет снят не полностью: прочитано 2 блоков, конец отчета не получен"},
             text}),
       reports::RunEnd::Short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    fake.ClearLog();
    window = testsupport::FakeWindow{};
    window.controls.PasswordText = "30";
    window.host.saveAsAnswers = {path.string()};
    window.reportTypeIndex = reports::report_type::kShiftTotals;
    window.controls.ShiftFrom = 2;
    window.controls.PrintReport = false;
    reports::ReadingSettings().maxBlocks = c.maxBlocks;
    fake.Reply("175035000002", block);
    fake.Replies("175005", c.digitalFollowUps);
    fake.Reply("175163000002", TextBlock("ИТОГИ СМЕНЫ     "));

    EXPECT_EQ(Take(), c.end);

    const auto lines = join({title, c.lines});
    EXPECT_EQ(File(), kDumpMark + kHeader + FileText(lines));
    EXPECT_EQ(window.journal, lines);
    if (c.end == reports::RunEnd::Whole) {
      EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
    } else {
      EXPECT_THAT(window.controls.ResultLine, StartsWith("Отчет снят не полностью: "));
      EXPECT_THAT(lines, testing::Contains(window.controls.ResultLine));
    }
  }
}

TEST_F(TakeReportTest, PrintThatDoesNotEndStopsTheReportBeforeItsDigitalForm) {
  // The wait is set to 10 ms to keep the test quick. The mark speaks of whole seconds, and this
  // wait is told as 1.
  reports::ReadingSettings().printWait = std::chrono::milliseconds(10);
  window.reportTypeIndex = reports::report_type::kShiftTotals;
  window.controls.ShiftFrom = 2;
  // The sub-mode stays at this value however often the mode is refreshed, so the wait can end by
  // running out of time only.
  fake.Set(dispid::SubMode, 2);  // prints for ever

  EXPECT_EQ(Take(), reports::RunEnd::Short);

  const std::string mark = "Отчет снят не полностью: печать отчета не закончилась за 1 с";
  // The mark follows the title at once: the heading of the digital form is not written before the
  // print is known to have ended.
  EXPECT_EQ(File(), kDumpMark + kHeader + FileText({"Тип отчета: Запрос итогов смены 2", mark}));
  // Nothing more is asked of a register that still prints.
  EXPECT_FALSE(Sent(fake, "175035"));
  EXPECT_EQ(window.controls.ResultLine, mark);
}

TEST_F(TakeReportTest, StopLooksAtNoFurtherBlockEndsTheReadingAndLeavesTheMode) {
  const std::string block = ShiftTwoTotalsUnprinted();
  fake.Reply("175005", block);  // a report without end
  int asked = 0;
  // Asked after the header, at the link check, then after each block: stopped after three.
  window.host.stopRequested = [&] { return ++asked > 4; };

  EXPECT_EQ(Take(), reports::RunEnd::Stopped);

  const std::string mark = "Отчет снят не полностью: снятие отчета прервано";
  EXPECT_EQ(File(), kDumpMark + kHeader +
                        FileText({"Тип отчета: Запрос итогов смены 2", "Цифровой отчет",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34", mark}));
  EXPECT_THAT(After(Steps(), "EnterMode"),
              ElementsAre("RefreshStatus", "> 175035000002", "> 175005", "> 175005", "> 175006",
                          "LeaveMode"));
  EXPECT_EQ(window.controls.ResultLine, mark);
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.progress.back(), 0);
}

TEST_F(TakeReportTest, ReadingCutByALostLinkIsEndedOnceTheRegisterAnswers) {
  ShiftTwoTotalsUnprinted();
  fake.Replies("175005", {{"", testsupport::Result(-1, "Нет связи")}, {kEnd, {}}});
  fake.Reply("175163000002", TextBlock("ИТОГИ СМЕНЫ     "));

  EXPECT_EQ(Take(), reports::RunEnd::Short);

  // The link is back at the link check before the text form: the reading left open is ended
  // there, before the next request.
  EXPECT_THAT(After(Steps(), "EnterMode"),
              ElementsAre("RefreshStatus", "> 175035000002", "> 175005", "RefreshStatus",
                          "> 175006", "> 175163000002", "> 175005", "> 175006"));
  EXPECT_FALSE(reports::ReadingLeftOpen());
  EXPECT_EQ(window.controls.ResultLine, "Отчет снят не полностью: (-1) Нет связи");

  // Left open at the end of a run (the link stayed away): the next run ends it first.
  reports::ReadingLeftOpen() = true;
  fake.ClearLog();
  std::filesystem::remove(path);
  window.host.saveAsAnswers = {path.string()};
  Take();
  auto steps = Steps();
  ASSERT_GE(steps.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(steps.begin(), steps.begin() + 3),
              ElementsAre("Password 30", "RefreshStatus", "> 175006"));
}

// A full disk in the middle of a reading: the line that did not fit ends the reading on the
// register at once, nothing more is asked of it, and the run is told as short.
TEST_F(TakeReportTest, AReportFileThatTakesNoMoreLinesStopsTheRunAtOnce) {
  const std::string block = ShiftTwoTotalsUnprinted();
  fake.Reply("175005", block);  // a report without end: only the file can stop it
  // From the third block on the file may grow no more (the signal of a file too large is
  // ignored, so the write fails as on a full disk).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  int looks = 0;
  window.host.stopRequested = [&] {
    if (++looks == 4) {  // after the header, at the link check, after blocks 1 and 2
      struct rlimit small = saved;
      small.rlim_cur = std::filesystem::file_size(path);
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    return false;
  };

  const reports::RunEnd end = Take();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(end, reports::RunEnd::Short);
  // The reason is the system's: the file may not grow (EFBIG, as a full disk's ENOSPC).
  const std::string reason = ": файл больше допустимого размера";
  const std::string mark =
      "Отчет снят не полностью: невозможно записать файл " + path.string() + reason;
  EXPECT_EQ(window.journal.back(), mark);
  EXPECT_EQ(window.controls.ResultLine, mark);
  EXPECT_THAT(window.host.MessageTexts(),
              ElementsAre("Невозможно записать файл " + path.string() + reason));
  // The file was open; the journal tells the write that failed, not an open.
  EXPECT_THAT(window.journal,
              ::testing::Contains("Невозможно записать файл " + path.string() + reason));
  EXPECT_THAT(window.journal,
              ::testing::Not(::testing::Contains(HasSubstr("Невозможно открыть файл"))));
  // Blocks 1 to 3 taken, the third not written; then the reading is ended, and the text form
  // is never asked for.
  EXPECT_THAT(After(Steps(), "EnterMode"),
              ElementsAre("RefreshStatus", "> 175035000002", "> 175005", "> 175005", "> 175006"));
  // The file keeps every line that fitted, whole.
  EXPECT_EQ(File(), kDumpMark + kHeader +
                        FileText({"Тип отчета: Запрос итогов смены 2", "Цифровой отчет",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34",
                                  "Код фрагмента 3 (Скидка)", "Сумма скидки 12.34"}));
}

// A run cut off at any moment leaves whole blocks: each block's lines are in the file before
// the register is asked for the next one.
TEST_F(TakeReportTest, EveryBlockIsInTheFileBeforeTheNextIsAskedFor) {
  const std::string block = ShiftTwoTotalsUnprinted();
  fake.Replies("175005", {{block, {}}, {kEnd, {}}});
  fake.Reply("175163000002", kEnd);
  const std::string lines = FileText({"Код фрагмента 3 (Скидка)", "Сумма скидки 12.34"});
  std::vector<std::size_t> blocksInFile;  // at each look for a stop, between two requests
  window.host.stopRequested = [&] {
    const std::string now = File();
    std::size_t n = 0;
    for (std::size_t at = now.find(lines); at != std::string::npos; at = now.find(lines, at + 1))
      ++n;
    blocksInFile.push_back(n);
    return false;
  };

  EXPECT_EQ(Take(), reports::RunEnd::Whole);
  // After the header, at the link check, after block 1, after block 2.
  ASSERT_GE(blocksInFile.size(), 4u);
  EXPECT_THAT(std::vector<std::size_t>(blocksInFile.begin(), blocksInFile.begin() + 4),
              ElementsAre(0, 0, 1, 2));
}

TEST_F(TakeReportTest, AFileTheRunCreatesStartsWithTheDumpAfterAnEarlierAppend) {
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.controls.PrintReport = false;
  fake.Reply("175036", kEnd);
  fake.Reply("175164", kEnd);
  const std::string old = "old\r\n";
  { std::ofstream(path, std::ios::binary) << old; }
  window.fileExistsChoices = {1};  // append
  Take();
  // Without the flag set by the first run, the second half would not show that a new file is free
  // of it.
  ASSERT_TRUE(reports::ReportFile().AppendMode);
  EXPECT_EQ(File().substr(0, old.size() + kHeader.size()), old + kHeader);

  // The next run offers the same file; the user names a new one instead.
  const auto fresh = dir.Path() / "new.txt";
  window.host.saveAsAnswers = {fresh.string()};
  Take();
  // Just the start is compared: the dump has to be there again, which would be missing if the
  // append mode of the run before still held.
  EXPECT_EQ(ReadBytes(fresh).substr(0, kDumpMark.size() + kHeader.size()), kDumpMark + kHeader);
}

// The run over all documents.

// A dump that is not whole: the run ends short on its mark. A stop ends the run there; a dump
// cut otherwise is followed by the link check, and the report is taken only when the register
// answers.
class CutDumpTest : public TakeReportTest {
 protected:
  static inline reports::DumpEnd dumpEnd;
  // Writes the stand-in's line and the mark of dumpEnd, as the real dump marks its file.
  static reports::DumpEnd MarkedDump(reports::RequestView&, driver::FiscalDriver&) {
    reports::WriteReportText("dump\n" + dumpEnd.mark + "\n");
    reports::CloseReportStream();
    return dumpEnd;
  }
};

TEST_F(CutDumpTest, EndsTheRunShortOnTheDumpsMark) {
  const std::string cut = "Сведения о ККМ сняты не полностью: (-1) Нет связи";
  const std::string stopped = "Сведения о ККМ сняты не полностью: снятие отчета прервано";
  const std::vector<std::string> report = {"Тип отчета: Запрос итогов смены 2",
                                           "Цифровой отчет",
                                           "Код фрагмента 3 (Скидка)",
                                           "Сумма скидки 12.34",
                                           " ",
                                           "Текстовый отчет"};
  struct Case {
    const char* name;
    reports::DumpEnd end;
    bool linkBack;  // the status refresh after the dump answers
    reports::RunEnd runEnd;
    bool reportTaken;
  };
  const Case cases[] = {
      {"cut, the register answers again",
       {reports::DumpEnd::Kind::Cut, cut},
       true,
       reports::RunEnd::Short,
       true},
      {"cut, the link stays lost",
       {reports::DumpEnd::Kind::Cut, cut},
       false,
       reports::RunEnd::Short,
       false},
      {"stopped",
       {reports::DumpEnd::Kind::Stopped, stopped},
       true,
       reports::RunEnd::Stopped,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    fake.ClearLog();
    window = testsupport::FakeWindow{};
    window.controls.PasswordText = "30";
    window.host.saveAsAnswers = {path.string()};
    ShiftTwoTotalsUnprinted();
    fake.Reply("175163000002", kEnd);
    fake.Reply("175005", kEnd);
    // status, receipt, then the look after the dump
    if (!c.linkBack)
      LinkLostFromRefresh(3);
    else
      fake.OnMethod(dispid::RefreshStatus, {Result()});
    dumpEnd = c.end;

    EXPECT_EQ(Take(&MarkedDump), c.runEnd);

    const std::string dump = kDumpMark + FileText({c.end.mark});
    if (c.reportTaken) {
      EXPECT_EQ(File(), dump + kHeader + FileText(report));
      std::vector<std::string> journal = {c.end.mark};
      journal.insert(journal.end(), report.begin(), report.end());
      EXPECT_EQ(window.journal, journal);
    } else {
      // Nothing after the dump's mark: no header, no report mode.
      EXPECT_EQ(File(), dump);
      EXPECT_EQ(window.journal.back(), c.end.mark);
      EXPECT_FALSE(Called(fake, dispid::EnterMode));
      EXPECT_FALSE(Sent(fake, "175"));
    }
    EXPECT_EQ(window.controls.ResultLine, c.end.mark);
    EXPECT_EQ(window.progress.back(), 0);
    EXPECT_TRUE(window.controlsEnabled);
  }
}

class AllDocumentsTest : public WorkflowTest {
 protected:
  // The base class is set up first, since the lines after it change its window and its fake. The
  // "175005" reply set here is the end of data, so a form in these tests consists of the block
  // that answers its request.
  void SetUp() override {
    WorkflowTest::SetUp();
    window.controls.AllDocuments = true;
    window.controls.PrintReport = false;
    window.host.answers = {MessageAnswer::Yes};
    fake.Reply("175005", kEnd);
  }
  // The register's range and, for every document, one fragment and one text line.
  void Documents(int first, int last) {
    // The run learns its range from two places: the first number from a fragment of the activation
    // totals, the last from the reply to "174". With last below first the loop adds no documents,
    // but the range is still told.
    fake.Reply("175036", KpkFragment(first));
    fake.Reply("174", EklzStateWithLast(last));
    for (int n = first; n <= last; ++n) {
      // The last byte holds hundredths as packed decimal digits, so n itself may be used for it
      // while it is below 10: document 7 reads as 0.07.
      fake.Reply("175033" + reports::EncodeKpk(n), Fragment(6, {0, 0, 0, 0, n}));
      fake.Reply("175161" + reports::EncodeKpk(n), TextBlock("документ " + std::to_string(n)));
    }
  }
  static std::vector<std::string> DocumentLines(int n) {
    char sum[128];
    std::snprintf(sum, sizeof sum, "Сумма документа: %.2f", n * 0.01);  // n below 10
    return {"Номер КПК: " + std::to_string(n), "Код фрагмента 6 (Итог документа)", sum,
            "документ " + std::to_string(n), "--------------------------------------"};
  }
  static std::vector<std::string> DocumentSteps(int n, bool print) {
    const std::string kpk = reports::EncodeKpk(n);
    // A link check opens the document and another precedes each of its requests. That makes three
    // refreshes without printing and four with it; LinkLostFromRefresh in a later test counts on
    // these numbers.
    std::vector<std::string> s = {"RefreshStatus"};
    if (print) s.insert(s.end(), {"RefreshStatus", "> 171" + kpk, "RefreshMode"});
    s.insert(s.end(), {"RefreshStatus", "> 175033" + kpk, "> 175005", "> 175006", "RefreshStatus",
                       "> 175161" + kpk, "> 175005", "> 175006"});
    return s;
  }
};

TEST_F(AllDocumentsTest, TakesEveryDocumentOfTheRangeAfterTheTapeHeader) {
  for (bool print : {false, true}) {
    SCOPED_TRACE(print);
    std::filesystem::remove(path);
    fake.ClearLog();
    window = testsupport::FakeWindow{};
    window.controls.PasswordText = "30";
    window.controls.AllDocuments = true;
    window.controls.PrintReport = print;
    window.host.answers = {MessageAnswer::Yes};
    window.host.saveAsAnswers = {path.string()};
    Documents(5, 7);

    Take();

    EXPECT_THAT(window.host.MessageTexts(),
                ElementsAre("Сейчас будут сняты все документы по номеру КПК с 5 по 7\n"
                            "Это может занять много времени. Продолжить?"));
    std::vector<std::string> steps = {"> 175036",
                                      "> 175005",
                                      "> 175006",
                                      "> 174",
                                      "Line  ",
                                      "PrintLine",
                                      "Line Печать всех документов",
                                      "PrintLine",
                                      "Line КПК: с 5 по 7",
                                      "PrintLine",
                                      "Line  ",
                                      "PrintLine",
                                      "CompletePrintout"};
    for (int n = 5; n <= 7; ++n) {
      auto d = DocumentSteps(n, print);
      steps.insert(steps.end(), d.begin(), d.end());
    }
    EXPECT_THAT(After(Steps(), "EnterMode"), ElementsAreArray(steps));

    std::vector<std::string> file = {"Тип отчета: Запрос всех документов по номеру КПК (с 5 по 7)"};
    for (int n = 5; n <= 7; ++n) {
      auto d = DocumentLines(n);
      file.insert(file.end(), d.begin(), d.end());
    }
    EXPECT_EQ(File(), kDumpMark + kHeader + FileText(file));
    const std::string sep = "--------------------------------------";
    EXPECT_THAT(window.journal,
                ElementsAre("Тип отчета: Запрос всех документов по номеру КПК (с 5 по 7)",
                            "Номер КПК: 5", sep, "Номер КПК: 6", sep, "Номер КПК: 7", sep));
    EXPECT_THAT(window.progress, ElementsAre(0, 0, 50, 100, 0));
    EXPECT_TRUE(window.controlsEnabled);
  }
}

TEST_F(AllDocumentsTest, RangeOfOneDocumentTakesItAndShowsAHundred) {
  Documents(9, 9);

  Take();

  EXPECT_THAT(window.host.MessageTexts(), ElementsAre(HasSubstr("с 9 по 9\n")));
  std::vector<std::string> docs;
  for (const auto& c : fake.SentCommands())
    if (c.rfind("175033", 0) == 0 || c.rfind("175161", 0) == 0) docs.push_back(c);
  EXPECT_THAT(docs,
              ElementsAre("175033" + reports::EncodeKpk(9), "175161" + reports::EncodeKpk(9)));
  EXPECT_THAT(window.progress, ElementsAre(0, 100, 0));
}

TEST_F(AllDocumentsTest, AnsweringNoLeavesDumpAndHeaderAndAnEmptyJournal) {
  Documents(5, 7);
  window.host.answers = {MessageAnswer::No};

  Take();

  EXPECT_EQ(File(), kDumpMark + kHeader);
  // The journal was cleared when the report mode was entered, before the question, and the title
  // is written only after a Yes. That leaves it empty, not with the earlier run's line.
  EXPECT_THAT(window.journal, IsEmpty());
  EXPECT_FALSE(Called(fake, dispid::PrintLine));
  EXPECT_FALSE(Sent(fake, "175033"));
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_EQ(window.progress.back(), 0);
  EXPECT_TRUE(window.controlsEnabled);
}

TEST_F(AllDocumentsTest, RangeTheRegisterDidNotTellTakesNoDocument) {
  struct Case {
    const char* name;
    std::string activation;       // reply to "175036"
    testsupport::RawReply state;  // reply to "174"
    const char* says;
  };
  const Case cases[] = {
      {"no KPK line in the activation totals",
       Fragment(3, {0, 0, 0, 0x12, 0x34}),
       {EklzStateWithLast(7), {}},
       "номер КПК итогов активизации не прочитан"},
      {"EKLZ state refused",
       KpkFragment(5),
       {"", Result(14, "Ошибка ЭКЛЗ")},
       "номер КПК последнего документа не прочитан"},
      {"EKLZ state cut short",
       KpkFragment(5),
       {Bytes({174, 0, 1, 2, 3, 4, 5, 6, 7, 8}), {}},
       "номер КПК последнего документа не прочитан"},
      {"last above eight digits",
       KpkFragment(5),
       {EklzStateWithLast(100000000), {}},
       "с 5 по 100000000, а номер КПК не бывает больше 99999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    fake.ClearLog();
    window.host.messages.clear();
    window.host.answers = {MessageAnswer::Yes};
    window.host.saveAsAnswers = {path.string()};
    reports::FragmentFields().kpkLine = {42, 7};  // from an earlier reading
    fake.Replies("175036", {{c.activation, {}}});
    fake.Replies("174", {c.state});

    Take();

    ASSERT_EQ(window.host.messages.size(), 1u);
    EXPECT_EQ(window.host.messages[0].buttons, MessageButtons::Ok);
    EXPECT_THAT(window.host.messages[0].text, HasSubstr("Все документы не сняты: "));
    EXPECT_THAT(window.host.messages[0].text, HasSubstr(c.says));
    EXPECT_FALSE(Sent(fake, "175033"));
    EXPECT_FALSE(Called(fake, dispid::PrintLine));
    // The file says why it holds no documents.
    EXPECT_EQ(File(), kDumpMark + kHeader + FileText({window.host.messages[0].text}));
    EXPECT_THAT(window.journal, ElementsAre(window.host.messages[0].text));
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_EQ(window.progress.back(), 0);
  }
  // A reading without a KPK line leaves the decoded KPK line as it was.
  std::filesystem::remove(path);
  reports::FragmentFields().kpkLine = {42, 7};
  window.host.saveAsAnswers = {path.string()};
  fake.Replies("175036", {{Fragment(3, {0, 0, 0, 0x12, 0x34}), {}}});
  Take();
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkNumber, 42);
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkValue, 7);
}

// The reading of the activation totals cut before their KPK line: the line that says no
// document is taken gives the reading's code and text, and the status lines end on it.
TEST_F(AllDocumentsTest, ActivationTotalsCutShortGiveTheirCause) {
  struct Case {
    const char* name;
    std::vector<testsupport::RawReply> activation;  // replies to "175036"
    std::vector<testsupport::RawReply> blocks;      // replies to "175005"
    std::string cause;
    std::vector<std::string> readerLines;  // what the reader itself wrote
  };
  const std::string noKpkLine = Fragment(3, {0, 0, 0, 0x12, 0x34});
  const Case cases[] = {
      {"request refused",
       {{"", Result(-4014, "ЭКЛЗ: неверный запрос")}},
       {{kEnd, {}}},
       "(-4014) ЭКЛЗ: неверный запрос",
       {"(-4014) ЭКЛЗ: неверный запрос"}},
      {"block refused",
       {{noKpkLine, {}}},
       {{"", Result(-4014, "ЭКЛЗ: неверный запрос")}},
       "(-4014) ЭКЛЗ: неверный запрос",
       {}},
      {"link lost", {{noKpkLine, {}}}, {{"", Result(-1, "Нет связи")}}, "(-1) Нет связи", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    window.host.messages.clear();
    window.host.answers = {MessageAnswer::Yes};
    window.host.saveAsAnswers = {path.string()};
    reports::ReadingLeftOpen() = false;
    fake.Replies("175036", c.activation);
    fake.Replies("175005", c.blocks);
    fake.Reply("174", EklzStateWithLast(7));

    EXPECT_EQ(Take(), reports::RunEnd::Failed);

    const std::string problem =
        "Все документы не сняты: номер КПК итогов активизации не прочитан из ЭКЛЗ: " + c.cause;
    std::vector<std::string> lines = c.readerLines;
    lines.push_back(problem);
    EXPECT_EQ(File(), kDumpMark + kHeader + FileText(lines));
    EXPECT_EQ(window.journal, lines);
    EXPECT_THAT(window.host.MessageTexts(), ElementsAre(problem));
    EXPECT_EQ(window.controls.ResultLine, problem);
    EXPECT_FALSE(Sent(fake, "175033"));
  }
}

TEST_F(AllDocumentsTest, LostLinkStopsTheRunAndLeavesEveryDocumentBeforeItWhole) {
  Documents(5, 7);
  // status, receipt; document 5: three checks; document 6: before it, before its digital form,
  // before its text form — lost there.
  LinkLostFromRefresh(8);

  Take();

  std::vector<std::string> file = {"Тип отчета: Запрос всех документов по номеру КПК (с 5 по 7)"};
  auto d5 = DocumentLines(5);
  file.insert(file.end(), d5.begin(), d5.end());
  auto d6 = DocumentLines(6);
  file.insert(file.end(), d6.begin(), d6.begin() + 3);  // its number and digital form
  file.push_back("Документ снят не полностью: (-1) Нет связи");
  EXPECT_EQ(File(), kDumpMark + kHeader + FileText(file));
  EXPECT_FALSE(Sent(fake, "175161" + reports::EncodeKpk(6)));
  EXPECT_FALSE(Sent(fake, "175033" + reports::EncodeKpk(7)));
  // Document 7 was never come to: counted apart from the cut one.
  EXPECT_EQ(window.journal.back(),
            "Документов снято полностью: 1 из 3; не полностью: 6; не сняты: 1 (7)");
  // The status lines say why the run is short and how much of it was taken.
  EXPECT_EQ(window.controls.ResultLine, "Документ снят не полностью: (-1) Нет связи");
  EXPECT_EQ(window.controls.ParamLine, window.journal.back());
  EXPECT_EQ(window.progress.back(), 0);
  EXPECT_TRUE(window.controlsEnabled);
}

TEST_F(AllDocumentsTest, LinkLostBeforeTheFirstDocumentLeavesTheWholeRangeNeverTaken) {
  Documents(5, 9);
  LinkLostFromRefresh(3);  // status, receipt; then the check before document 5

  EXPECT_EQ(Take(), reports::RunEnd::Short);

  EXPECT_EQ(File(), kDumpMark + kHeader +
                        FileText({"Тип отчета: Запрос всех документов по номеру КПК (с 5 по 9)",
                                  "Отчет снят не полностью: (-1) Нет связи"}));
  EXPECT_EQ(window.journal.back(),
            "Документов снято полностью: 0 из 5; не полностью: нет; не сняты: 5 (с 5 по 9)");
  EXPECT_EQ(window.controls.ResultLine, "Отчет снят не полностью: (-1) Нет связи");
  EXPECT_EQ(window.controls.ParamLine, window.journal.back());
}

TEST_F(AllDocumentsTest, DocumentCutByALostLinkIsMarkedWhenTheLinkComesBack) {
  Documents(5, 7);
  fake.Replies("175161" + reports::EncodeKpk(6), {{"", Result(-1, "Нет связи")}});

  Take();

  std::vector<std::string> file = {"Тип отчета: Запрос всех документов по номеру КПК (с 5 по 7)"};
  auto d5 = DocumentLines(5);
  file.insert(file.end(), d5.begin(), d5.end());
  auto d6 = DocumentLines(6);
  file.insert(file.end(), d6.begin(), d6.begin() + 3);
  file.push_back("(-1) Нет связи");  // the refused text request, where its form would stand
  file.push_back("Документ снят не полностью: (-1) Нет связи");
  auto d7 = DocumentLines(7);
  file.insert(file.end(), d7.begin(), d7.end());
  EXPECT_EQ(File(), kDumpMark + kHeader + FileText(file));
  EXPECT_THAT(window.progress, ElementsAre(0, 0, 50, 100, 0));
  // The run went on, but it is not a whole export: it ends short and says which.
  EXPECT_EQ(window.journal.back(), "Документов снято полностью: 2 из 3; не полностью: 6");
  EXPECT_EQ(window.controls.ResultLine, "Документ снят не полностью: (-1) Нет связи");
  EXPECT_EQ(window.controls.ParamLine, window.journal.back());
}

// A run ended early says what ended it, not the first document it could not take whole.
TEST_F(AllDocumentsTest, AStopAfterACutDocumentEndsTheStatusLinesOnTheStop) {
  Documents(5, 8);
  fake.Replies("175161" + reports::EncodeKpk(6), {{"", Result(-4014, "Ошибка ЭКЛЗ")}});
  window.host.stopRequested = [&] {
    return std::find(window.journal.begin(), window.journal.end(), "Номер КПК: 7") !=
           window.journal.end();
  };

  EXPECT_EQ(Take(), reports::RunEnd::Stopped);

  ASSERT_GE(window.journal.size(), 2u);
  EXPECT_EQ(window.journal[window.journal.size() - 2],
            "Документ снят не полностью: снятие отчета прервано");
  EXPECT_EQ(window.journal.back(),
            "Документов снято полностью: 1 из 4; не полностью: 6, 7; не сняты: 1 (8)");
  EXPECT_EQ(window.controls.ResultLine, "Документ снят не полностью: снятие отчета прервано");
  EXPECT_EQ(window.controls.ParamLine, window.journal.back());
  EXPECT_FALSE(Sent(fake, "175033" + reports::EncodeKpk(8)));
}

TEST_F(AllDocumentsTest, LastNumberBelowTheFirstAsksPrintsTheHeaderAndTakesNoDocument) {
  Documents(50, 7);

  // An empty range counts as taken in full, since no document in it was cut or left out.
  EXPECT_EQ(Take(), reports::RunEnd::Whole);

  EXPECT_THAT(window.host.MessageTexts(), ElementsAre(HasSubstr("с 50 по 7\n")));
  EXPECT_EQ(File(), kDumpMark + kHeader +
                        FileText({"Тип отчета: Запрос всех документов по номеру КПК (с 50 по 7)"}));
  EXPECT_EQ(fake.CallsTo(dispid::PrintLine).size(), 4u);
  EXPECT_TRUE(Called(fake, dispid::CompletePrintout));
  EXPECT_FALSE(Sent(fake, "175033"));
  // Just the opening and the closing 0: without documents there is no share to show.
  EXPECT_THAT(window.progress, ElementsAre(0, 0));
}

TEST(DocumentProgressTest, ShareOfTheRangeCutTowardZero) {
  struct Case {
    int64_t n, first, last;
    int share;
  };
  const Case cases[] = {{9, 9, 9, 100},
                        {5, 5, 8, 0},
                        {6, 5, 8, 33},
                        {7, 5, 8, 66},
                        {8, 5, 8, 100},
                        {2, 1, 99999999, 0},
                        {99999998, 1, 99999999, 99}};
  for (const Case& c : cases) {
    EXPECT_EQ(reports::DocumentProgress(c.n, c.first, c.last), c.share)
        << c.n << " of " << c.first << ".." << c.last;
  }
}

}  // namespace
}  // namespace workflowtest
