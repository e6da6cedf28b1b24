// SPDX-License-Identifier: MIT
// A long report taken from the real window, offscreen, through the real driver component on the
// emulated register (slowed down byte by byte, as a serial line is), and the user's ways of
// stopping it while it runs.
#include <gmock/gmock.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

#include "app/Resource.h"
#include "app/ZorvelDlg.h"
#include "app/window/Artwork.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/dialogs/qt/QtHost.h"
#include "reports/Catalogue.h"
#include "reports/Readers.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/gui/SaveAsSupport.h"
#include "tests/workflow/ExpectedLines.h"
#include "tests/workflow/Fixture.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace guitest {
namespace {

using platform::dialogs::qt::QtHost;
using workflowtest::FileText;
using workflowtest::ReadBytes;
namespace res = app::res;

// Forty shifts of fifty receipts, 200 µs a byte: the full report by shifts takes some seconds,
// time enough to ask and answer while it runs, and a stop lands long before its end.
const char kScenario[] = R"({
  "device": {"password": "30",
             "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
  "journal": {"seed": 5, "shifts": 40, "receipts_per_shift": [40, 60]},
  "faults": {"byte_delay_us": 200}
})";
constexpr int kShiftFrom = 121, kShiftTo = 160;
const char kStoppedMark[] = "Отчет снят не полностью: снятие отчета прервано";
// What every mark of a short ending says.
const char kCut[] = "не полностью";

enum class Gesture { Escape, CloseBox, None };

struct StopCase {
  const char* name;
  Gesture gesture;
  QMessageBox::StandardButton answer;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

QMessageBox* ShownMessageBox() {
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible()) return box;
  return nullptr;
}

// What the user saw of the stop question.
struct Asked {
  bool answered = false;
  bool busyAtAnswer = false;  // the run was still on when the answer was given
  int journalAtAnswer = -1;
  QString question, yes, no;
};

std::vector<std::string> JournalOf(QAbstractItemView* journal) {
  std::vector<std::string> lines;
  QAbstractItemModel* m = journal->model();
  for (int i = 0; i < m->rowCount(); ++i)
    lines.push_back(m->index(i, 0).data().toString().toStdString());
  return lines;
}

class StopRunTest : public ::testing::Test {
 protected:
  StopRunTest() : host(&app::window::DrawResource) {
    reports::ReportFile() = reports::ReportFileValues{};
  }

