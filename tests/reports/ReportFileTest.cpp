// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "reports/ReportFile.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using platform::clock::LocalTime;
using reports::ChooseResult;
using reports::ReportFile;
using ::testing::ElementsAre;
using testsupport::OnDisk;
using testsupport::ReadBytes;

// Exercises choosing, opening and writing the report file, with a scripted window in place of the
// dialogs and real files in a temporary folder. A typical test queues answers for the save-as and
// file-exists dialogs, calls ChooseReportFile, and then checks the requests made, the messages
// shown and the bytes on disk. Path, append mode and stream live in the shared ReportFile()
// values, so one call in a test affects the next. A successful choice leaves the stream open, and
// the tests close it before they read the file or write the header.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// With this time the default name is 17122005_114045.txt, which several tests expect literally.
const LocalTime kDec17{2005, 12, 17, 11, 40, 45};

// Held with bare \n, so it has to go through OnDisk before it is compared with file bytes. The
// first of the two leading line breaks ends an unfinished line, and the second makes the empty
// line above the stars.
const std::string kHeaderText =
    "\n\n*********************************************\nОтчеты из ЭКЛЗ\n"
    "*********************************************\n";

// The ReportFile() values outlive a test, so they are reset on both sides of it. TearDown runs
// before the members are destroyed, which means the old stream is replaced while the temporary
// folder still exists.
class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ReportFile() = reports::ReportFileValues{}; }
  void TearDown() override { ReportFile() = reports::ReportFileValues{}; }

  std::string PathOf(const std::string& name) const { return (dir.Path() / name).string(); }

  testsupport::TempDir dir;
  testsupport::FakeWindow window;
};

