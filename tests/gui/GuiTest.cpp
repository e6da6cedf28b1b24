// SPDX-License-Identifier: MIT
// The real Qt window, offscreen, driven by pressing and typing.
#include <gmock/gmock.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "app/Resource.h"
#include "app/Templates.h"
#include "app/ZorvelDlg.h"
#include "app/window/Artwork.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "platform/dialogs/Collate.h"
#include "platform/dialogs/qt/ListModel.h"
#include "platform/dialogs/qt/QtHost.h"
#include "platform/dialogs/qt/Translations.h"
#include "tests/gui/SaveAsSupport.h"
#include "tests/support/FakeDriver.h"

namespace guitest {
namespace {

using platform::dialogs::qt::QtHost;
using ::testing::ElementsAre;
using testsupport::FakeDriver;
using testsupport::Result;
namespace res = app::res;
namespace dispid = driver::dispid;

// These buttons must follow the device: grey at the start and after a refused or half-done
// switch-on, live while the device is on. GuiSwitchTest compares each of them with one expected
// flag.
constexpr int kRequestButtons[] = {res::IDC_KKM_STATE,   res::IDC_BLOCK_VERSIONS,
                                   res::IDC_REGISTERS,   res::IDC_EKLZ_STATE,
                                   res::IDC_TAKE_REPORT, res::IDC_RANGE_QUERY};
// Expected to stay enabled whatever the device answers, in the start state and after each switch
// case.
constexpr int kAlwaysThere[] = {res::IDC_SETTINGS, res::IDC_ABOUT, res::IDC_EXIT};

// Runs act on the first modal dialog that opens while trigger runs; false if none opened.
bool WhileModal(const std::function<void()>& trigger, const std::function<void(QWidget*)>& act) {
  // The trigger is expected to block in a dialog's own event loop, and the timer gets its turns
  // inside that loop. A modal already open before the call is remembered here, so that it is not
  // taken for the new one.
  QWidget* before = QApplication::activeModalWidget();
  bool acted = false;
  int polls = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // After 1000 ticks of 10 ms, about 10 s, the search for a dialog ends.
    if (acted || ++polls > 1000) return;
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m == before || !m->isVisible()) return;
    // Set before act runs, because act may process events and let the timer tick again inside it;
    // act then still runs once.
    acted = true;
    act(m);
  });
  timer.start();
  trigger();
  timer.stop();
  return acted;
}

// The message box on the screen, if one is.
QMessageBox* ShownMessageBox() {
  // Searches the top-level windows rather than asking for the active modal one, so a question is
  // found whether or not it is the active modal widget. Gives null when no box is visible.
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) return box;
  return nullptr;
}

// The lines a list box shows, from its model.
QStringList Rows(QWidget* list) {
  QStringList out;
  auto* view = qobject_cast<QAbstractItemView*>(list);
  // A null widget, or one that is no item view, gives an empty list rather than a crash, so the
  // caller's comparison fails with readable text.
  if (!view || !view->model()) return out;
  for (int i = 0; i < view->model()->rowCount(); ++i)
    out << view->model()->index(i, 0).data().toString();
  return out;
}

