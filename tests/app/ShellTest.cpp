// SPDX-License-Identifier: MIT
// The main window's own handlers through CZorvelDlg, on the headless host and a fake driver.
#include <gmock/gmock.h>

#include <map>
#include <set>

#include "app/AboutDlg.h"
#include "app/FileExistsDlg.h"
#include "app/Templates.h"
#include "driver/Dispids.h"
#include "tests/app/ShellFixture.h"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::Result;
namespace res = app::res;
namespace dispid = driver::dispid;
using platform::automation::Kind;
using platform::dialogs::kIdCancel;
using platform::dialogs::Notification;

// Drives the main window's handlers against a scripted driver and checks both ends: what the
// controls show and which calls the driver received. Test bodies run inside RunWindow while the
// dialog is open, and driver answers have to be set before the click that uses them. Closing the
// window puts false into DeviceOn once more, so counts taken after RunWindow include that put. Two
// tables of cases cover the device switch and the answers to the file-exists question.
constexpr int kRequestButtons[] = {res::IDC_KKM_STATE,   res::IDC_BLOCK_VERSIONS,
                                   res::IDC_REGISTERS,   res::IDC_EKLZ_STATE,
                                   res::IDC_TAKE_REPORT, res::IDC_RANGE_QUERY};
// These buttons stay enabled whatever state the device is in, which the start test and every
// switch case check.
constexpr int kAlwaysThere[] = {res::IDC_SETTINGS, res::IDC_ABOUT, res::IDC_EXIT};

// Takes a snapshot by control id, so that two moments can be compared as maps. Controls carrying
// kNoId are left out, as they would all fall on one key.
std::map<int, bool> EnabledStates(MemoryWindow& w) {
  std::map<int, bool> out;
  for (const auto& c : app::MainWindowTemplate().controls)
    if (c.id != platform::dialogs::kNoId) out[c.id] = w.IsEnabled(c.id);
  return out;
}

TEST_F(ShellTest, StartStateIsTheTemplatesWithTheFieldsShown) {
  RunWindow([&](app::CZorvelDlg&, MemoryWindow& w) {
    for (int id : kRequestButtons) EXPECT_FALSE(w.IsEnabled(id)) << id;
    for (int id : kAlwaysThere) EXPECT_TRUE(w.IsEnabled(id)) << id;
    EXPECT_TRUE(w.IsEnabled(res::IDC_PASSWORD));
    EXPECT_TRUE(w.IsEnabled(res::IDC_DEVICE_ON));
    EXPECT_FALSE(w.IsChecked(res::IDC_DEVICE_ON));
    EXPECT_EQ(w.Text(res::IDC_PASSWORD), "30");
    EXPECT_EQ(w.LimitText(res::IDC_PASSWORD), 8);
    EXPECT_EQ(w.FocusId(), res::IDC_PASSWORD);
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(0) Ошибок нет");
    EXPECT_EQ(w.Text(res::IDC_PARAM_LINE), "(0) Ошибок в параметрах нет");
    EXPECT_THAT(w.ListItems(res::IDC_PAGE_TABS), ElementsAre("Журнал", "Параметры"));
    EXPECT_EQ(w.SelectedIndex(res::IDC_PAGE_TABS), 0);
    EXPECT_TRUE(w.IsVisible(res::IDC_JOURNAL));
    for (int id : app::kParameterPage) EXPECT_FALSE(w.IsVisible(id)) << id;
    EXPECT_EQ(w.Position(res::IDC_PROGRESS), 0);
    EXPECT_EQ(w.Icon(), res::IDR_MAINFRAME);
    // Sorted, nothing chosen.
    EXPECT_THAT(w.ListItems(res::IDC_REPORT_TYPE),
                ElementsAre("Документ по номеру КПК", "Итоги активизации", "Итоги смены",
                            "Контрольная лента смены", "По датам краткий по итогам смен",
                            "По датам полный по итогам смен", "По сменам краткий по итогам смен",
                            "По сменам полный по итогам смен"));
    EXPECT_EQ(w.SelectedIndex(res::IDC_REPORT_TYPE), -1);
    const std::pair<int, const char*> numbers[] = {
        {res::IDC_DATE_FROM_DAY, "1"},  {res::IDC_DATE_FROM_MONTH, "1"},
        {res::IDC_DATE_FROM_YEAR, "4"}, {res::IDC_DATE_TO_DAY, "1"},
        {res::IDC_DATE_TO_MONTH, "1"},  {res::IDC_DATE_TO_YEAR, "4"},
        {res::IDC_SHIFT_FROM, "1"},     {res::IDC_SHIFT_TO, "1"},
        {res::IDC_KPK_NUMBER, "1"}};
    for (auto [id, text] : numbers) EXPECT_EQ(w.Text(id), text) << id;
    EXPECT_TRUE(w.IsChecked(res::IDC_PRINT_REPORT));
    EXPECT_FALSE(w.IsChecked(res::IDC_ALL_DOCUMENTS));
  });
  // The first driver call names the window as owner.
  ASSERT_FALSE(fake.Log().empty());
  EXPECT_EQ(fake.Log()[0].dispid, dispid::OwnerWindow);
  EXPECT_EQ(fake.Log()[0].kind, Kind::Put);
  EXPECT_NE(fake.Log()[0].value.AsI4(), 0);
}

