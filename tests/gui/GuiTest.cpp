// The real Qt window, offscreen, driven by pressing and typing.
#include <gmock/gmock.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/Resource.h"
#include "app/Templates.h"
#include "app/ZorvelDlg.h"
#include "app/window/Artwork.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "platform/dialogs/qt/QtHost.h"
#include "tests/support/FakeDriver.h"

namespace guitest {
namespace {

using ::testing::ElementsAre;
using platform::dialogs::qt::QtHost;
using testsupport::FakeDriver;
using testsupport::Result;
namespace res = app::res;
namespace dispid = driver::dispid;

constexpr int kRequestButtons[] = {res::IDC_KKM_STATE,   res::IDC_BLOCK_VERSIONS,
                                   res::IDC_REGISTERS,   res::IDC_EKLZ_STATE,
                                   res::IDC_TAKE_REPORT, res::IDC_RANGE_QUERY};
constexpr int kAlwaysThere[] = {res::IDC_SETTINGS, res::IDC_ABOUT, res::IDC_EXIT};

// Runs act on the first modal dialog that opens while trigger runs; false if none opened.
bool WhileModal(const std::function<void()>& trigger, const std::function<void(QWidget*)>& act) {
  QWidget* before = QApplication::activeModalWidget();
  bool acted = false;
  int polls = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (acted || ++polls > 1000) return;
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m == before || !m->isVisible()) return;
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
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) return box;
  return nullptr;
}