// The order is day, month, year, underscore, hour, minute, second. For 7 March 2005 at 9:05:02 the
// parts 7, 3, 2005 and 9, 5, 2 join to 732005_952.
TEST(DefaultReportFileName, NumbersRunTogetherWithoutLeadingZeros) {
  struct Case {
    LocalTime time;
    const char* name;
  };
  const Case cases[] = {
      {{2005, 3, 7, 9, 5, 2}, "732005_952.txt"},
      {{2005, 12, 17, 11, 40, 45}, "17122005_114045.txt"},
      // 1 December and 11 February cannot be told apart in the name.
      {{2005, 12, 1, 10, 0, 0}, "1122005_1000.txt"},
      {{2005, 2, 11, 10, 0, 0}, "1122005_1000.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::DefaultReportFileName(c.time), c.name);
}

TEST_F(ReportFileTest, NewFileGetsDumpSlotThenHeaderAndLinesInCp1251WithCrLf) {
  const std::string path = PathOf("17122005_114045.txt");
  window.host.saveAsAnswers.push_back(path);

  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  ASSERT_EQ(window.host.saveAsRequests.size(), 1u);
  const auto& request = window.host.saveAsRequests[0];
  EXPECT_EQ(request.initialName, "17122005_114045.txt");
  EXPECT_EQ(request.defaultExtension, "txt");
  EXPECT_EQ(request.filter, "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*||");
  EXPECT_EQ(window.fileExistsAsked, 0);
  EXPECT_TRUE(window.host.messages.empty());
  EXPECT_EQ(ReportFile().ReportPath, path);
  EXPECT_FALSE(ReportFile().AppendMode);

  // The dump is written through the stream that the choice opened, then closed.
  ASSERT_TRUE(ReportFile().ReportStream.IsOpen());
  ASSERT_TRUE(reports::WriteReportText("Cостояние ККМ\nРежим:\t\t\t\t6.0\n"));
  reports::CloseReportStream();
  ASSERT_TRUE(reports::WriteReportHeader());
  ASSERT_TRUE(reports::WriteReportLine("Тип отчета: Запрос итогов активизации"));
  reports::CloseReportStream();
  ASSERT_TRUE(reports::AppendReportLine("Цифровой отчет"));

  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes, OnDisk("Cостояние ККМ\nРежим:\t\t\t\t6.0\n" + kHeaderText +
                          "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n"));
  // Code page 1251 itself, not UTF-8: "Отчеты" is CE F2 F7 E5 F2 FB.
  EXPECT_NE(bytes.find("\xCE\xF2\xF7\xE5\xF2\xFB\x20\xE8\xE7\x20\xDD\xCA\xCB\xC7\r\n"),
            std::string::npos);
}

TEST_F(ReportFileTest, AppendKeepsOldContentsAndOffersSamePathNextRun) {
  const std::string path = PathOf("old.txt");
  WriteBytes(path, "old report\r\n");
  // One answer for each of the two runs in this test.
  window.host.saveAsAnswers = {path, path};
  // Choice 1 is append. The tests below use 2 for overwrite and 3 for choosing again.
  window.fileExistsChoices = {1};

  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  EXPECT_TRUE(ReportFile().AppendMode);
  EXPECT_EQ(window.fileExistsAsked, 1);
  reports::CloseReportStream();  // the dump writes nothing while appending
  ASSERT_TRUE(reports::WriteReportHeader());
  reports::CloseReportStream();
  ASSERT_TRUE(reports::AppendReportLine("Тип отчета: Запрос итогов смены 7"));

  // The old contents were written as raw bytes with \r\n already in place, so only the new part
  // goes through OnDisk.
  EXPECT_EQ(ReadBytes(path),
            "old report\r\n" + OnDisk(kHeaderText + "Тип отчета: Запрос итогов смены 7\n"));

  // The next run is offered this file again, not a new default name.
  window.fileExistsChoices = {1};
  // The different time matters: a fresh default name would now be 212006_345.txt, so getting the
  // old path back shows that it came from ReportPath.
  ASSERT_EQ(reports::ChooseReportFile(window, LocalTime{2006, 1, 2, 3, 4, 5}),
            ChooseResult::Opened);
  EXPECT_EQ(window.host.saveAsRequests.at(1).initialName, path);
  reports::CloseReportStream();
}

// The error line is written without a line end, and the header supplies it. Adding a line end to
// the error text would give two empty lines before the next header.
TEST_F(ReportFileTest, ErrorLineWithoutLineEndLeavesOneEmptyLineBeforeNextHeader) {
  const std::string path = PathOf("mode.txt");
  window.host.saveAsAnswers.push_back(path);
  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  reports::CloseReportStream();
  ASSERT_TRUE(reports::WriteReportHeader());
  ASSERT_TRUE(reports::WriteReportText(reports::ReportModeErrorLine(-12, "Неверный режим")));
  reports::CloseReportStream();

  ASSERT_TRUE(reports::WriteReportHeader());
  reports::CloseReportStream();
  EXPECT_EQ(ReadBytes(path), OnDisk(kHeaderText + "Ошибка: (-12) Неверный режим" + kHeaderText));
  // \xEC is the last letter of the error text in code page 1251, so the search proves that exactly
  // two line ends stand between that text and the stars.
  EXPECT_NE(ReadBytes(path).find("\xEC\r\n\r\n***"), std::string::npos);
}

// Percent signs in the text must survive, so it cannot be used as a format string. An empty text
// still leaves the space after the bracket.
TEST(ReportModeErrorLine, CodeWithItsSignAndTextVerbatim) {
  EXPECT_EQ(reports::ReportModeErrorLine(-3804, "ККМ: 100% %s"), "Ошибка: (-3804) ККМ: 100% %s");
  EXPECT_EQ(reports::ReportModeErrorLine(0, ""), "Ошибка: (0) ");
}

TEST_F(ReportFileTest, OverwriteOfReadOnlyFileRemovesAttributeAndStartsFromEmpty) {
  const std::string path = PathOf("locked.txt");
  WriteBytes(path, "old contents that must go\r\n");
  ASSERT_TRUE(platform::files::SetReadOnly(path));
  ReportFile().AppendMode = true;  // an earlier append; the overwrite clears it
  ReportFile().ReportPath = path;
  // The second answer, nullopt, cancels the second run, which is made only to see which name it
  // offers.
  window.host.saveAsAnswers = {path, std::nullopt};
  window.fileExistsChoices = {2};

  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  EXPECT_FALSE(ReportFile().AppendMode);
  EXPECT_FALSE(platform::files::IsReadOnly(path));
  EXPECT_TRUE(window.host.messages.empty());
  ASSERT_TRUE(reports::WriteReportText("dump\n"));
  reports::CloseReportStream();
  // The old contents were longer than the new, so leftover bytes would show here if the file were
  // not truncated.
  EXPECT_EQ(ReadBytes(path), "dump\r\n");

  // The next run is offered a fresh default name again.
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Cancelled);
  // Overwriting cleared AppendMode, so the path still held in ReportPath is no longer offered.
  EXPECT_EQ(window.host.saveAsRequests.at(1).initialName, "17122005_114045.txt");
}