// Clicks 6 pixels from the left edge at half height, on the indicator: a box 20 pixels high is
// clicked at (6, 10). A check box reacts only within its indicator and label, so the centre of a
// widely stretched one could miss.
void ClickBox(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Each test gets a fake driver, the real dialog on top of it and a real window. Tests script the
// fake, act on widgets as a user would, then read the widgets, the dialog's fields or the calls
// the fake logged.
class GuiTest : public ::testing::Test {
 protected:
  GuiTest() : host(&app::window::DrawResource) {
    // The fake is attached before the dialog exists, so the calls made while the window opens
    // already reach it and are in its log; StartState reads the first of them.
    driver.Attach(fake.Ref());
    dlg = std::make_unique<app::CZorvelDlg>(driver, "30");
    window = host.Open(*dlg);
    // Keys, clicks and visibility checks need a window that is really on the (offscreen) screen,
    // so each test starts after the exposure.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  ~GuiTest() override {
    // Close needs the dialog object, so it comes before the reset. A test may have called Close
    // itself already; then this is a second call on the same dialog.
    host.Close(*dlg);
    dlg.reset();
  }

  template <typename T = QWidget>
  T* W(int id) {
    // Looks a control up by its resource id and casts it to the Qt class the test expects. A
    // missing control or a wrong class gives null and a failure naming the id; ASSERT cannot be
    // used here, since the function returns a value.
    auto* w = qobject_cast<T*>(QtHost::Widget(window, id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  QCheckBox* DeviceBox() { return W<QCheckBox>(res::IDC_DEVICE_ON); }
  void ClickTab(int index) {
    // Page 0 is the journal and page 1 the parameters. The click goes to the middle of the tab
    // itself, so the switch takes the same path as a user's.
    QTabBar* bar = W<QTabWidget>(res::IDC_PAGE_TABS)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }

  // Members are built in this order and destroyed in reverse, so the window side goes first and
  // the fake driver last. Keep the fake above the driver that is attached to it.
  FakeDriver fake;
  driver::FiscalDriver driver;
  QtHost host;
  std::unique_ptr<app::CZorvelDlg> dlg;
  QDialog* window = nullptr;
};

TEST_F(GuiTest, StartState) {
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Утилита для снятия отчетов из ЭКЛЗ"));
  for (int id : kRequestButtons) EXPECT_FALSE(W(id)->isEnabled()) << id;
  for (int id : kAlwaysThere) EXPECT_TRUE(W(id)->isEnabled()) << id;
  EXPECT_EQ(W<QPushButton>(res::IDC_KKM_STATE)->text(), QString::fromUtf8("Cостояние ККМ"));
  auto* password = W<QLineEdit>(res::IDC_PASSWORD);
  EXPECT_TRUE(password->isEnabled());
  EXPECT_EQ(password->text(), "30");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window->focusWidget(), password);
  EXPECT_FALSE(DeviceBox()->isChecked());
  EXPECT_TRUE(DeviceBox()->isEnabled());
  EXPECT_TRUE(W(res::IDC_JOURNAL)->isVisible());
  // The parameter controls exist from the start but sit on the page behind the journal, so the
  // lookup must succeed while the visibility check says no.
  for (int id : app::kParameterPage) EXPECT_FALSE(W(id)->isVisible()) << id;
  auto* tabs = W<QTabWidget>(res::IDC_PAGE_TABS);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("Журнал"));
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("Параметры"));
  EXPECT_EQ(tabs->currentIndex(), 0);
  // The result line has the form "(code) text"; the switch cases further down expect the same form
  // for errors, as in "(-1) Нет связи".
  EXPECT_EQ(W<QLineEdit>(res::IDC_RESULT_LINE)->text(), QString::fromUtf8("(0) Ошибок нет"));
  EXPECT_TRUE(W<QLineEdit>(res::IDC_RESULT_LINE)->isReadOnly());
  EXPECT_EQ(W<QProgressBar>(res::IDC_PROGRESS)->value(), 0);
  EXPECT_FALSE(window->windowIcon().isNull());
  // The driver's first call names the real window as the owner of its dialogs.
  ASSERT_FALSE(fake.Log().empty());
  EXPECT_EQ(fake.Log()[0].dispid, dispid::OwnerWindow);
  // The handle travels as a 32-bit number, so the expected side is cut to 32 bits as well. The
  // check after it rules out a match of two zeros.
  EXPECT_EQ(fake.Log()[0].value.AsI4(), static_cast<int32_t>(window->winId()));
  EXPECT_NE(fake.Log()[0].value.AsI4(), 0);
}

TEST_F(GuiTest, TheParametersTabShowsTheNineteenControlsWithTheirDefaults) {
  ClickTab(1);
  EXPECT_FALSE(W(res::IDC_JOURNAL)->isVisible());
  for (int id : app::kParameterPage) EXPECT_TRUE(W(id)->isVisible()) << id;
  EXPECT_FALSE(W(res::IDC_RANGE_QUERY)->isEnabled());
  const std::pair<int, const char*> numbers[] = {
      {res::IDC_DATE_FROM_DAY, "1"},  {res::IDC_DATE_FROM_MONTH, "1"},
      {res::IDC_DATE_FROM_YEAR, "4"}, {res::IDC_DATE_TO_DAY, "1"},
      {res::IDC_DATE_TO_MONTH, "1"},  {res::IDC_DATE_TO_YEAR, "4"},
      {res::IDC_SHIFT_FROM, "1"},     {res::IDC_SHIFT_TO, "1"},
      {res::IDC_KPK_NUMBER, "1"}};
  for (auto [id, text] : numbers) EXPECT_EQ(W<QLineEdit>(id)->text(), text) << id;
  EXPECT_TRUE(W<QCheckBox>(res::IDC_PRINT_REPORT)->isChecked());
  EXPECT_FALSE(W<QCheckBox>(res::IDC_ALL_DOCUMENTS)->isChecked());
  auto* list = W<QComboBox>(res::IDC_REPORT_TYPE);
  EXPECT_EQ(list->currentIndex(), -1);
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  EXPECT_EQ(items.join('|'),
            QString::fromUtf8("Документ по номеру КПК|Итоги активизации|Итоги смены|"
                              "Контрольная лента смены|По датам краткий по итогам смен|"
                              "По датам полный по итогам смен|По сменам краткий по итогам смен|"
                              "По сменам полный по итогам смен"));
  ClickTab(0);
  EXPECT_TRUE(W(res::IDC_JOURNAL)->isVisible());
  for (int id : app::kParameterPage) EXPECT_FALSE(W(id)->isVisible()) << id;
}

TEST_F(GuiTest, EnterInThePasswordFieldLeavesTheWindowOpen) {
  auto* password = W<QLineEdit>(res::IDC_PASSWORD);
  // A dialog normally passes Enter on to its default button, which could end it. Both the main key
  // and the keypad one are tried, as Qt gives them different key codes.
  QTest::keyClick(password, Qt::Key_Return);
  QTest::keyClick(password, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(GuiTest, ThePasswordTakesDigitsOnlyAndAtMostEight) {
  auto* password = W<QLineEdit>(res::IDC_PASSWORD);
  password->selectAll();
  // The field starts with "30"; without clearing it the typed digits would be added to those two
  // and the limit of eight would be met sooner.
  QTest::keyClick(password, Qt::Key_Backspace);
  // The letters and the dash are refused, leaving 1 2 3 4 5 6 7 8 9 0 1; the first eight are kept
  // and the last three dropped.
  QTest::keyClicks(password, "1a2b3-45678901");
  EXPECT_EQ(password->text(), "12345678");
  // Moves the control's text into the dialog's fields, so the next check covers the value the
  // program works with as well as the one on screen.
  ASSERT_TRUE(dlg->UpdateData(true));
  EXPECT_EQ(dlg->Fields().PasswordText, "12345678");
}

TEST_F(GuiTest, AnEmptyNumberFieldGivesTheIntegerMessageTheFocusAndTheOldValue) {
  ClickTab(1);
  auto* shift = W<QLineEdit>(res::IDC_SHIFT_FROM);
  shift->selectAll();
  QTest::keyClick(shift, Qt::Key_Backspace);
  ASSERT_EQ(shift->text(), "");
  QString shown, title;
  bool sawBox = WhileModal([&] { ClickBox(DeviceBox()); },
                           [&](QWidget* m) {
                             auto* box = qobject_cast<QMessageBox*>(m);
                             ASSERT_NE(box, nullptr);
                             shown = box->text();
                             title = box->windowTitle();
                             box->button(QMessageBox::Ok)->click();
                           });
  ASSERT_TRUE(sawBox);
  EXPECT_EQ(shown, QString::fromUtf8("Введите целое число."));
  EXPECT_EQ(title, "Zorvel");
  EXPECT_EQ(window->focusWidget(), shift);
  EXPECT_EQ(dlg->Fields().ShiftFrom, 1);
  // The switch-on went on with the old value.
  EXPECT_TRUE(DeviceBox()->isChecked());
}

// One path through the device switch. startOn says whether the device is on before the tested
// click; deviceOn and refresh are the driver's answers to the DeviceOn put and to RefreshStatus;
// the last three members are what the window must show afterwards. An empty Result stands for
// success with code 0.
struct SwitchCase {
  const char* name;
  bool startOn;
  Result deviceOn;
  Result refresh;
  bool checked;
  bool requestsEnabled;
  const char* resultLine;
};

class GuiSwitchTest : public GuiTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(GuiSwitchTest, ClickingTheBoxFollowsTheDriver) {
  const SwitchCase& c = GetParam();
  if (c.startOn) {
    ClickBox(DeviceBox());
    ASSERT_TRUE(DeviceBox()->isChecked());
  }
  fake.OnPut(dispid::DeviceOn,
             [&](FakeDriver&, const platform::automation::Variant&) { return c.deviceOn; });
  fake.OnMethod(dispid::RefreshStatus, std::vector<Result>{c.refresh});
  ClickBox(DeviceBox());
  EXPECT_EQ(DeviceBox()->isChecked(), c.checked);
  for (int id : kRequestButtons) EXPECT_EQ(W(id)->isEnabled(), c.requestsEnabled) << id;
  for (int id : kAlwaysThere) EXPECT_TRUE(W(id)->isEnabled()) << id;
  EXPECT_EQ(W<QLineEdit>(res::IDC_RESULT_LINE)->text(), QString::fromUtf8(c.resultLine));
}

INSTANTIATE_TEST_SUITE_P(
    Branches, GuiSwitchTest,
    ::testing::Values(
        SwitchCase{"On", false, {}, {}, true, true, "(0) Ошибок нет"},
        SwitchCase{"OnRefused", false, Result(-1, "Нет связи"), {}, false, false, "(-1) Нет связи"},
        SwitchCase{
            "HalfOn", false, {}, Result(-12, "Нет бумаги"), false, false, "(-12) Нет бумаги"},
        SwitchCase{"Off", true, {}, {}, false, false, "(0) Ошибок нет"},
        SwitchCase{"OffRefused",
                   true,
                   Result(-3, "Устройство занято"),
                   {},
                   true,
                   true,
                   "(-3) Устройство занято"}),
    [](const auto& p) { return std::string(p.param.name); });

// The title names the emulated register while it is the device on, and only then. A driver
// that does not say (no such member) names nothing and leaves the status lines its own.
TEST_F(GuiTest, TheTitleNamesTheEmulatedRegisterOnlyWhileItIsTheDeviceOn) {
  const QString plain = QString::fromUtf8("Утилита для снятия отчетов из ЭКЛЗ");
  const QString named = plain + QString::fromUtf8(" [эмулятор]");
  // A success text that differs from the default "Ошибок нет", so the check below notices if
  // asking for the emulated member replaced the status with its own result.
  fake.OnMethod(dispid::RefreshStatus, std::vector<Result>{Result(0, "Всё в порядке")});
  struct Case {
    const char* name;
    std::optional<bool> emulated;  // nullopt: the driver has no such member
    QString titleOn;
  };
  // In this order: the fake has the member from the first case that sets it.
  const Case cases[] = {{"no member", std::nullopt, plain},
                        {"a real register", false, plain},
                        {"the emulated register", true, named},
                        {"a real one after the emulated", false, plain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case sets nothing, so the member is still unknown to the fake at that point.
    // Moving that case further down would test an existing member instead.
    if (c.emulated) fake.SetBool(dispid::DeviceEmulated, *c.emulated);
    ClickBox(DeviceBox());
    ASSERT_TRUE(DeviceBox()->isChecked());
    EXPECT_EQ(window->windowTitle(), c.titleOn);
    EXPECT_EQ(W<QLineEdit>(res::IDC_RESULT_LINE)->text(), QString::fromUtf8("(0) Всё в порядке"));
    // Switching off ends each pass, so the next one starts from an off device, and the suffix must
    // be gone as soon as the device is.
    ClickBox(DeviceBox());
    ASSERT_FALSE(DeviceBox()->isChecked());
    EXPECT_EQ(window->windowTitle(), plain);
  }
  // A switch-on that fails leaves no device on to name.
  fake.SetBool(dispid::DeviceEmulated, true);
  // Refuses only the put that switches on; one that switches off still succeeds.
  fake.OnPut(dispid::DeviceOn, [](FakeDriver&, const platform::automation::Variant& on) {
    return on.AsBool() ? Result(-1, "Нет связи") : Result{};
  });
  ClickBox(DeviceBox());
  ASSERT_FALSE(DeviceBox()->isChecked());
  EXPECT_EQ(window->windowTitle(), plain);
}

TEST_F(GuiTest, AboutShowsTheTwoVersionLinesSorted) {
  fake.SetText(dispid::DriverVersion, "8.0");
  QStringList lines;
  bool opened =
      WhileModal([&] { QTest::mouseClick(W(res::IDC_ABOUT), Qt::LeftButton); },
                 [&](QWidget* m) {
                   auto* d = qobject_cast<QDialog*>(m);
                   ASSERT_NE(d, nullptr);
                   EXPECT_EQ(d->windowTitle(), QString::fromUtf8("О программе"));
                   lines = Rows(QtHost::Widget(d, res::IDC_VERSIONS));
                   QTest::mouseClick(QtHost::Widget(d, platform::dialogs::kIdOk), Qt::LeftButton);
                 });
  ASSERT_TRUE(opened);
  EXPECT_EQ(lines, QStringList({QString::fromUtf8("Версия драйвера:      8.0"),
                                QString::fromUtf8("Версия теста ЭКЛЗ:  1.0.1.62")}));
  EXPECT_TRUE(window->isVisible());
}

// One way of leaving the "file exists" dialog and the number AskFileExists must return for it: 1
// for append, 2 for overwrite, 3 for cancel in any form.
struct ExistsCase {
  const char* name;
  std::function<void(QDialog*)> user;
  int choice;
};

class GuiFileExistsTest : public GuiTest, public ::testing::WithParamInterface<ExistsCase> {};

QWidget* Focused(QDialog* d) { return d->focusWidget(); }

TEST_P(GuiFileExistsTest, EveryWayOutSetsChoice) {
  // Starts at 0, which none of the cases expects, so an answer that was not set cannot pass.
  int choice = 0;
  QWidget* focusAtOpen = nullptr;
  QWidget* cancel = nullptr;
  bool opened = WhileModal([&] { choice = dlg->AskFileExists(); },
                           [&](QWidget* m) {
                             auto* d = qobject_cast<QDialog*>(m);
                             ASSERT_NE(d, nullptr);
                             // Taken before the user step, which may move the focus or close the
                             // dialog. After the dialog ends the two pointers are compared as
                             // addresses and not followed.
                             focusAtOpen = Focused(d);
                             cancel = QtHost::Widget(d, platform::dialogs::kIdCancel);
                             GetParam().user(d);
                           });
  ASSERT_TRUE(opened);
  EXPECT_EQ(choice, GetParam().choice);
  // Cancel has the focus at opening, which is why a hasty Enter gives 3 and cannot touch an
  // existing file.
  EXPECT_EQ(focusAtOpen, cancel);
  EXPECT_TRUE(window->isVisible());
}

void Press(QDialog* d, int id) { QTest::mouseClick(QtHost::Widget(d, id), Qt::LeftButton); }
void Key(QDialog* d, Qt::Key key) {
  // Keys go where a keyboard would send them, to the widget with the focus, or to the dialog
  // itself if none has it. The Tab cases depend on this: the target is looked up afresh for each
  // key.
  QWidget* target = d->focusWidget() ? d->focusWidget() : d;
  QTest::keyClick(target, key);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GuiFileExistsTest,
    ::testing::Values(ExistsCase{"Append", [](QDialog* d) { Press(d, res::IDC_APPEND); }, 1},
                      ExistsCase{"Overwrite", [](QDialog* d) { Press(d, res::IDC_OVERWRITE); }, 2},
                      ExistsCase{"Cancel",
                                 [](QDialog* d) { Press(d, platform::dialogs::kIdCancel); }, 3},
                      ExistsCase{"Escape", [](QDialog* d) { Key(d, Qt::Key_Escape); }, 3},
                      ExistsCase{"CloseBox", [](QDialog* d) { d->close(); }, 3},
                      ExistsCase{"EnterAtOpen", [](QDialog* d) { Key(d, Qt::Key_Return); }, 3},
                      ExistsCase{"TabEnter",
                                 [](QDialog* d) {
                                   Key(d, Qt::Key_Tab);
                                   Key(d, Qt::Key_Return);
                                 },
                                 1},
                      ExistsCase{"TabTabEnter",
                                 [](QDialog* d) {
                                   Key(d, Qt::Key_Tab);
                                   Key(d, Qt::Key_Tab);
                                   Key(d, Qt::Key_Return);
                                 },
                                 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(GuiTest, EscapeClosesTheWindowAndClosingSwitchesTheDeviceOff) {
  QTest::keyClick(W(res::IDC_PASSWORD), Qt::Key_Escape);
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_EQ(dlg->ModalResult(), platform::dialogs::kIdCancel);
  EXPECT_FALSE(window->isVisible());
  // The puts are read after this call, so anything the closing sends is in the log. The fixture's
  // destructor will call Close once more.
  host.Close(*dlg);
  auto puts = fake.PutsTo(dispid::DeviceOn);
  // Closing sends one put, false, even though this test never switched the device on.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(puts[0].AsBool());
}

TEST_F(GuiTest, TheCloseBoxAndExitEndTheWindowToo) {
  window->close();
  EXPECT_TRUE(dlg->IsEnded());
}

// Runs work as a handler of the window (on a worker, the window's input mostly dropped) while
// script is called every 5 ms on the user-interface thread.
void RunWithScript(QtHost& host, const std::function<void()>& work,
                   const std::function<void()>& script) {
  // RunBusy keeps the calling thread's event loop going while the work runs elsewhere, so this
  // timer can tick in the meantime. The timer is local and stopped before the return, so script,
  // which refers to the test's locals, cannot be called once they are gone.
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, script);
  timer.start();
  host.RunBusy(work, "");
  timer.stop();
}

TEST_F(GuiTest, WhileAHandlerRunsTheTabsSwitchAndTheJournalScrollsButTheRestTakesNoInput) {
  ClickBox(DeviceBox());
  ASSERT_TRUE(DeviceBox()->isChecked());
  constexpr int kLines = 400;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> written{false};
  auto* journal = W<QAbstractItemView>(res::IDC_JOURNAL);
  auto* tabs = W<QTabWidget>(res::IDC_PAGE_TABS);
  QScrollBar* bar = journal->verticalScrollBar();
  bool looked = false;
  int rowsSeen = -1, barAtEnd = -1, barMax = -1, afterWheel = -1, afterHome = -1;
  int tabAfterClick = -1, tabBack = -1;
  bool parametersShown = false, journalShownAgain = false, checkedAfterClick = false;
  std::vector<int> enabledMeanwhile;
  QString passwordAfterTyping;
  RunWithScript(
      host,
      [&] {
        dlg->SetControlsEnabled(false);
        for (int i = 0; i < kLines; ++i) dlg->JournalAppend("строка " + std::to_string(i));
        written = true;
        released.wait_for(std::chrono::seconds(20));
        dlg->SetControlsEnabled(true);
      },
      [&] {
        if (looked || !written || Rows(journal).size() < kLines) return;
        looked = true;
        rowsSeen = static_cast<int>(Rows(journal).size());
        barAtEnd = bar->value();
        barMax = bar->maximum();
        // The pages switch; the request controls there stay disabled, clicked or not.
        ClickTab(1);
        tabAfterClick = tabs->currentIndex();
        parametersShown = W(res::IDC_SHIFT_FROM)->isVisible() && !journal->isVisible();
        for (int id : app::kRequestControls) QTest::mouseClick(W(id), Qt::LeftButton);
        for (int id : app::kRequestControls)
          if (W(id)->isEnabled()) enabledMeanwhile.push_back(id);
        ClickTab(0);
        tabBack = tabs->currentIndex();
        journalShownAgain = journal->isVisible();
        // The journal scrolls by the wheel and by its keys.
        QWidget* viewport = journal->viewport();
        QPoint at = viewport->rect().center();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 3 * 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        afterWheel = bar->value();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::keyClick(journal, Qt::Key_Home);
        afterHome = bar->value();
        // Everything else goes nowhere.
        ClickBox(DeviceBox());
        checkedAfterClick = DeviceBox()->isChecked();
        QTest::keyClicks(W(res::IDC_PASSWORD), "99");
        passwordAfterTyping = W<QLineEdit>(res::IDC_PASSWORD)->text();
        release.set_value();
      });
  ASSERT_TRUE(looked);
  EXPECT_EQ(rowsSeen, kLines);
  EXPECT_GT(barMax, 0);
  EXPECT_EQ(barAtEnd, barMax) << "the journal follows its end while it is at the end";
  EXPECT_EQ(tabAfterClick, 1);
  EXPECT_TRUE(parametersShown);
  EXPECT_THAT(enabledMeanwhile, ::testing::IsEmpty());
  EXPECT_EQ(tabBack, 0);
  EXPECT_TRUE(journalShownAgain);
  EXPECT_LT(afterWheel, barMax);
  EXPECT_EQ(afterHome, 0);
  EXPECT_TRUE(checkedAfterClick);
  EXPECT_EQ(passwordAfterTyping, "30");
  // The handler ran to its end; a scrolled journal stays where the user put it.
  for (int id : app::kRequestControls) EXPECT_TRUE(W(id)->isEnabled()) << id;
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(DeviceBox()->isChecked());
}

TEST_F(GuiTest, TheJournalKeepsEveryLineInOrderAcrossBatchesAndAClearBetweenRuns) {
  auto* journal = W<QAbstractItemView>(res::IDC_JOURNAL);
  // The pause comes after each 500 lines: 20000 lines at 15 ms make 40 pauses, about 600 ms in
  // all, and 3000 lines at 50 ms make 6, about 300 ms. With a look every 5 ms, that leaves time to
  // see the list grow.
  struct Run {
    const char* prefix;
    int lines;
    int pauseMs;
  };
  // The first run's lines, empty during that run. The second run needs them, to tell lines not yet
  // cleared from lines out of order.
  std::vector<std::string> previous;
  for (const Run run : {Run{"первый ", 20000, 15}, Run{"второй ", 3000, 50}}) {
    std::vector<std::string> expected;
    for (int i = 0; i < run.lines; ++i) expected.push_back(run.prefix + std::to_string(i));
    std::set<int> counts;  // how many lines the window showed at each look
    bool orderBroken = false;
    RunWithScript(
        host,
        [&] {
          // Queued ahead of this run's lines. If the clear were applied late, or mixed with the
          // appends, the window would show lines of both runs or lose some of the new ones.
          dlg->JournalClear();
          for (int i = 0; i < run.lines; ++i) {
            dlg->JournalAppend(expected[static_cast<size_t>(i)]);
            // Pauses, so that the lines reach the window in several batches.
            if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(run.pauseMs));
          }
        },
        [&] {
          QAbstractItemModel* m = journal->model();
          const int n = m->rowCount();
          // Zero rows are normal before the first batch or just after the clear, and the index
          // calls below need at least one row.
          if (n == 0) return;
          // Compares only the first and last row, which is cheap enough for each tick; the full
          // comparison follows after the run. With 500 rows in the second run, row 0 must be
          // "второй 0" and row 499 "второй 499". The count test comes first, to keep the index
          // within lines.
          auto shows = [&](const std::vector<std::string>& lines, int count) {
            return count <= static_cast<int>(lines.size()) &&
                   m->index(0, 0).data().toString() == QString::fromStdString(lines[0]) &&
                   m->index(n - 1, 0).data().toString() ==
                       QString::fromStdString(lines[static_cast<size_t>(count - 1)]);
          };
          // The last run's lines whole until the clear arrives; then the beginning of this
          // run's lines, nothing of the last.
          if (!previous.empty() && n == static_cast<int>(previous.size()) && shows(previous, n))
            return;
          counts.insert(n);
          if (!shows(expected, n)) orderBroken = true;
        });
    EXPECT_FALSE(orderBroken) << run.prefix;
    // A list filled in one go at the end would give a single count here; three or more different
    // ones prove that lines arrived during the run.
    EXPECT_GE(counts.size(), 3u) << run.prefix << ": the lines did not arrive while the run went";
    QStringList shown = Rows(journal);
    ASSERT_EQ(shown.size(), run.lines) << run.prefix;
    for (int i = 0; i < run.lines; ++i)
      ASSERT_EQ(shown[i].toStdString(), expected[static_cast<size_t>(i)]) << i;
    // The list read through the dialog's own interface must agree with what the view's model
    // shows.
    EXPECT_EQ(dlg->Window().ListItems(res::IDC_JOURNAL), expected);
    previous = expected;
  }
}

TEST_F(GuiTest, AReadFromTheHandlerSeesEveryWriteBeforeIt) {
  using platform::dialogs::DialogWindow;
  struct Pair {
    const char* name;
    std::function<void(DialogWindow&, int)> write;
    std::function<bool(DialogWindow&, int)> readBack;
  };
  const Pair pairs[] = {
      {"Text",
       [](DialogWindow& w, int k) { w.SetText(res::IDC_RESULT_LINE, "№" + std::to_string(k)); },
       [](DialogWindow& w, int k) {
         return w.Text(res::IDC_RESULT_LINE) == "№" + std::to_string(k);
       }},
      {"Position", [](DialogWindow& w, int k) { w.SetPosition(res::IDC_PROGRESS, k % 101); },
       [](DialogWindow& w, int k) { return w.Position(res::IDC_PROGRESS) == k % 101; }},
      {"Enabled", [](DialogWindow& w, int k) { w.Enable(res::IDC_ABOUT, k % 2); },
       [](DialogWindow& w, int k) { return w.IsEnabled(res::IDC_ABOUT) == (k % 2 == 1); }},
      {"Checked", [](DialogWindow& w, int k) { w.SetChecked(res::IDC_PRINT_REPORT, k % 2); },
       [](DialogWindow& w, int k) { return w.IsChecked(res::IDC_PRINT_REPORT) == (k % 2 == 1); }},
      {"Visible", [](DialogWindow& w, int k) { w.Show(res::IDC_LABEL_KPK, k % 2); },
       [](DialogWindow& w, int k) { return w.IsVisible(res::IDC_LABEL_KPK) == (k % 2 == 1); }},
      {"Selected", [](DialogWindow& w, int k) { w.SetSelectedIndex(res::IDC_REPORT_TYPE, k % 8); },
       [](DialogWindow& w, int k) { return w.SelectedIndex(res::IDC_REPORT_TYPE) == k % 8; }},
      {"Journal", [](DialogWindow& w, int k) { w.ListAppend(res::IDC_JOURNAL, std::to_string(k)); },
       [](DialogWindow& w, int k) {
         auto items = w.ListItems(res::IDC_JOURNAL);
         return items.size() == static_cast<size_t>(k + 1) && items.back() == std::to_string(k);
       }},
  };
  std::vector<std::string> wrong;
  host.RunBusy(
      [&] {
        DialogWindow& w = dlg->Window();
        // Each write read back at once, then many writes of every kind and one read of each.
        for (int k = 0; k < 200; ++k)
          for (const Pair& p : pairs) {
            p.write(w, k);
            if (!p.readBack(w, k)) wrong.push_back(std::string(p.name) + " " + std::to_string(k));
          }
        dlg->JournalClear();
        for (int k = 0; k < 3000; ++k)
          for (const Pair& p : pairs) p.write(w, k);
        for (const Pair& p : pairs)
          if (!p.readBack(w, 2999)) wrong.push_back(std::string(p.name) + " after many");
        w.SetFocus(res::IDC_PASSWORD);
        if (w.FocusId() != res::IDC_PASSWORD) wrong.push_back("focus");
      },
      "");
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

TEST_F(GuiTest, SortedListsKeepTheirOrderWhenFilledInABatch) {
  // The report type list, filled again by a handler in an order of its own.
  const std::vector<std::string> entries(app::kReportTypes.rbegin(), app::kReportTypes.rend());
  std::vector<std::string> sorted;
  for (const std::string& e : entries)
    sorted.insert(sorted.begin() +
                      static_cast<std::ptrdiff_t>(platform::dialogs::SortedInsertIndex(sorted, e)),
                  e);
  std::vector<std::string> shown;
  host.RunBusy(
      [&] {
        dlg->Window().ListClear(res::IDC_REPORT_TYPE);
        for (const std::string& e : entries) dlg->Window().ListAppend(res::IDC_REPORT_TYPE, e);
        shown = dlg->Window().ListItems(res::IDC_REPORT_TYPE);
      },
      "");
  EXPECT_EQ(shown, sorted);
  EXPECT_EQ(dlg->Window().SelectedIndex(res::IDC_REPORT_TYPE), -1);

  // A sorted list box's model, given one batch: the places the platform's sorted list gives
  // each line in turn (case, "ё" after "е", equal keys in the order they came).
  std::vector<std::string> batch = {"Ёж", "еж",  "Ель",  "ель", "Я", "а",       "Б",
                                    "1",  "ЕЛЬ", "ёлка", "Z",   "z", "Ежевика", "а"};
  std::vector<std::string> reference;
  for (const std::string& line : batch)
    reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(
                                             platform::dialogs::SortedInsertIndex(reference, line)),
                     line);
  platform::dialogs::qt::ListModel model(/*sorted=*/true, nullptr);
  std::vector<std::string> copy = batch;
  model.AppendLines(copy);
  EXPECT_EQ(model.Items(), reference);
}

struct FocusCase {
  const char* name;
  int button;
};

// Found by GoogleTest through the argument's type. Without it a failing case would be printed as
// the raw bytes of the struct, pointer included.
void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class GuiFocusTest : public GuiTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(GuiFocusTest, TheFocusReturnsToTheButtonThatStartedTheRequest) {
  ClickBox(DeviceBox());
  ASSERT_TRUE(DeviceBox()->isChecked());
  QWidget* button = W(GetParam().button);
  // The focus is set directly and Space then presses the button. Qt takes the focus away from a
  // widget that gets disabled, so a request that greys its own button has to give the focus back.
  button->setFocus();
  ASSERT_EQ(window->focusWidget(), button);
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(window->focusWidget(), button);
  // A second Space goes where the first went: the device stays on.
  QTest::keyClick(window->focusWidget(), Qt::Key_Space);
  EXPECT_EQ(window->focusWidget(), button);
  EXPECT_TRUE(DeviceBox()->isChecked());
  auto puts = fake.PutsTo(dispid::DeviceOn);
  // One put, from the click at the top. Had the focus slipped to the device box, the second Space
  // would have unticked it and added a put of false.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].AsBool());
}

INSTANTIATE_TEST_SUITE_P(Requests, GuiFocusTest,
                         ::testing::Values(FocusCase{"KkmState", res::IDC_KKM_STATE},
                                           FocusCase{"EklzState", res::IDC_EKLZ_STATE},
                                           FocusCase{"Registers", res::IDC_REGISTERS},
                                           FocusCase{"BlockVersions", res::IDC_BLOCK_VERSIONS}),
                         [](const auto& p) { return std::string(p.param.name); });

// A handler that can be stopped, run the way the window runs "Снять отчет": it looks at the
// stop flag until asked to stop or released (bounded at 20 s).
class GuiStopTest : public GuiTest {
 protected:
  static constexpr const char* kQuestion = "Прервать снятие отчета?";

  // Runs the handler while script is called every 10 ms on the user-interface thread;
  // returns whether the handler saw a stop.
  bool RunStoppable(const std::function<void()>& script) {
    // Written by the worker and read here after the run; it tells a run ended by a stop from one
    // ended by released or by the time limit.
    std::atomic<bool> sawStop{false};
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, script);
    timer.start();
    host.RunBusy(
        [&] {
          // Tells the script that the handler is really running. Input sent before that would meet
          // a window that is not busy and close it instead of raising the question.
          inWork = true;
          // 4000 turns of 5 ms are the 20 s limit. The sleep keeps the loop from using a whole
          // core, and a stop is noticed within about one turn.
          for (int i = 0; i < 4000 && !released; ++i) {
            if (host.StopRequested()) {
              sawStop = true;
              break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          inWork = false;
        },
        kQuestion);
    timer.stop();
    return sawStop;
  }
  void Escape() { QTest::keyClick(W(res::IDC_PASSWORD), Qt::Key_Escape); }
  // Closes the native window, the way a window manager's close button does, rather than calling
  // close on the dialog widget.
  void CloseBox() { window->windowHandle()->close(); }

  std::atomic<bool> inWork{false};
  // Lets the script end the run without a stop. It stays set after the run, so a test that starts
  // a second one must clear it first.
  std::atomic<bool> released{false};
};

TEST_F(GuiStopTest, EscapeAndTheCloseBoxAskOnceAndOnlyYesStops) {
  // The script is a small state machine advanced by timer ticks: 0 asks to close, 1 inspects the
  // question and answers No, 2 waits and closes again, 3 answers Yes, 4 is done. Each tick does at
  // most one step, since a question appears only after control is back in the event loop.
  int step = 0, ticks = 0;
  int shownAtOnce = 0;
  bool askedAgain = false;
  QString text, yes, no;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Each starts at the opposite of what is expected, so a step that was skipped fails the checks
  // below.
  bool stoppedByNo = true, busyAfterNo = false, endedMeanwhile = true;
  bool stopped = RunStoppable([&] {
    if (++ticks > 1500) {  // 15 s: give the handler back rather than hang
      released = true;
      return;
    }
    QMessageBox* box = ShownMessageBox();
    switch (step) {
      case 0:  // three ways of closing at once: one question
        if (!inWork) return;
        Escape();
        Escape();
        CloseBox();
        step = 1;
        return;
      case 1: {
        if (!box) return;
        // Counts the visible boxes instead of stopping at the first, as three requests to close
        // might have opened three.
        for (QWidget* t : QApplication::topLevelWidgets())
          if (qobject_cast<QMessageBox*>(t) && t->isVisible()) ++shownAtOnce;
        text = box->text();
        icon = box->icon();
        yes = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->text() : "";
        no = box->button(QMessageBox::No) ? box->button(QMessageBox::No)->text() : "";
        QTest::keyClick(box, Qt::Key_Escape);  // the box's own Escape is No
        // Read right after the No: the flag must not be set, the run must still be going and the
        // dialog must not have ended.
        stoppedByNo = host.StopRequested();
        busyAfterNo = host.Busy() && inWork;
        endedMeanwhile = dlg->IsEnded();
        step = 2;
        // Restarts the count, so that step 2 measures its wait from the answer. It also gives the
        // remaining steps their full 15 s.
        ticks = 0;
        return;
      }
      case 2:  // the handler goes on, no question is left over; the close box asks again
        if (box) askedAgain = true;
        // Stays for at least five ticks, about 50 ms, so a left-over question from the three
        // earlier requests has time to appear before a new one is asked for.
        if (box || ticks < 5) return;
        CloseBox();
        step = 3;
        return;
      case 3:
        if (!box) return;
        box->button(QMessageBox::Yes)->click();
        step = 4;
        return;
    }
  });
  ASSERT_EQ(step, 4);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(shownAtOnce, 1);
  EXPECT_FALSE(askedAgain);
  EXPECT_EQ(text, QString::fromUtf8(kQuestion));
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_EQ(yes, QString::fromUtf8("Да"));
  EXPECT_EQ(no, QString::fromUtf8("Нет"));
  EXPECT_FALSE(stoppedByNo);
  EXPECT_TRUE(busyAfterNo);
  // The window stays: the run stops, the window is not closed.
  EXPECT_FALSE(endedMeanwhile);
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(host.StopRequested());  // until the next run
  EXPECT_EQ(ShownMessageBox(), nullptr);
}

TEST_F(GuiStopTest, AQuestionOpenWhenTheRunEndsIsClosedAndTheNextRunIsNotStopped) {
  QPointer<QMessageBox> left;
  int ticks = 0;
  bool stopped = RunStoppable([&] {
    if (++ticks > 1500) released = true;
    if (!inWork || released) return;
    if (!left) {
      if (QMessageBox* box = ShownMessageBox())
        left = box;
      else
        Escape();
      return;
    }
    released = true;  // the run ends with the question unanswered
  });
  ASSERT_LT(ticks, 1500) << "the question never came";
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(left.isNull()) << "the question outlived its run";
  EXPECT_EQ(ShownMessageBox(), nullptr);

  // The next run starts unstopped and is stopped only by its own question.
  released = false;
  bool stoppedAtStart = true;
  int step = 0;
  ticks = 0;
  stopped = RunStoppable([&] {
    if (++ticks > 1500) released = true;
    if (!inWork || released) return;
    if (step == 0) {
      stoppedAtStart = host.StopRequested();
      Escape();
      step = 1;
    } else if (QMessageBox* box = ShownMessageBox(); box && step == 1) {
      box->button(QMessageBox::Yes)->click();
      step = 2;
    }
  });
  EXPECT_FALSE(stoppedAtStart);
  EXPECT_EQ(step, 2);
  EXPECT_TRUE(stopped);
}

TEST_F(GuiTest, DialogsAHandlerOpensTakeInputWhileTheWindowDoesNot) {
  int choice = 0;
  QString question;
  // The driver calls this while the window handles the click on the device box, so both dialogs
  // open from inside a running handler, one after the other.
  fake.OnMethod(dispid::RefreshStatus, [&](FakeDriver&) {
    choice = dlg->AskFileExists();
    dlg->DialogHost().MessageBox("Продолжить?", platform::dialogs::MessageButtons::YesNo,
                                 platform::dialogs::MessageIcon::Question);
    return Result(0);
  });
  // WhileModal acts on one dialog only and two are expected here, so this test brings its own
  // timer and counts what it answers.
  int opened = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || !m->isVisible()) return;
    // Must be tested before QDialog: a message box is a QDialog too and would be searched for an
    // Append button it does not have. The main window is a QDialog as well, which is why the other
    // branch excludes it.
    if (auto* box = qobject_cast<QMessageBox*>(m)) {
      question = box->text();
      box->button(QMessageBox::Yes)->click();
      ++opened;
    } else if (auto* d = qobject_cast<QDialog*>(m); d && d != window) {
      QTest::mouseClick(QtHost::Widget(d, res::IDC_APPEND), Qt::LeftButton);
      ++opened;
    }
  });
  timer.start();
  ClickBox(DeviceBox());
  timer.stop();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(question, QString::fromUtf8("Продолжить?"));
  EXPECT_TRUE(DeviceBox()->isChecked());
}

TEST_F(GuiTest, SaveAsAddsTheDefaultExtensionOffersTheFilterAndNeverAsksToOverwrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile existing(dir.filePath("old.txt"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  platform::dialogs::SaveAsRequest request{"17122005_114045.txt", "txt",
                                           "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*||"};
  struct Case {
    QString typed;
    QString expected;
  };
  const Case cases[] = {{dir.filePath("report"), dir.filePath("report.txt")},
                        {dir.filePath("old.txt"), dir.filePath("old.txt")}};
  for (const Case& c : cases) {
    QStringList filters;
    QString offered;
    int modals = 0;
    bool answering = false;
    std::optional<std::string> chosen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QFileDialog* fd = nullptr;
      QMessageBox* box = nullptr;
      for (QWidget* t : QApplication::topLevelWidgets()) {
        if (!t->isVisible()) continue;
        if (auto* b = qobject_cast<QMessageBox*>(t)) box = b;
        if (auto* f = qobject_cast<QFileDialog*>(t)) fd = f;
      }
      if (box) {  // a question on top of the file dialog: counted, answered No
        ++modals;
        box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
        return;
      }
      if (!fd || answering) return;
      if (++modals > 3) {  // asked again and again: give up rather than hang
        fd->reject();
        return;
      }
      filters = fd->nameFilters();
      auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      offered = name->text();
      // The ticks go on meanwhile and answer what the Return brings up.
      answering = true;
      AnswerSaveAs(fd, c.typed, /*byKeys=*/true);
      answering = false;
    });
    timer.start();
    chosen = host.SaveAs(request);
    timer.stop();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QString::fromStdString(*chosen), c.expected);
    EXPECT_EQ(offered, "17122005_114045.txt");
    EXPECT_EQ(filters, QStringList({QString::fromUtf8("Текстовые файлы (*.txt)"),
                                    QString::fromUtf8("Все файлы (*)")}));
    EXPECT_EQ(modals, 1) << "asked more than the file dialog";
  }
}

TEST_F(GuiTest, MessageBoxesHaveTheirButtonsAndIconAndGiveTheAnswerClicked) {
  using platform::dialogs::MessageAnswer;
  using platform::dialogs::MessageButtons;
  using platform::dialogs::MessageIcon;
  // What is asked for, which button is clicked, and what must come of it: the Qt buttons and icon
  // on show and the answer returned.
  struct Case {
    MessageButtons buttons;
    MessageIcon icon;
    QMessageBox::StandardButton click;
    QMessageBox::StandardButtons shown;
    QMessageBox::Icon qtIcon;
    MessageAnswer answer;
  };
  const Case cases[] = {
      {MessageButtons::Ok, MessageIcon::Stop, QMessageBox::Ok, QMessageBox::Ok,
       QMessageBox::Critical, MessageAnswer::Ok},
      {MessageButtons::YesNo, MessageIcon::Question, QMessageBox::Yes,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, MessageAnswer::Yes},
      {MessageButtons::YesNo, MessageIcon::Question, QMessageBox::No,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, MessageAnswer::No},
  };
  for (const Case& c : cases) {
    QMessageBox::StandardButtons shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text, yesText, noText;
    MessageAnswer answer = MessageAnswer::Ok;
    bool opened = WhileModal([&] { answer = host.MessageBox("Продолжить?", c.buttons, c.icon); },
                             [&](QWidget* m) {
                               auto* box = qobject_cast<QMessageBox*>(m);
                               ASSERT_NE(box, nullptr);
                               // Everything is read before the click, as the box closes with it.
                               shown = box->standardButtons();
                               icon = box->icon();
                               text = box->text();
                               if (box->button(QMessageBox::Yes)) {
                                 yesText = box->button(QMessageBox::Yes)->text();
                                 noText = box->button(QMessageBox::No)->text();
                               }
                               box->button(c.click)->click();
                             });
    ASSERT_TRUE(opened);
    EXPECT_EQ(shown, c.shown);
    if (c.buttons == MessageButtons::YesNo) {
      // In Russian, as every text of the program is; Qt's own would be English.
      EXPECT_EQ(yesText, QString::fromUtf8("Да"));
      EXPECT_EQ(noText, QString::fromUtf8("Нет"));
    }
    EXPECT_EQ(icon, c.qtIcon);
    EXPECT_EQ(text, QString::fromUtf8("Продолжить?"));
    EXPECT_EQ(answer, c.answer);
  }
}

// Set by main: Qt's Russian translation as the window program loads it (empty: not installed).
QString gTranslation;

TEST_F(GuiTest, TheStandardDialogsSpeakRussian) {
  if (gTranslation.isEmpty()) GTEST_SKIP() << "Qt's Russian translation is not installed";
  QStringList saveAsButtons;
  bool sawDialog = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* t : QApplication::topLevelWidgets()) {
      auto* fd = qobject_cast<QFileDialog*>(t);
      if (!fd || !fd->isVisible() || sawDialog) continue;
      sawDialog = true;
      for (auto* box : fd->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons()) saveAsButtons << b->text().remove('&');
      fd->reject();
    }
  });
  timer.start();
  host.SaveAs({"отчет.txt", "txt", "Текстовые файлы (*.txt)|*.txt||"});
  timer.stop();
  ASSERT_TRUE(sawDialog);
  EXPECT_TRUE(saveAsButtons.contains(QString::fromUtf8("Сохранить")))
      << saveAsButtons.join('|').toStdString();
  EXPECT_TRUE(saveAsButtons.contains(QString::fromUtf8("Отмена")))
      << saveAsButtons.join('|').toStdString();
  // A box with Qt's own standard buttons, as a dialog of the driver or of Qt would show.
  QMessageBox box(QMessageBox::Question, "Zorvel", "?",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString::fromUtf8("Да"));
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Нет"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QString::fromUtf8("Отмена"));
}