  // The window on the register of this scenario, the device switched on (unless not).
  void Open(const char* scenarioText, bool switchOn = true) {
    fiskolantest::WriteFile(scenario, scenarioText);
    driver = std::make_unique<fiskolantest::DriverUnderTest>("emulator:" + scenario.string());
    dlg = std::make_unique<app::CZorvelDlg>(**driver, "30");
    window = host.Open(*dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    if (!switchOn) return;
    auto* device = qobject_cast<QCheckBox*>(W(res::IDC_DEVICE_ON));
    QTest::mouseClick(device, Qt::LeftButton, {}, QPoint(6, device->height() / 2));
    ASSERT_TRUE(device->isChecked());
    qobject_cast<QCheckBox*>(W(res::IDC_PRINT_REPORT))->setChecked(false);
  }
  ~StopRunTest() override {
    if (dlg) host.Close(*dlg);
  }

  QWidget* W(int id) { return QtHost::Widget(window, id); }
  QAbstractItemView* Journal() { return qobject_cast<QAbstractItemView*>(W(res::IDC_JOURNAL)); }

  // Presses "Снять отчет" and plays the user: the Save As gets the report file, the run's own
  // question gets Yes; once the journal starts with `title` and holds some lines (and
  // readyToStop says so, if given), the window is closed by `gesture` and the stop question
  // gets `answer`. watch, if given, looks at the window at every tick. Returns when the run is
  // over.
  Asked TakeAndAsk(const std::string& title, Gesture gesture, QMessageBox::StandardButton answer,
                   const std::function<bool()>& readyToStop = {},
                   const std::function<void()>& watch = {}) {
    enum Step { SaveAs, Running, Asking, Answered };
    Step step = SaveAs;
    Asked seen;
    int polls = 0;
    QAbstractItemModel* journal = Journal()->model();
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++polls > 6000) {  // 120 s: answer No to anything left so the run ends and fails
        if (QMessageBox* box = ShownMessageBox()) box->button(QMessageBox::No)->click();
        if (QFileDialog* save = ShownFileDialog()) save->reject();
        return;
      }
      if (watch && step != SaveAs) watch();
      switch (step) {
        case SaveAs:
          if (QFileDialog* save = ShownFileDialog()) {
            step = Running;
            AnswerSaveAs(save, QString::fromStdString(file.string()), /*byKeys=*/false);
          }
          return;
        case Running:
          if (QMessageBox* box = ShownMessageBox()) {  // "… Продолжить?" of the run itself
            box->button(QMessageBox::Yes)->click();
            return;
          }
          // The title and some lines after it: the reading is under way.
          if (journal->rowCount() < 5 ||
              journal->index(0, 0).data().toString().toStdString() != title)
            return;
          if (gesture == Gesture::None || (readyToStop && !readyToStop())) return;
          if (gesture == Gesture::Escape) {
            QWidget* focus = window->focusWidget();
            QTest::keyClick(focus ? focus : window, Qt::Key_Escape);
          } else {
            window->windowHandle()->close();  // the window system's close box
          }
          step = Asking;
          return;
        case Asking:
          if (QMessageBox* box = ShownMessageBox()) {
            seen.question = box->text();
            seen.yes = box->button(QMessageBox::Yes)->text();
            seen.no = box->button(QMessageBox::No)->text();
            seen.busyAtAnswer = host.Busy();
            seen.journalAtAnswer = journal->rowCount();
            seen.answered = true;
            box->button(answer)->click();
            step = Answered;
          }
          return;
        case Answered:
          return;
      }
    });
    timer.start();
    QTest::mouseClick(W(res::IDC_TAKE_REPORT), Qt::LeftButton);
    timer.stop();
    return seen;
  }

  void ExpectAskedWhileRunning(const Asked& seen) {
    ASSERT_TRUE(seen.answered) << "the run ended before the question was answered";
    EXPECT_TRUE(seen.busyAtAnswer) << "answered after the run had ended";
    EXPECT_EQ(seen.question, QString::fromUtf8("Прервать снятие отчета?"));
    EXPECT_EQ(seen.yes, QString::fromUtf8("Да"));
    EXPECT_EQ(seen.no, QString::fromUtf8("Нет"));
  }

  // Either way the window is given back, open, with nothing left on top of it.
  void ExpectWindowGivenBack() {
    EXPECT_FALSE(host.Busy());
    EXPECT_FALSE(dlg->IsEnded());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ShownMessageBox(), nullptr);
    for (int id : {res::IDC_TAKE_REPORT, res::IDC_KKM_STATE, res::IDC_EXIT})
      EXPECT_TRUE(W(id)->isEnabled()) << id;
    EXPECT_EQ(qobject_cast<QProgressBar*>(W(res::IDC_PROGRESS))->value(), 0);
  }

  QString ResultLine() { return qobject_cast<QLineEdit*>(W(res::IDC_RESULT_LINE))->text(); }
  QString ParamLine() { return qobject_cast<QLineEdit*>(W(res::IDC_PARAM_LINE))->text(); }

  testsupport::TempDir dir;
  std::filesystem::path scenario = dir.Path() / "register.json";
  std::filesystem::path file = dir.Path() / "отчет.txt";
  QtHost host;
  std::unique_ptr<fiskolantest::DriverUnderTest> driver;
  std::unique_ptr<app::CZorvelDlg> dlg;
  QDialog* window = nullptr;
};

