// SPDX-License-Identifier: MIT
// One report taken from the real window, offscreen, through the real driver component on the
// emulated register: the Save As and the file-exists dialogs are answered as a user would.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

#include "app/Resource.h"
#include "app/ZorvelDlg.h"
#include "app/window/Artwork.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/dialogs/qt/QtHost.h"
#include "reports/Catalogue.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/gui/SaveAsSupport.h"
#include "tests/workflow/ExpectedLines.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using platform::dialogs::qt::QtHost;
namespace res = app::res;

const char kScenario[] = R"({
  "device": {"password": "30",
             "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
  "journal": {"seed": 5, "shifts": 3, "receipts_per_shift": [1, 2]}
})";

// Answers the modal dialogs that open while trigger runs, one action each, in turn; returns
// how many were answered.
int AnswerModals(const std::function<void()>& trigger,
                 std::deque<std::function<void(QWidget*)>> actions) {
  // Watched, not compared by address: the next dialog may be built where the last one was.
  QPointer<QWidget> last = QApplication::activeModalWidget();
  int answered = 0, polls = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (actions.empty() || ++polls > 1500) return;  // 30 s at most
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m == last || !m->isVisible()) return;
    last = m;
    auto act = std::move(actions.front());
    actions.pop_front();
    ++answered;
    act(m);
  });
  timer.start();
  trigger();
  timer.stop();
  return answered;
}

class GuiReportTest : public ::testing::Test {
 protected:
  GuiReportTest() : host(&app::window::DrawResource) {
    reports::ReportFile() = reports::ReportFileValues{};
    fiskolantest::WriteFile(scenario, kScenario);
  }

  testsupport::TempDir dir;
  std::filesystem::path scenario = dir.Path() / "register.json";
  std::filesystem::path file = dir.Path() / "отчет.txt";
  QtHost host;
};

TEST_F(GuiReportTest, ActivationTotalsAppendedToAChosenFile) {
  fiskolantest::DriverUnderTest d("emulator:" + scenario.string());
  const std::string old = platform::text::Utf8ToCp1251("прежний отчет\r\n");
  { std::ofstream(file, std::ios::binary) << old; }

  app::CZorvelDlg dlg(*d, "30");
  QDialog* window = host.Open(dlg);
  // Closed on every way out of the test, before the window object goes.
  struct Closer {
    QtHost& host;
    app::CZorvelDlg& dlg;
    ~Closer() { host.Close(dlg); }
  } closer{host, dlg};
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto W = [&](int id) { return QtHost::Widget(window, id); };
  auto* box = qobject_cast<QCheckBox*>(W(res::IDC_DEVICE_ON));
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  ASSERT_TRUE(box->isChecked());

  // "Параметры": the activation totals, not printed.
  QTabBar* tabs = qobject_cast<QTabWidget*>(W(res::IDC_PAGE_TABS))->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  auto* type = qobject_cast<QComboBox*>(W(res::IDC_REPORT_TYPE));
  type->setCurrentIndex(type->findText(QString::fromUtf8("Итоги активизации")));
  ASSERT_EQ(type->currentIndex(), reports::report_type::kActivationTotals);
  auto* print = qobject_cast<QCheckBox*>(W(res::IDC_PRINT_REPORT));
  QTest::mouseClick(print, Qt::LeftButton, {}, QPoint(6, print->height() / 2));
  ASSERT_FALSE(print->isChecked());
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());

  QString offered;
  const int answered = AnswerModals(
      [&] { QTest::mouseClick(W(res::IDC_TAKE_REPORT), Qt::LeftButton); },
      {[&](QWidget* m) {
         auto* save = qobject_cast<QFileDialog*>(m);
         ASSERT_NE(save, nullptr) << m->metaObject()->className();
         offered = save->selectedFiles().value(0);
         // Typed into the name field once the dialog has settled, and the dialog's own accept,
         // as "Save" does.
         guitest::AnswerSaveAs(save, QString::fromStdString(file.string()), /*byKeys=*/false);
       },
       [&](QWidget* m) {
         auto* exists = qobject_cast<QDialog*>(m);
         ASSERT_NE(exists, nullptr);
         QTest::mouseClick(QtHost::Widget(exists, res::IDC_APPEND), Qt::LeftButton);
       }});
  ASSERT_EQ(answered, 2);

  // The dialog offered the default name of the run (day, month, year, time; no folder given).
  EXPECT_TRUE(offered.endsWith(".txt")) << offered.toStdString();
  EXPECT_TRUE(offered.contains('_')) << offered.toStdString();

  const emulator::Device twin(emulator::LoadScenario(scenario.string()));
  const reports::ReportRequests r = reports::BuildReportRequests(1, {});
  std::vector<std::string> expected = {r.title, "Цифровой отчет"};
  for (auto& line : FragmentLinesOf(twin, r.digital)) expected.push_back(line);
  expected.push_back(" ");
  expected.push_back("Текстовый отчет");
  for (auto& line : twin.ExpectedTextLines(r.text)) expected.push_back(line);
  // Appended: no dump, the header right after the old contents, then the report.
  EXPECT_EQ(ReadBytes(file), old + kHeader + FileText(expected));

  QAbstractItemModel* journal = qobject_cast<QAbstractItemView*>(W(res::IDC_JOURNAL))->model();
  std::vector<std::string> shown;
  for (int i = 0; i < journal->rowCount(); ++i)
    shown.push_back(journal->index(i, 0).data().toString().toStdString());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(qobject_cast<QProgressBar*>(W(res::IDC_PROGRESS))->value(), 0);
  EXPECT_TRUE(W(res::IDC_TAKE_REPORT)->isEnabled());
  EXPECT_TRUE(W(res::IDC_EXIT)->isEnabled());

  // A picture of the window after a report, for the user guide, when asked for.
  if (const char* shot = std::getenv("ZORVEL_REPORT_SCREENSHOT"); shot && *shot) {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(shot)));
  }
}

}  // namespace
}  // namespace workflowtest

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zorvel");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