TEST_F(ShellTest, PasswordTakesDigitsOnlyAndNoMoreThanEight) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    EXPECT_EQ(w.Type(res::IDC_PASSWORD, "12ab34-56789"), "12345678");
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.Fields().PasswordText, "12345678");
    // A text put in by the program is not cut by the limit; taking it is refused, in Russian.
    w.SetText(res::IDC_PASSWORD, "123456789");
    w.SetFocus(res::IDC_RESULT_LINE);
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_THAT(host.MessageTexts(), ElementsAre("Введите не более 8 символов."));
    EXPECT_EQ(w.FocusId(), res::IDC_PASSWORD);
    EXPECT_EQ(dlg.Fields().PasswordText, "12345678");
  });
}

TEST_F(ShellTest, TakingANonNumberStopsAtThatFieldAndMovesTheFocusThere) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    // Exchange order: ..., DateFromDay, DateToDay, KpkNumber, DateFromMonth, DateToMonth,
    // ShiftFrom, ShiftTo, DateFromYear, ...
    w.SetText(res::IDC_DATE_FROM_DAY, "7");
    w.SetText(res::IDC_KPK_NUMBER, "55");
    w.SetText(res::IDC_SHIFT_FROM, "");
    w.SetText(res::IDC_SHIFT_TO, "9");
    w.SetText(res::IDC_DATE_FROM_YEAR, "6");
    w.SetChecked(res::IDC_PRINT_REPORT, false);
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_THAT(host.MessageTexts(), ElementsAre("Введите целое число."));
    EXPECT_EQ(w.FocusId(), res::IDC_SHIFT_FROM);
    const auto& f = dlg.Fields();
    EXPECT_EQ(f.DateFromDay, 7);
    EXPECT_EQ(f.KpkNumber, 55);
    EXPECT_EQ(f.ShiftFrom, 1);
    EXPECT_EQ(f.ShiftTo, 1);
    EXPECT_EQ(f.DateFromYear, 4);
    EXPECT_TRUE(f.PrintReport);
    // The control keeps what the user left in it.
    EXPECT_EQ(w.Text(res::IDC_SHIFT_FROM), "");
  });
}

TEST_F(ShellTest, AHandlerGoesOnAfterTheIntegerMessage) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    w.SetText(res::IDC_SHIFT_FROM, "x");
    SwitchOn(dlg);
    EXPECT_THAT(host.MessageTexts(), ElementsAre("Введите целое число."));
    EXPECT_TRUE(w.IsChecked(res::IDC_DEVICE_ON));
    EXPECT_EQ(dlg.Fields().ShiftFrom, 1);
  });
  EXPECT_EQ(fake.PutsTo(dispid::DeviceOn).front().AsBool(), true);
}