class StopRunWays : public StopRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRunWays, TheQuestionWhileAReportRuns) {
  const StopCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(kScenario));
  // The full report by shifts over the forty shifts.
  qobject_cast<QComboBox*>(W(res::IDC_REPORT_TYPE))
      ->setCurrentIndex(reports::report_type::kFullByShifts);
  qobject_cast<QLineEdit*>(W(res::IDC_SHIFT_FROM))->setText(QString::number(kShiftFrom));
  qobject_cast<QLineEdit*>(W(res::IDC_SHIFT_TO))->setText(QString::number(kShiftTo));

  // The lines of the whole report, from the register's own values.
  const emulator::Device twin(emulator::LoadScenario(scenario.string()));
  reports::MainWindowFields fields;
  fields.ShiftFrom = kShiftFrom;
  fields.ShiftTo = kShiftTo;
  const reports::ReportRequests r =
      reports::BuildReportRequests(reports::report_type::kFullByShifts, fields);
  std::vector<std::string> whole = {r.title, "Цифровой отчет"};
  for (auto& line : workflowtest::FragmentLinesOf(twin, r.digital)) whole.push_back(line);
  whole.push_back(" ");
  whole.push_back("Текстовый отчет");
  for (auto& line : twin.ExpectedTextLines(r.text)) whole.push_back(line);
  ASSERT_GT(whole.size(), 200u);

  const Asked seen = TakeAndAsk(whole[0], c.gesture, c.answer);
  ASSERT_NO_FATAL_FAILURE(ExpectAskedWhileRunning(seen));
  EXPECT_LT(seen.journalAtAnswer, static_cast<int>(whole.size()));

  const std::vector<std::string> shown = JournalOf(Journal());
  const std::string bytes = ReadBytes(file);
  if (c.answer == QMessageBox::Yes) {
    // Cut where the stop landed, well before the end, with the one mark after the lines taken.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kStoppedMark);
    ASSERT_LT(shown.size(), whole.size());
    std::vector<std::string> taken(shown.begin(), shown.end() - 1);
    EXPECT_EQ(taken, std::vector<std::string>(whole.begin(), whole.begin() + taken.size()));
    const std::string tail = FileText(shown);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    const std::string cut = platform::text::Utf8ToCp1251(kCut);
    EXPECT_EQ(bytes.find(cut), bytes.rfind(cut)) << "more than one mark";
    EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Stopped);
    EXPECT_EQ(ResultLine(), QString::fromUtf8(kStoppedMark));
    // The stop leaves the device on: the next request runs at once, without a switch-on.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(W(res::IDC_DEVICE_ON))->isChecked());
    QTest::mouseClick(W(res::IDC_KKM_STATE), Qt::LeftButton);
    // (the driver refuses every request with -1 while the device is off)
    EXPECT_EQ(ResultLine(), QString::fromUtf8("(0) Ошибок нет"));
  } else {
    // The question changed nothing: the report went on to the register's end of data.
    EXPECT_EQ(shown, whole);
    const std::string tail = FileText(whole);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_EQ(bytes.find(platform::text::Utf8ToCp1251(kCut)), std::string::npos);
    EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Whole);
    EXPECT_EQ(ResultLine(), QString::fromUtf8("(0) Ошибок нет"));
  }
  ExpectWindowGivenBack();
}

// Hundreds of documents one after the other, at a serial line's pace.
const char kManyDocuments[] = R"({
  "device": {"password": "30",
             "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
  "journal": {"seed": 9, "shifts": 10, "receipts_per_shift": [40, 60]},
  "faults": {"byte_delay_us": 200}
})";

TEST_F(StopRunTest, YesStopsTheRunOverAllDocuments) {
  ASSERT_NO_FATAL_FAILURE(Open(kManyDocuments));
  qobject_cast<QCheckBox*>(W(res::IDC_ALL_DOCUMENTS))->setChecked(true);
  const emulator::Device twin(emulator::LoadScenario(scenario.string()));
  const int first = static_cast<int>(twin.GetJournal().FirstKpk());
  const int last = static_cast<int>(twin.GetJournal().LastKpk());
  ASSERT_GT(last - first, 300);
  const std::string title = reports::AllDocumentsTitle(first, last);

  const Asked seen = TakeAndAsk(title, Gesture::Escape, QMessageBox::Yes);
  ASSERT_NO_FATAL_FAILURE(ExpectAskedWhileRunning(seen));

  // The file ends with the one mark: of the document the stop cut, or of the run when it
  // came between two documents.
  const std::string bytes = ReadBytes(file);
  const std::string cut = platform::text::Utf8ToCp1251(kCut);
  EXPECT_EQ(bytes.find(cut), bytes.rfind(cut)) << "more than one mark";
  const std::string documentMark = FileText({"Документ снят не полностью: снятие отчета прервано"});
  const std::string runMark = FileText({kStoppedMark});
  EXPECT_TRUE(bytes.ends_with(documentMark) || bytes.ends_with(runMark));
  // Stopped soon: a few documents of the hundreds.
  const std::string number = platform::text::Utf8ToCp1251("Номер КПК: ");
  int documents = 0;
  for (auto at = bytes.find(number); at != std::string::npos; at = bytes.find(number, at + 1))
    ++documents;
  EXPECT_GE(documents, 1);
  EXPECT_LT(documents, (last - first) / 2);
  EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Stopped);
  // The journal closes with the count after the mark; the status lines show both, the reason
  // in "Результат:" and the count in "Параметр:".
  const std::vector<std::string> shown = JournalOf(Journal());
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(shown.back().starts_with("Документов снято полностью: ")) << shown.back();
  EXPECT_TRUE(shown[shown.size() - 2].ends_with("не полностью: снятие отчета прервано"))
      << shown[shown.size() - 2];
  EXPECT_EQ(ResultLine().toStdString(), shown[shown.size() - 2]);
  EXPECT_EQ(ParamLine().toStdString(), shown.back());
  ExpectWindowGivenBack();
}