// The keyboard alone: Tab reaches the page tabs, and the page keys switch pages from anywhere
// in the window, a drop-down list's own keys included.
TEST_F(GuiTest, TheKeyboardReachesThePageTabsAndThePageKeysSwitchPages) {
  auto* tabs = W<QTabWidget>(res::IDC_PAGE_TABS);
  QWidget* bar = tabs->tabBar();
  ASSERT_EQ(window->focusWidget(), W(res::IDC_PASSWORD));
  // Tab goes through the enabled controls to the tab bar, before the status lines.
  std::vector<int> stops;
  for (int i = 0; i < 40 && window->focusWidget() != bar; ++i) {
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    stops.push_back(window->focusWidget()->property("zvControlId").toInt());
  }
  ASSERT_EQ(window->focusWidget(), bar) << "Tab never reached the page tabs";
  EXPECT_THAT(stops,
              ElementsAre(res::IDC_DEVICE_ON, res::IDC_SETTINGS, res::IDC_ABOUT, res::IDC_EXIT, 0));
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_TRUE(W(res::IDC_SHIFT_FROM)->isVisible());
  // The next Tab goes into the page shown.
  QTest::keyClick(bar, Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), W(res::IDC_DATE_FROM_DAY));

  struct Case {
    const char* name;
    int focus;  // where the key is pressed
    int from;   // the page before
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int to;
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const Case cases[] = {
      {"Ctrl+Tab in the password", res::IDC_PASSWORD, 0, Qt::Key_Tab, ctrl, 1},
      {"Ctrl+Tab wraps round", res::IDC_SHIFT_FROM, 1, Qt::Key_Tab, ctrl, 0},
      {"Ctrl+PgDn on a button", res::IDC_EXIT, 0, Qt::Key_PageDown, ctrl, 1},
      {"Ctrl+PgDn in the report list", res::IDC_REPORT_TYPE, 1, Qt::Key_PageDown, ctrl, 0},
      {"Ctrl+Shift+Tab", res::IDC_KPK_NUMBER, 1, Qt::Key_Backtab, ctrlShift, 0},
      {"Ctrl+PgUp", res::IDC_PASSWORD, 0, Qt::Key_PageUp, ctrl, 1},
      {"Ctrl+PgUp in the report list", res::IDC_REPORT_TYPE, 1, Qt::Key_PageUp, ctrl, 0},
  };
  auto* list = W<QComboBox>(res::IDC_REPORT_TYPE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tabs->setCurrentIndex(c.from);
    W(c.focus)->setFocus();
    ASSERT_EQ(window->focusWidget(), W(c.focus));
    QTest::keyClick(W(c.focus), c.key, c.modifiers);
    EXPECT_EQ(tabs->currentIndex(), c.to);
    EXPECT_EQ(W(res::IDC_JOURNAL)->isVisible(), c.to == 0);
    EXPECT_EQ(W(res::IDC_KPK_NUMBER)->isVisible(), c.to == 1);
    // The focus is never left on a control the page hid.
    EXPECT_TRUE(window->focusWidget() && window->focusWidget()->isVisible());
    EXPECT_EQ(list->currentIndex(), -1) << "the list took the key for itself";
  }
  // A plain Tab still moves the focus, not the page.
  tabs->setCurrentIndex(0);
  W(res::IDC_PASSWORD)->setFocus();
  QTest::keyClick(W(res::IDC_PASSWORD), Qt::Key_Tab);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(window->focusWidget(), DeviceBox());
}