struct SwitchCase {
  const char* name;
  bool startOn;     // switched on successfully first
  Result deviceOn;  // what the put into DeviceOn ends with
  Result refresh;   // what RefreshStatus ends with
  bool checked;     // the box afterwards
  bool requestsEnabled;
  const char* resultLine;
  bool refreshCalled;
};

class DeviceSwitchTest : public ShellTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(DeviceSwitchTest, BoxButtonsAndStatusLinesFollowTheDriver) {
  const SwitchCase& c = GetParam();
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    if (c.startOn) {
      SwitchOn(dlg);
      ASSERT_TRUE(w.IsChecked(res::IDC_DEVICE_ON));
    }
    fake.ClearLog();
    fake.OnPut(dispid::DeviceOn, [&](testsupport::FakeDriver&,
                                     const platform::automation::Variant&) { return c.deviceOn; });
    fake.OnMethod(dispid::RefreshStatus, std::vector<Result>{c.refresh});
    w.SetPosition(res::IDC_PROGRESS, 30);
    dlg.Click(res::IDC_DEVICE_ON);
    EXPECT_EQ(w.IsChecked(res::IDC_DEVICE_ON), c.checked);
    EXPECT_EQ(dlg.Fields().DeviceOnChecked, c.checked);
    for (int id : kRequestButtons) EXPECT_EQ(w.IsEnabled(id), c.requestsEnabled) << id;
    for (int id : kAlwaysThere) EXPECT_TRUE(w.IsEnabled(id)) << id;
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), c.resultLine);
    EXPECT_EQ(w.Position(res::IDC_PROGRESS), 0);
    EXPECT_TRUE(host.MessageTexts().empty());
  });
  // The switch itself, before the window closed and put false once more.
  auto puts = fake.PutsTo(dispid::DeviceOn);
  ASSERT_GE(puts.size(), 1u);
  EXPECT_EQ(puts.front().AsBool(), !c.startOn);
  EXPECT_EQ(!fake.CallsTo(dispid::RefreshStatus).empty(), c.refreshCalled);
}

INSTANTIATE_TEST_SUITE_P(
    Branches, DeviceSwitchTest,
    ::testing::Values(
        SwitchCase{"On", false, {}, {}, true, true, "(0) Ошибок нет", true},
        SwitchCase{
            "OnRefused", false, Result(-1, "Нет связи"), {}, false, false, "(-1) Нет связи", false},
        SwitchCase{
            "HalfOn", false, {}, Result(-12, "Нет бумаги"), false, false, "(-12) Нет бумаги", true},
        SwitchCase{"Off", true, {}, {}, false, false, "(0) Ошибок нет", false},
        SwitchCase{"OffRefused",
                   true,
                   Result(-3, "Устройство занято"),
                   {},
                   true,
                   true,
                   "(-3) Устройство занято",
                   false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ShellTest, HalfOnDoesNotSwitchTheDeviceOffAndTickingAgainRunsTheWholeSwitchOn) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    fake.OnPut(dispid::DeviceOn, [](testsupport::FakeDriver&,
                                    const platform::automation::Variant&) { return Result(0); });
    fake.OnMethod(dispid::RefreshStatus, std::vector<Result>{Result(-12), Result(0)});
    SwitchOn(dlg);
    EXPECT_FALSE(w.IsChecked(res::IDC_DEVICE_ON));
    SwitchOn(dlg);
    EXPECT_TRUE(w.IsChecked(res::IDC_DEVICE_ON));
    EXPECT_TRUE(w.IsEnabled(res::IDC_KKM_STATE));
  });
  auto puts = fake.PutsTo(dispid::DeviceOn);
  ASSERT_EQ(puts.size(), 3u);  // on, on, and false at closing
  EXPECT_TRUE(puts[0].AsBool());
  EXPECT_TRUE(puts[1].AsBool());
  EXPECT_FALSE(puts[2].AsBool());
}