const char kCaption[] = "Утилита для снятия отчетов из ЭКЛЗ [эмулятор]";

// The run over all documents counts them: the title gives its per cent and the time left.
TEST_F(StopRunTest, TheTitleTellsThePerCentAndTheTimeLeftOfTheRunOverAllDocuments) {
  ASSERT_NO_FATAL_FAILURE(Open(kManyDocuments));
  qobject_cast<QCheckBox*>(W(res::IDC_ALL_DOCUMENTS))->setChecked(true);
  const emulator::Device twin(emulator::LoadScenario(scenario.string()));
  const std::string title =
      reports::AllDocumentsTitle(static_cast<int>(twin.GetJournal().FirstKpk()),
                                 static_cast<int>(twin.GetJournal().LastKpk()));
  ASSERT_EQ(window->windowTitle(), QString::fromUtf8(kCaption));
  QString withTimeLeft;
  QStringList titles;
  auto watch = [&] {
    const QString now = window->windowTitle();
    if (titles.isEmpty() || titles.back() != now) titles << now;
    if (withTimeLeft.isEmpty() && now.contains(QString::fromUtf8("осталось"))) withTimeLeft = now;
  };
  const Asked seen = TakeAndAsk(
      title, Gesture::Escape, QMessageBox::Yes, [&] { return !withTimeLeft.isEmpty(); }, watch);
  ASSERT_NO_FATAL_FAILURE(ExpectAskedWhileRunning(seen));
  ASSERT_FALSE(withTimeLeft.isEmpty()) << titles.join(" | ").toStdString();
  // "N%, осталось T — <caption>", T in seconds, minutes or hours.
  const QRegularExpression form(
      QString::fromUtf8("^[0-9]{1,3}%, осталось [0-9]+ (с|мин|ч [0-9]{2} мин) — ") +
      QRegularExpression::escape(QString::fromUtf8(kCaption)) + "$");
  EXPECT_TRUE(form.match(withTimeLeft).hasMatch()) << withTimeLeft.toStdString();
  // Given back as it was when the run is over.
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8(kCaption));
  EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Stopped);
}

// A printout that never ends: the title says the register prints while the run waits for it,
// and stops saying so when the wait's bound ends the run.
TEST_F(StopRunTest, TheTitleSaysTheRegisterPrintsWhileTheRunWaitsForIt) {
  ASSERT_NO_FATAL_FAILURE(Open(R"({
    "device": {"password": "30",
               "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
    "journal": {"seed": 5, "shifts": 3},
    "faults": {"print_never_finishes": true}})"));
  qobject_cast<QCheckBox*>(W(res::IDC_PRINT_REPORT))->setChecked(true);
  qobject_cast<QComboBox*>(W(res::IDC_REPORT_TYPE))
      ->setCurrentIndex(reports::report_type::kActivationTotals);
  const auto savedWait = reports::ReadingSettings().printWait;
  reports::ReadingSettings().printWait = std::chrono::seconds(2);
  QString printing;
  const Asked seen = TakeAndAsk("", Gesture::None, QMessageBox::No, {}, [&] {
    const QString now = window->windowTitle();
    if (printing.isEmpty() && now.contains(QString::fromUtf8("ККМ печатает отчет"))) printing = now;
  });
  reports::ReadingSettings().printWait = savedWait;
  EXPECT_FALSE(seen.answered);
  EXPECT_TRUE(printing.startsWith(QString::fromUtf8("ККМ печатает отчет, ")) &&
              printing.endsWith(QString::fromUtf8(" — ") + QString::fromUtf8(kCaption)))
      << printing.toStdString();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8(kCaption));
  EXPECT_EQ(ResultLine(),
            QString::fromUtf8("Отчет снят не полностью: печать отчета не закончилась за 2 с"));
  EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Short);
}