TEST_F(ReportFileTest, ChooseAgainReturnsToSaveAsWithTheRightName) {
  const std::string existing = PathOf("exists.txt");
  const std::string fresh = PathOf("fresh.txt");
  WriteBytes(existing, "x");

  // AppendMode clear: the dialog offers this run's default name again.
  window.host.saveAsAnswers = {existing, fresh};
  window.fileExistsChoices = {3};
  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  reports::CloseReportStream();
  ASSERT_EQ(window.host.saveAsRequests.size(), 2u);
  EXPECT_EQ(window.host.saveAsRequests[1].initialName, "17122005_114045.txt");
  EXPECT_EQ(ReportFile().ReportPath, fresh);
  EXPECT_EQ(ReadBytes(existing), "x");

  // AppendMode set: it offers the path just chosen.
  ReportFile().AppendMode = true;
  // Emptied so that the indexes below count from this round; the first round left two requests.
  window.host.saveAsRequests.clear();
  window.host.saveAsAnswers = {existing, std::nullopt};
  window.fileExistsChoices = {3};
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Cancelled);
  ASSERT_EQ(window.host.saveAsRequests.size(), 2u);
  // The first request offers the path kept from the previous round, and the second offers the
  // existing file that was just picked and sent back.
  EXPECT_EQ(window.host.saveAsRequests[0].initialName, fresh);
  EXPECT_EQ(window.host.saveAsRequests[1].initialName, existing);
  EXPECT_EQ(ReadBytes(existing), "x");
}

// Choosing stops after 1000 rounds. The 5000 queued answers are more than it can use up, so
// Cancelled comes from that limit and not from an empty queue.
TEST_F(ReportFileTest, EndlessChooseAgainEndsAsCancelled) {
  const std::string existing = PathOf("exists.txt");
  WriteBytes(existing, "x");
  // A host that always picks the same existing file, and a file-exists dialog that always
  // says "choose again".
  for (int i = 0; i < 5000; ++i) window.host.saveAsAnswers.push_back(existing);
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Cancelled);
  EXPECT_EQ(window.host.saveAsRequests.size(), 1000u);
  EXPECT_EQ(window.fileExistsAsked, 1000);
  EXPECT_EQ(ReadBytes(existing), "x");
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

// A symbolic link whose target is missing is an existing file: the file-exists dialog is
// shown, and choosing again creates nothing through it; appending, asked for, creates its
// target and writes there.
TEST_F(ReportFileTest, ALinkThatLeadsNowhereIsAskedAboutNotWrittenThrough) {
  const fs::path target = dir.Path() / "elsewhere.txt", link = dir.Path() / "link.txt";
  fs::create_symlink(target, link);
  window.host.saveAsAnswers = {link.string()};
  window.fileExistsChoices = {3};
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Cancelled);
  EXPECT_EQ(window.fileExistsAsked, 1);
  EXPECT_FALSE(fs::exists(target));

  window.host.saveAsAnswers = {link.string()};
  window.fileExistsChoices = {1};
  ASSERT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  EXPECT_TRUE(reports::WriteReportLine("раз"));
  reports::CloseReportStream();
  EXPECT_EQ(ReadBytes(target.string()), platform::text::Utf8ToCp1251("раз") + "\r\n");
}