void ClickBox(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

class GuiTest : public ::testing::Test {
 protected:
  GuiTest() : host(&app::window::DrawResource) {
    driver.Attach(fake.Ref());
    dlg = std::make_unique<app::CZorvelDlg>(driver, "30");
    window = host.Open(*dlg);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  ~GuiTest() override {
    host.Close(*dlg);
    dlg.reset();
  }

  template <typename T = QWidget>
  T* W(int id) {
    auto* w = qobject_cast<T*>(QtHost::Widget(window, id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  QCheckBox* DeviceBox() { return W<QCheckBox>(res::IDC_DEVICE_ON); }
  void ClickTab(int index) {
    QTabBar* bar = W<QTabWidget>(res::IDC_PAGE_TABS)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }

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
  for (int id : app::kParameterPage) EXPECT_FALSE(W(id)->isVisible()) << id;
  auto* tabs = W<QTabWidget>(res::IDC_PAGE_TABS);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("Журнал"));
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("Параметры"));
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(W<QLineEdit>(res::IDC_RESULT_LINE)->text(), QString::fromUtf8("(0) Ошибок нет"));
  EXPECT_TRUE(W<QLineEdit>(res::IDC_RESULT_LINE)->isReadOnly());
  EXPECT_EQ(W<QProgressBar>(res::IDC_PROGRESS)->value(), 0);
  EXPECT_FALSE(window->windowIcon().isNull());
  // The driver's first call names the real window as the owner of its dialogs.
  ASSERT_FALSE(fake.Log().empty());
  EXPECT_EQ(fake.Log()[0].dispid, dispid::OwnerWindow);
  EXPECT_EQ(fake.Log()[0].value.AsI4(), static_cast<int32_t>(window->winId()));
  EXPECT_NE(fake.Log()[0].value.AsI4(), 0);
}

TEST_F(GuiTest, TheParametersTabShowsTheNineteenControlsWithTheirDefaults) {
  ClickTab(1);
  EXPECT_FALSE(W(res::IDC_JOURNAL)->isVisible());
  for (int id : app::kParameterPage) EXPECT_TRUE(W(id)->isVisible()) << id;
  EXPECT_FALSE(W(res::IDC_RANGE_QUERY)->isEnabled());
  const std::pair<int, const char*> numbers[] = {
      {res::IDC_DATE_FROM_DAY, "1"}, {res::IDC_DATE_FROM_MONTH, "1"},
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
  QTest::keyClick(password, Qt::Key_Return);
  QTest::keyClick(password, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(GuiTest, ThePasswordTakesDigitsOnlyAndAtMostEight) {
  auto* password = W<QLineEdit>(res::IDC_PASSWORD);
  password->selectAll();
  QTest::keyClick(password, Qt::Key_Backspace);
  QTest::keyClicks(password, "1a2b3-45678901");
  EXPECT_EQ(password->text(), "12345678");
  ASSERT_TRUE(dlg->UpdateData(true));
  EXPECT_EQ(dlg->Fields().PasswordText, "12345678");
}

TEST_F(GuiTest, AnEmptyNumberFieldGivesTheIntegerMessageTheFocusAndTheOldValue) {
  ClickTab(1);
  auto* shift = W<QLineEdit>(res::IDC_SHIFT_FROM);
  shift->selectAll();
  QTest::keyClick(shift, Qt::Key_Backspace);
  ASSERT_EQ(shift->text(), "");
  QString shown;
  bool sawBox = WhileModal([&] { ClickBox(DeviceBox()); },
                           [&](QWidget* m) {
                             auto* box = qobject_cast<QMessageBox*>(m);
                             ASSERT_NE(box, nullptr);
                             shown = box->text();
                             box->button(QMessageBox::Ok)->click();
                           });
  ASSERT_TRUE(sawBox);
  EXPECT_EQ(shown, "Please enter an integer.");
  EXPECT_EQ(window->focusWidget(), shift);
  EXPECT_EQ(dlg->Fields().ShiftFrom, 1);
  // The switch-on went on with the old value.
  EXPECT_TRUE(DeviceBox()->isChecked());
}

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
  fake.OnPut(dispid::DeviceOn, [&](FakeDriver&, const platform::automation::Variant&) {
    return c.deviceOn;
  });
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
        SwitchCase{"OnRefused", false, Result(-1, "Нет связи"), {}, false, false,
                   "(-1) Нет связи"},
        SwitchCase{"HalfOn", false, {}, Result(-12, "Нет бумаги"), false, false,
                   "(-12) Нет бумаги"},
        SwitchCase{"Off", true, {}, {}, false, false, "(0) Ошибок нет"},
        SwitchCase{"OffRefused", true, Result(-3, "Устройство занято"), {}, true, true,
                   "(-3) Устройство занято"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, AboutShowsTheTwoVersionLinesSorted) {
  fake.SetText(dispid::DriverVersion, "8.0");
  QStringList lines;
  bool opened = WhileModal([&] { QTest::mouseClick(W(res::IDC_ABOUT), Qt::LeftButton); },
                           [&](QWidget* m) {
                             auto* d = qobject_cast<QDialog*>(m);
                             ASSERT_NE(d, nullptr);
                             EXPECT_EQ(d->windowTitle(), QString::fromUtf8("О программе"));
                             auto* list = qobject_cast<QListWidget*>(
                                 QtHost::Widget(d, res::IDC_VERSIONS));
                             ASSERT_NE(list, nullptr);
                             for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
                             QTest::mouseClick(QtHost::Widget(d, platform::dialogs::kIdOk),
                                               Qt::LeftButton);
                           });
  ASSERT_TRUE(opened);
  EXPECT_EQ(lines, QStringList({QString::fromUtf8("Версия драйвера:      8.0"),
                                QString::fromUtf8("Версия теста ЭКЛЗ:  1.0.1.62")}));
  EXPECT_TRUE(window->isVisible());
}

struct ExistsCase {
  const char* name;
  std::function<void(QDialog*)> user;
  int choice;
};

class GuiFileExistsTest : public GuiTest, public ::testing::WithParamInterface<ExistsCase> {};

QWidget* Focused(QDialog* d) { return d->focusWidget(); }

TEST_P(GuiFileExistsTest, EveryWayOutSetsChoice) {
  int choice = 0;
  QWidget* focusAtOpen = nullptr;
  QWidget* cancel = nullptr;
  bool opened = WhileModal([&] { choice = dlg->AskFileExists(); },
                           [&](QWidget* m) {
                             auto* d = qobject_cast<QDialog*>(m);
                             ASSERT_NE(d, nullptr);
                             focusAtOpen = Focused(d);
                             cancel = QtHost::Widget(d, platform::dialogs::kIdCancel);
                             GetParam().user(d);
                           });
  ASSERT_TRUE(opened);
  EXPECT_EQ(choice, GetParam().choice);
  EXPECT_EQ(focusAtOpen, cancel);
  EXPECT_TRUE(window->isVisible());
}

void Press(QDialog* d, int id) { QTest::mouseClick(QtHost::Widget(d, id), Qt::LeftButton); }
void Key(QDialog* d, Qt::Key key) {
  QWidget* target = d->focusWidget() ? d->focusWidget() : d;
  QTest::keyClick(target, key);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GuiFileExistsTest,
    ::testing::Values(
        ExistsCase{"Append", [](QDialog* d) { Press(d, res::IDC_APPEND); }, 1},
        ExistsCase{"Overwrite", [](QDialog* d) { Press(d, res::IDC_OVERWRITE); }, 2},
        ExistsCase{"Cancel", [](QDialog* d) { Press(d, platform::dialogs::kIdCancel); }, 3},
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
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiTest, EscapeClosesTheWindowAndClosingSwitchesTheDeviceOff) {
  QTest::keyClick(W(res::IDC_PASSWORD), Qt::Key_Escape);
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_EQ(dlg->ModalResult(), platform::dialogs::kIdCancel);
  EXPECT_FALSE(window->isVisible());
  host.Close(*dlg);
  auto puts = fake.PutsTo(dispid::DeviceOn);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(puts[0].AsBool());
}

TEST_F(GuiTest, TheCloseBoxAndExitEndTheWindowToo) {
  window->close();
  EXPECT_TRUE(dlg->IsEnded());
}

TEST_F(GuiTest, WhileAHandlerRunsTheWindowPaintsButTakesNoInput) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inHandler{false};
  fake.OnMethod(dispid::RefreshStatus, [&](FakeDriver&) {
    dlg->JournalAppend("идёт опрос");
    dlg->SetProgress(40);
    inHandler = true;
    released.wait_for(std::chrono::seconds(20));
    return Result(0);
  });
  auto* journal = W<QListWidget>(res::IDC_JOURNAL);
  auto* tabs = W<QTabWidget>(res::IDC_PAGE_TABS);
  bool looked = false;
  int journalRows = -1, progress = -1, tabAfter = -1;
  bool endedMeanwhile = true, visibleMeanwhile = false, boxMeanwhile = true;
  bool askedMeanwhile = true;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (looked || !inHandler) return;
    looked = true;
    // The user-interface thread runs: what the handler wrote is there to be painted.
    journalRows = journal->count();
    progress = W<QProgressBar>(res::IDC_PROGRESS)->value();
    // And what the user does goes nowhere.
    ClickTab(1);
    QTest::keyClick(W(res::IDC_PASSWORD), Qt::Key_Escape);
    window->close();
    window->windowHandle()->close();
    // A handler without a stop question cannot be stopped: nothing is asked.
    askedMeanwhile = ShownMessageBox() != nullptr;
    ClickBox(DeviceBox());
    tabAfter = tabs->currentIndex();
    endedMeanwhile = dlg->IsEnded();
    visibleMeanwhile = window->isVisible();
    boxMeanwhile = DeviceBox()->isChecked();
    release.set_value();
  });
  timer.start();
  ClickBox(DeviceBox());
  timer.stop();
  ASSERT_TRUE(looked);
  EXPECT_EQ(journalRows, 1);
  EXPECT_EQ(progress, 40);
  EXPECT_EQ(tabAfter, 0);
  EXPECT_FALSE(endedMeanwhile);
  EXPECT_TRUE(visibleMeanwhile);
  EXPECT_FALSE(boxMeanwhile);  // unticked while switching on, and the click was dropped
  EXPECT_FALSE(askedMeanwhile);
  // The handler ran once, to its end; the window takes input again.
  EXPECT_EQ(fake.CallsTo(dispid::RefreshStatus).size(), 1u);
  EXPECT_TRUE(DeviceBox()->isChecked());
  ClickTab(1);
  EXPECT_EQ(tabs->currentIndex(), 1);
}

// A handler that can be stopped, run the way the window runs "Снять отчет": it looks at the
// stop flag until asked to stop or released (bounded at 20 s).
class GuiStopTest : public GuiTest {
 protected:
  static constexpr const char* kQuestion = "Прервать снятие отчета?";

  // Runs the handler while script is called every 10 ms on the user-interface thread;
  // returns whether the handler saw a stop.
  bool RunStoppable(const std::function<void()>& script) {
    std::atomic<bool> sawStop{false};
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, script);
    timer.start();
    host.RunBusy(
        [&] {
          inWork = true;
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
  void CloseBox() { window->windowHandle()->close(); }

  std::atomic<bool> inWork{false};
  std::atomic<bool> released{false};
};

TEST_F(GuiStopTest, EscapeAndTheCloseBoxAskOnceAndOnlyYesStops) {
  int step = 0, ticks = 0;
  int shownAtOnce = 0;
  bool askedAgain = false;
  QString text, yes, no;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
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
        for (QWidget* t : QApplication::topLevelWidgets())
          if (qobject_cast<QMessageBox*>(t) && t->isVisible()) ++shownAtOnce;
        text = box->text();
        icon = box->icon();
        yes = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->text() : "";
        no = box->button(QMessageBox::No) ? box->button(QMessageBox::No)->text() : "";
        QTest::keyClick(box, Qt::Key_Escape);  // the box's own Escape is No
        stoppedByNo = host.StopRequested();
        busyAfterNo = host.Busy() && inWork;
        endedMeanwhile = dlg->IsEnded();
        step = 2;
        ticks = 0;
        return;
      }
      case 2:  // the handler goes on, no question is left over; the close box asks again
        if (box) askedAgain = true;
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
      if (QMessageBox* box = ShownMessageBox()) left = box;
      else Escape();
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
  fake.OnMethod(dispid::RefreshStatus, [&](FakeDriver&) {
    choice = dlg->AskFileExists();
    dlg->DialogHost().MessageBox("Продолжить?", platform::dialogs::MessageButtons::YesNo,
                                 platform::dialogs::MessageIcon::Question);
    return Result(0);
  });
  int opened = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || !m->isVisible()) return;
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
                                           "Text file (*.txt)|*.txt|All Files (*.*)|*.*||"};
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
      if (!fd) return;
      if (++modals > 3) {  // asked again and again: give up rather than hang
        fd->reject();
        return;
      }
      filters = fd->nameFilters();
      auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      offered = name->text();
      name->setText(c.typed);
      // Pressed after this tick returns, so that the timer can answer what it brings up.
      QMetaObject::invokeMethod(
          name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
    });
    timer.start();
    chosen = host.SaveAs(request);
    timer.stop();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QString::fromStdString(*chosen), c.expected);
    EXPECT_EQ(offered, "17122005_114045.txt");
    EXPECT_EQ(filters, QStringList({"Text file (*.txt)", "All Files (*)"}));
    EXPECT_EQ(modals, 1) << "asked more than the file dialog";
  }
}

TEST_F(GuiTest, MessageBoxesHaveTheirButtonsAndIconAndGiveTheAnswerClicked) {
  using platform::dialogs::MessageAnswer;
  using platform::dialogs::MessageButtons;
  using platform::dialogs::MessageIcon;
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

}  // namespace
}  // namespace guitest

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zorvel");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