TEST_F(ShellTest, SetControlsEnabledTouchesExactlyTheNineControls) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    // The controls must be enabled first; from the start state, disabling them would change
    // nothing and the set would be empty.
    SwitchOn(dlg);
    auto before = EnabledStates(w);
    dlg.SetControlsEnabled(false);
    auto after = EnabledStates(w);
    std::set<int> changed;
    for (auto& [id, on] : before)
      if (after[id] != on) changed.insert(id);
    // Comparing whole sets catches a control that was missed as well as one that should have been
    // left alone.
    EXPECT_EQ(changed, std::set<int>(app::kRequestControls.begin(), app::kRequestControls.end()));
    dlg.SetControlsEnabled(true);
    EXPECT_EQ(EnabledStates(w), before);
  });
}

TEST_F(ShellTest, TabsShowEitherTheJournalOrTheNineteenParameterControls) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    // Setting the index here only moves the selection, so the test sends the notification that
    // makes the dialog switch pages.
    w.SetSelectedIndex(res::IDC_PAGE_TABS, 1);
    dlg.OnNotify(res::IDC_PAGE_TABS, Notification::SelectionChanged);
    EXPECT_FALSE(w.IsVisible(res::IDC_JOURNAL));
    for (int id : app::kParameterPage) EXPECT_TRUE(w.IsVisible(id)) << id;
    // Shown is not enabled.
    EXPECT_FALSE(w.IsEnabled(res::IDC_RANGE_QUERY));
    w.SetSelectedIndex(res::IDC_PAGE_TABS, 0);
    dlg.OnNotify(res::IDC_PAGE_TABS, Notification::SelectionChanged);
    EXPECT_TRUE(w.IsVisible(res::IDC_JOURNAL));
    for (int id : app::kParameterPage) EXPECT_FALSE(w.IsVisible(id)) << id;
  });
}

TEST_F(ShellTest, DriverSettingsShowOnlyAnError) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    // The marker goes into both the control and the field behind it, so it survives if the handler
    // copies the fields to the window. Only a real change of the result line can then remove it.
    w.SetText(res::IDC_RESULT_LINE, "(7) earlier");
    dlg.Fields().ResultLine = "(7) earlier";
    // The first call succeeds and must leave the marker alone; the second fails and must replace
    // it.
    fake.OnMethod(dispid::OpenSettings, std::vector<Result>{Result(0), Result(-5, "Отказ")});
    dlg.Click(res::IDC_SETTINGS);
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(7) earlier");
    dlg.Click(res::IDC_SETTINGS);
    EXPECT_EQ(w.Text(res::IDC_RESULT_LINE), "(-5) Отказ");
    EXPECT_EQ(w.Text(res::IDC_PARAM_LINE), "(0) Ошибок в параметрах нет");
  });
  EXPECT_EQ(fake.CallsTo(dispid::OpenSettings).size(), 2u);
}

TEST_F(ShellTest, EnterKeepsTheWindowOpenEscapeClosesItAndClosingSwitchesTheDeviceOff) {
  bool stillOpen = false;
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    ASSERT_EQ(w.FocusId(), res::IDC_PASSWORD);
    dlg.KeyEnter();
    // Read before Escape, which would end the dialog in any case.
    stillOpen = !dlg.IsEnded();
    dlg.KeyEscape();
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, kIdCancel);
  // Never switched on, still switched off at the end.
  auto puts = fake.PutsTo(dispid::DeviceOn);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(puts[0].AsBool());
}

TEST_F(ShellTest, EnterOnAFocusedButtonPressesIt) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    w.SetFocus(res::IDC_ABOUT);
    dlg.KeyEnter();
    EXPECT_FALSE(dlg.IsEnded());
  });
  // An entry is added when its dialog ends, so the About box comes before the main window that was
  // open around it. The main window is ended by the host, because the body returns without closing
  // it.
  ASSERT_EQ(host.asked.size(), 2u);
  EXPECT_EQ(host.asked[0].dialogId, res::IDD_ABOUTBOX);
}