// What a widget shows on hover at `at` (its own coordinates); empty when nothing is shown.
QString HoverText(QWidget* w, QPoint at) {
  // A tooltip goes a moment after it is told to: the last one is gone before the next hover.
  QToolTip::hideText();
  for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) QTest::qWait(10);
  if (QToolTip::isVisible()) return "(a tooltip that never went)";
  QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(GuiTest, AStatusLineLongerThanItsFieldShowsItsWholeTextOnHover) {
  const std::string cause =
      "Отчет снят не полностью: (-1) Нет связи с ККМ: ответ не пришел за 5 с; проверьте кабель, "
      "питание ККМ и скорость порта (115200)";
  struct Case {
    int id;
    std::string* field;
  };
  for (const Case& c : {Case{res::IDC_RESULT_LINE, &dlg->Fields().ResultLine},
                        Case{res::IDC_PARAM_LINE, &dlg->Fields().ParamLine}}) {
    SCOPED_TRACE(c.id);
    auto* line = W<QLineEdit>(c.id);
    *c.field = cause;
    dlg->UpdateData(false);
    EXPECT_EQ(line->text(), QString::fromStdString(cause));
    EXPECT_EQ(HoverText(line, QPoint(10, line->height() / 2)), QString::fromStdString(cause));
    // One that fits shows nothing more.
    *c.field = "(0) Ошибок нет";
    dlg->UpdateData(false);
    EXPECT_EQ(HoverText(line, QPoint(10, line->height() / 2)), QString());
  }
}