// No answer is queued, which the fake window takes as a cancel. Both values are set to something
// other than their defaults first, so that an unwanted reset would be noticed.
TEST_F(ReportFileTest, CancelledDialogWritesNothingAndShowsNothing) {
  ReportFile().AppendMode = true;
  ReportFile().ReportPath = PathOf("kept.txt");
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Cancelled);
  EXPECT_TRUE(window.host.messages.empty());
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  EXPECT_TRUE(ReportFile().AppendMode);
  EXPECT_EQ(ReportFile().ReportPath, PathOf("kept.txt"));
}

TEST_F(ReportFileTest, FilesThatCannotBeOpenedShowMessageAndKeepAppendMode) {
  struct Case {
    const char* what;
    bool fileExists;
    int choice;
    const char* reason;
  };
  const Case cases[] = {
      {"new file in a missing folder", false, 0, "нет такой папки"},
      {"append to a read-only file", true, 1, "файл только для чтения"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testsupport::FakeWindow w;
    std::string path = c.fileExists ? PathOf("ro.txt") : PathOf("missing/dir/r.txt");
    if (c.fileExists) {
      fs::remove(path);
      WriteBytes(path, "keep");
      ASSERT_TRUE(platform::files::SetReadOnly(path));
    }
    w.host.saveAsAnswers.push_back(path);
    if (c.choice) w.fileExistsChoices.push_back(c.choice);
    EXPECT_EQ(reports::ChooseReportFile(w, kDec17), ChooseResult::Failed);
    EXPECT_THAT(w.host.MessageTexts(),
                ElementsAre("Невозможно открыть файл " + path + ": " + c.reason));
    EXPECT_FALSE(ReportFile().AppendMode);
    EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
    if (c.fileExists) {
      EXPECT_EQ(ReadBytes(path), "keep");
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST_F(ReportFileTest, PathLengthIsCountedInCharactersAndLongerPathsAreRefused) {
  // Build a folder whose files have paths of exactly 255 characters, Cyrillic included, so
  // that the count is in characters and not in bytes.
  fs::path folder = dir.Path() / "отчеты";
  fs::create_directories(folder);
  auto chars = [](const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  std::string base = folder.string() + "/";
  ASSERT_LT(chars(base) + 4, 255u);
  std::string fits = base + std::string(255 - chars(base) - 4, 'a') + ".txt";
  ASSERT_EQ(chars(fits), 255u);
  std::string tooLong = base + std::string(256 - chars(base) - 4, 'a') + ".txt";

  window.host.saveAsAnswers = {fits};
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Opened);
  reports::CloseReportStream();
  EXPECT_TRUE(fs::exists(fits));
  EXPECT_EQ(ReportFile().ReportPath, fits);

  window.host.saveAsAnswers = {tooLong};
  EXPECT_EQ(reports::ChooseReportFile(window, kDec17), ChooseResult::Failed);
  EXPECT_THAT(window.host.MessageTexts(),
              ElementsAre("Невозможно открыть файл " + tooLong + ": слишком длинное имя"));
  EXPECT_FALSE(fs::exists(tooLong));
  EXPECT_EQ(ReportFile().ReportPath, "17122005_114045.txt");
}

TEST_F(ReportFileTest, LinesAreWrittenVerbatim) {
  ReportFile().ReportPath = PathOf("pct.txt");
  ASSERT_TRUE(reports::AppendReportLine("Скидка 100% %d %s %n"));
  ASSERT_TRUE(reports::AppendReportLine("Текст:   два пробела  "));
  EXPECT_EQ(ReadBytes(PathOf("pct.txt")), OnDisk("Скидка 100% %d %s %n\nТекст:   два пробела  \n"));
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

// The folder in the path does not exist. The writers tell of this only through their result, with
// no message, so callers have to check it.
TEST_F(ReportFileTest, WritersReportAFileThatCannotBeOpened) {
  ReportFile().ReportPath = PathOf("no/such/folder.txt");
  EXPECT_FALSE(reports::AppendReportLine("x"));
  EXPECT_FALSE(reports::WriteReportHeader());
  EXPECT_FALSE(reports::WriteReportLine("x"));  // stream closed
}

}  // namespace