TEST_F(ShellTest, AboutListsTheDriverVersionFirstThenTheProgramsVersion) {
  // Only the first line depends on the driver; the second is the program's own.
  fake.SetText(dispid::DriverVersion, "8.0");
  std::vector<std::string> lines;
  host.responders[res::IDD_ABOUTBOX] = [&](platform::dialogs::Dialog& d, MemoryWindow& w) {
    lines = w.ListItems(res::IDC_VERSIONS);
    d.Click(platform::dialogs::kIdOk);
  };
  // The About box needs just the driver, so it runs here without the main window.
  app::CAboutDlg about(driver);
  EXPECT_EQ(host.RunModal(about), platform::dialogs::kIdOk);
  EXPECT_THAT(lines, ElementsAre("Версия драйвера:      8.0", "Версия теста ЭКЛЗ:  1.0.1.62"));
}

TEST_F(ShellTest, NoHandlerRunsWhileAnotherRuns) {
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow&) {
    int inner = 0;
    // The nested commands arrive from inside a driver call, while the handler of the outer click
    // has not returned. This is the moment at which a second handler could start.
    fake.OnMethod(dispid::RefreshStatus, [&](testsupport::FakeDriver&) {
      // Clicks that reach the window while the switch-on runs.
      dlg.OnCommand(res::IDC_ABOUT);
      dlg.OnCommand(res::IDC_SETTINGS);
      dlg.OnCommand(res::IDC_DEVICE_ON);
      ++inner;
      return Result(0);
    });
    SwitchOn(dlg);
    // Exactly 1 shows that the nested clicks were really sent and that the nested device click did
    // not start another refresh.
    EXPECT_EQ(inner, 1);
  });
  EXPECT_TRUE(fake.CallsTo(dispid::OpenSettings).empty());
  for (const auto& q : host.asked) {
    EXPECT_NE(q.dialogId, res::IDD_ABOUTBOX);
  }
  EXPECT_EQ(fake.PutsTo(dispid::DeviceOn).size(), 2u);  // on, and false at closing
}

TEST_F(ShellTest, EachDeviceRequestButtonRunsItsReportUnderTheTypedPassword) {
  // These four requests share one pattern; taking a report and the range query have their own
  // test.
  const int buttons[] = {res::IDC_KKM_STATE, res::IDC_EKLZ_STATE, res::IDC_REGISTERS,
                         res::IDC_BLOCK_VERSIONS};
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    SwitchOn(dlg);
    for (int id : buttons) {
      // The button's own id serves as the password, so each round expects a different text and one
      // left from the previous round cannot pass.
      w.Type(res::IDC_PASSWORD, std::to_string(id));
      // Clearing the log in each round is what allows the check for exactly one password put per
      // request.
      fake.ClearLog();
      ASSERT_TRUE(dlg.Click(id)) << id;
      auto puts = fake.PutsTo(dispid::AccessPassword);
      ASSERT_EQ(puts.size(), 1u) << id;
      EXPECT_EQ(puts[0].AsText(), std::to_string(id));
      EXPECT_FALSE(w.ListItems(res::IDC_JOURNAL).empty()) << id;
      // Every way out of a request enables the controls again.
      for (int c : app::kRequestControls) EXPECT_TRUE(w.IsEnabled(c)) << id << " " << c;
      EXPECT_EQ(w.Position(res::IDC_PROGRESS), 0) << id;
    }
  });
}