// Keys only, from the start to the file: Tab to the device box and Space, Ctrl+Tab to the
// "Параметры" page, the report chosen with the arrow keys, Tab to "Снять отчет" and Space, the
// path typed into Save As and Return, and Escape to close the window at the end.
TEST_F(StopRunTest, AReportIsTakenWithTheKeyboardAlone) {
  ASSERT_NO_FATAL_FAILURE(Open(R"({
    "device": {"password": "30",
               "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
    "journal": {"seed": 5, "shifts": 3}})",
                               /*switchOn=*/false));
  auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = {}) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, k, m);
  };
  // Tab (at most 40 times) until the control id has the focus.
  auto tabTo = [&](int id) {
    for (int i = 0; i < 40 && window->focusWidget() != W(id); ++i) key(Qt::Key_Tab);
    return window->focusWidget() == W(id);
  };
  ASSERT_EQ(window->focusWidget(), W(res::IDC_PASSWORD));
  ASSERT_TRUE(tabTo(res::IDC_DEVICE_ON));
  key(Qt::Key_Space);
  ASSERT_TRUE(qobject_cast<QCheckBox*>(W(res::IDC_DEVICE_ON))->isChecked())
      << ResultLine().toStdString();
  key(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_TRUE(W(res::IDC_REPORT_TYPE)->isVisible());
  ASSERT_TRUE(tabTo(res::IDC_REPORT_TYPE));
  auto* list = qobject_cast<QComboBox*>(W(res::IDC_REPORT_TYPE));
  for (int i = 0; i < 10 && list->currentIndex() != reports::report_type::kActivationTotals; ++i)
    key(Qt::Key_Down);
  ASSERT_EQ(list->currentIndex(), reports::report_type::kActivationTotals);
  ASSERT_TRUE(tabTo(res::IDC_PRINT_REPORT));
  key(Qt::Key_Space);  // no printout
  ASSERT_FALSE(qobject_cast<QCheckBox*>(W(res::IDC_PRINT_REPORT))->isChecked());
  ASSERT_TRUE(tabTo(res::IDC_TAKE_REPORT));

  // Space runs the report; the file dialog comes up inside it and is answered by keys.
  bool answered = false;
  int polls = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++polls > 3000) {  // 60 s: give the run back rather than hang
      if (QFileDialog* save = ShownFileDialog()) save->reject();
      if (QMessageBox* box = ShownMessageBox()) box->reject();
      return;
    }
    if (answered) return;
    if (QFileDialog* save = ShownFileDialog()) {
      answered = true;
      AnswerSaveAs(save, QString::fromStdString(file.string()), /*byKeys=*/true);
    }
  });
  timer.start();
  key(Qt::Key_Space);
  timer.stop();
  ASSERT_TRUE(answered) << "no file dialog";

  const emulator::Device twin(emulator::LoadScenario(scenario.string()));
  const reports::ReportRequests r =
      reports::BuildReportRequests(reports::report_type::kActivationTotals, {});
  std::vector<std::string> whole = {r.title, "Цифровой отчет"};
  for (auto& line : workflowtest::FragmentLinesOf(twin, r.digital)) whole.push_back(line);
  whole.push_back(" ");
  whole.push_back("Текстовый отчет");
  for (auto& line : twin.ExpectedTextLines(r.text)) whole.push_back(line);
  const std::string bytes = ReadBytes(file);
  const std::string tail = FileText(whole);
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(JournalOf(Journal()), whole);
  EXPECT_EQ(dlg->LastReportEnd(), reports::RunEnd::Whole);
  EXPECT_EQ(ResultLine(), QString::fromUtf8("(0) Ошибок нет"));
  // The focus is back on the button that ran the report, and Escape closes the window.
  EXPECT_EQ(window->focusWidget(), W(res::IDC_TAKE_REPORT));
  key(Qt::Key_Escape);
  EXPECT_TRUE(dlg->IsEnded());
}

INSTANTIATE_TEST_SUITE_P(Ways, StopRunWays,
                         ::testing::Values(StopCase{"EscapeYes", Gesture::Escape, QMessageBox::Yes},
                                           StopCase{"CloseBoxYes", Gesture::CloseBox,
                                                    QMessageBox::Yes},
                                           StopCase{"EscapeNo", Gesture::Escape, QMessageBox::No}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace guitest

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zorvel");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