TEST_F(GuiTest, JournalLinesAreSelectedAndCopiedAndALongOneShowsWholeOnHover) {
  const std::string longLine = "Документ снят не полностью: " + std::string(200, 'x') + " конец";
  for (const std::string& line :
       {std::string("первая"), std::string("вторая"), longLine, std::string("четвертая")})
    dlg->JournalAppend(line);
  auto* journal = W<QAbstractItemView>(res::IDC_JOURNAL);
  QWidget* viewport = journal->viewport();
  auto row = [&](int r) { return journal->visualRect(journal->model()->index(r, 0)).center(); };
  auto copied = [&] {
    QApplication::clipboard()->clear();
    QTest::keyClick(journal, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text();
  };
  QTest::mouseClick(viewport, Qt::LeftButton, {}, row(0));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, row(1));
  EXPECT_EQ(copied(), QString::fromUtf8("первая\nвторая"));
  // Lines apart, in the journal's order whatever the order they were picked in.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, row(3));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, row(0));
  EXPECT_EQ(copied(), QString::fromUtf8("первая\nчетвертая"));
  QTest::keyClick(journal, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(copied(), QString::fromStdString("первая\nвторая\n" + longLine + "\nчетвертая"));
  // The program still sees a list without a selection.
  EXPECT_EQ(dlg->Window().SelectedIndex(res::IDC_JOURNAL), -1);

  EXPECT_EQ(HoverText(viewport, row(2)), QString::fromStdString(longLine));
  EXPECT_EQ(HoverText(viewport, row(1)), QString());
}

// The relative luminance of a colour, and the contrast of two, as accessibility guides count.
double Luminance(QColor c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(QColor a, QColor b) {
  double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ArtworkTest, TheAboutTitleAndStripeKeepTheirContrastInLightAndDarkPalettes) {
  const QPalette saved = QApplication::palette();
  for (QColor window :
       {QColor(0xef, 0xef, 0xef), QColor(0x2b, 0x2b, 0x2b), QColor(0x45, 0x3a, 0x5a)}) {
    QPalette palette = saved;
    palette.setColor(QPalette::Window, window);
    QApplication::setPalette(palette);
    for (int id : {res::IDB_TITLE, res::IDB_STRIPE}) {
      const QImage image = app::window::DrawResource(id, QSize(113, 15)).toImage();
      // The ink is the pixel that stands out most from the dialog's own colour.
      double best = 1;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          best = std::max(best, Contrast(image.pixelColor(x, y), window));
      EXPECT_GE(best, 4.5) << window.name().toStdString() << " " << id;
      EXPECT_EQ(image.pixelColor(image.width() - 1, 0), window)
          << "the bitmap is on the dialog's colour";
    }
  }
  QApplication::setPalette(saved);
}

}  // namespace
}  // namespace guitest

int main(int argc, char** argv) {
  // Has to be done before QApplication is built, which is when Qt picks its platform plugin. A
  // value set by the caller is kept, so the tests can be watched on a real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zorvel");
  // Needs the application object and must come before any dialog creates its buttons. An empty
  // result makes the test of the standard dialogs skip itself.
  guitest::gTranslation = platform::dialogs::qt::InstallRussianTranslations();  // as zorvel does
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