TEST_F(ShellTest, TakeReportRunsTheWorkflowAndTheRangeQueryFillsTheFields) {
  // Sets up what the range query will read. Day 15 and shift 41 differ from the start value "1",
  // so finding them in the fields shows that the query filled them.
  fake.SetBool(dispid::Fiscalized, true);
  fake.Set(dispid::DateDay, 15);
  fake.Set(dispid::DateMonth, 6);
  fake.Set(dispid::DateYear, 2004);
  fake.Set(dispid::ShiftNumber, 41);
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow& w) {
    SwitchOn(dlg);
    w.SetSelectedIndex(res::IDC_PAGE_TABS, 1);
    dlg.OnNotify(res::IDC_PAGE_TABS, Notification::SelectionChanged);
    ASSERT_TRUE(dlg.Click(res::IDC_RANGE_QUERY));
    EXPECT_EQ(w.Text(res::IDC_DATE_TO_DAY), "15");
    EXPECT_EQ(w.Text(res::IDC_DATE_TO_YEAR), "4");
    EXPECT_EQ(w.Text(res::IDC_SHIFT_TO), "41");
    // No report type chosen: the workflow says so and gives the controls back.
    ASSERT_TRUE(dlg.Click(res::IDC_TAKE_REPORT));
    EXPECT_THAT(host.MessageTexts(), ElementsAre("Не выбран тип отчета!"));
    // The main window is still open and has no entry yet, so the last one is the message just
    // shown.
    EXPECT_EQ(host.asked.back().title, "Ошибка");
    for (int c : app::kRequestControls) EXPECT_TRUE(w.IsEnabled(c)) << c;
  });
}

// Pairs what the user does in the question with the answer expected: 1 to append, 2 to overwrite,
// 3 to cancel.
struct ExistsCase {
  const char* name;
  std::function<void(platform::dialogs::Dialog&, MemoryWindow&)> user;
  int choice;
};

class FileExistsTest : public ShellTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(FileExistsTest, EveryWayOutSetsChoice) {
  int focusAtOpen = 0;
  // Has to be in place before RunWindow, because the question opens from within the main window's
  // body. RunWindow adds only the main window's responder and leaves this one alone.
  host.responders[res::IDD_FILE_EXISTS] = [&](platform::dialogs::Dialog& d, MemoryWindow& w) {
    focusAtOpen = w.FocusId();
    GetParam().user(d, w);
  };
  // 0 is none of the expected answers, so a choice that was never set shows up.
  int choice = 0;
  RunWindow([&](app::CZorvelDlg& dlg, MemoryWindow&) {
    choice = dlg.AskFileExists();
    dlg.KeyEscape();
  });
  EXPECT_EQ(choice, GetParam().choice);
  // Cancel has the focus at opening, so pressing Enter at once changes no file.
  EXPECT_EQ(focusAtOpen, platform::dialogs::kIdCancel);
  for (const auto& q : host.asked)
    if (q.dialogId == res::IDD_FILE_EXISTS) {
      // Appending and overwriting also end the dialog with the cancel id, so a caller must go by
      // the choice and not by the modal result.
      EXPECT_EQ(q.result, kIdCancel);
    }
}

using D = platform::dialogs::Dialog;
INSTANTIATE_TEST_SUITE_P(
    Answers, FileExistsTest,
    ::testing::Values(
        ExistsCase{"Append", [](D& d, MemoryWindow&) { d.Click(res::IDC_APPEND); }, 1},
        ExistsCase{"Overwrite", [](D& d, MemoryWindow&) { d.Click(res::IDC_OVERWRITE); }, 2},
        ExistsCase{"Cancel", [](D& d, MemoryWindow&) { d.Click(kIdCancel); }, 3},
        ExistsCase{"Escape", [](D& d, MemoryWindow&) { d.KeyEscape(); }, 3},
        ExistsCase{"EnterAtOpen", [](D& d, MemoryWindow&) { d.KeyEnter(); }, 3},
        ExistsCase{"TabEnter",
                   [](D& d, MemoryWindow&) {
                     d.KeyTab();
                     d.KeyEnter();
                   },
                   1},
        ExistsCase{"TabTabEnter",
                   [](D& d, MemoryWindow&) {
                     d.KeyTab();
                     d.KeyTab();
                     d.KeyEnter();
                   },
                   2},
        ExistsCase{"NothingDone", [](D&, MemoryWindow&) {}, 3}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace apptest
