// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "platform/text/CodePages.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace dispid = driver::dispid;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::FileText;
using testsupport::RawReply;
using testsupport::ReadBytes;
using testsupport::Result;

// Drives the report readers and the print routine against a fake register, then compares the
// journal, the file, the status lines and the exact commands sent. A reader sends its request,
// takes the first block from that reply, asks for more with 175005 until byte 1 holds 218, and
// closes with 175006. Replies are strings of digits, three to a byte, built by the helpers below.
// The readers share global state (file values, decoded fields, settings, the left-open flag), so
// the fixture resets it before each of its tests. The print tests reuse that fixture but poll the
// SubMode property instead of reading blocks.
constexpr const char* kEnd = "000218";  // byte 1 carries the end-of-data code

// Each value becomes three digits, so {0, 218} gives "000218" and byte n of a reply starts at
// character 3n.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += driver::FormatDecimalByte(b);
  return out;
}

// A text block: the frame bytes, then the line's characters in code page 866 (0 for "\0").
std::string TextBlock(std::string_view utf8) {
  // Three frame bytes put the first character at byte 3, where the text reader starts its line.
  // Byte 1 must not be 218 here, or the block would read as the end of the report.
  std::string reply = Bytes({0, 0, 0});
  for (char c : platform::text::Utf8ToCp866(utf8)) {
    // Cyrillic letters lie above 127 in code page 866, and plain char may be signed. "И" is 0x88:
    // with the cast it gives "136", without it the value could arrive as -120.
    reply += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  }
  return reply;
}

// Puts the fragment code at byte 3 and the data from byte 4 on, so Fragment(3, {0x12}) is
// "000000000003018".
std::string Fragment(int code, std::initializer_list<int> bytes) {
  return Bytes({0, 0, 0, code}) + Bytes(bytes);
}

// The data is packed decimal, two digits to a byte: 0x12, 0x34, 0x56 read as 123456 and 0x07, 0x89
// as 789, with the leading zeros dropped. Read as plain binary, the numbers would differ.
const std::string kKpkBlock = Fragment(11, {0x00, 0x12, 0x34, 0x56, 0x00, 0x07, 0x89});
const std::vector<std::string> kKpkLines = {"Код фрагмента 11 (Строка КПК)", "Номер КПК 123456",
                                            "Значение КПК 789"};
// Packed decimal again, but counted in hundredths: the digits 1234 are printed as 12.34.
const std::string kDiscountBlock = Fragment(3, {0x00, 0x00, 0x00, 0x12, 0x34});
const std::vector<std::string> kDiscountLines = {"Код фрагмента 3 (Скидка)", "Сумма скидки 12.34"};

// Gives each test its own directory, fake register and window, and puts the global reader state
// back to its defaults. A test that needs another path or bound sets it in its body, after SetUp
// has run.
class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.Attach(fake.Ref());
    // Replaces the whole structure, path included, so ReportPath has to be set after this line.
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReportFile().ReportPath = path.string();
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingSettings() = reports::ReaderSettings{};
    // A reading cut off by a lost link sets this flag, and it would otherwise carry over into the
    // next test.
    reports::ReadingLeftOpen() = false;
  }
  void TearDown() override {
    // Checked before the reset below, which would replace the stream being looked at. It holds for
    // every test of the fixture, including those where the reading fails.
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen()) << "a reader left the file open";
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReadingSettings() = reports::ReaderSettings{};
  }

  std::string File() const { return ReadBytes(path); }

  // Must stay above path: members are initialised in order of declaration, and the initialiser of
  // path calls dir.Path().
  testsupport::TempDir dir;
  std::filesystem::path path = dir.Path() / "report.txt";
  testsupport::FakeDriver fake;
  driver::FiscalDriver driver;
  testsupport::FakeWindow window;
};

TEST_F(ReadersTest, TextReportOfOneBlockKeepsTrailingBlanksAndPercent) {
  // "%d" would be altered if the line were ever used as a format string, and the blanks and the
  // tab would go if it were trimmed. The text has 15 characters, so a block shorter than the full
  // 16 is covered too.
  fake.Reply("175164", TextBlock("ИТОГ 100%d  \t  "));
  fake.Reply("175005", kEnd);

  reports::ReadTextReport(window, driver, "175164", false, false);

  // The whole exchange in order: the request, one call for the next block that brings the end
  // code, and the closing command.
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175164", "175005", "175006"));
  const std::vector<std::string> lines = {" ", "Текстовый отчет", "ИТОГ 100%d  \t  "};
  EXPECT_EQ(window.journal, lines);
  EXPECT_EQ(File(), FileText(lines));
}

TEST_F(ReadersTest, TextBlocksAreSixteenCharactersAndZeroBytesAddNothing) {
  // 18 characters: two zero bytes, and two more after the sixteenth.
  fake.Reply("175160000001", TextBlock("Касса" + std::string(2, '\0') + " 1   концЕЦ"));
  // Replies are handed out in order, one per 175005: the second line first, then the end code.
  fake.Replies("175005", {{TextBlock("вторая строка   "), {}}, {kEnd, {}}});

  reports::ReadTextReport(window, driver, "175160000001", false, false);

  // Bytes 3 to 18 only: the 17th and 18th characters ("ЕЦ") are not part of the line.
  EXPECT_THAT(window.journal,
              ElementsAre(" ", "Текстовый отчет", "Касса 1   конц", "вторая строка   "));
  // The first line comes out as 14 characters: 16 positions are read and the two zero bytes among
  // them are dropped, not turned into blanks.
  EXPECT_EQ(File(), FileText(window.journal));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175160000001", "175005", "175005", "175006"));
}

TEST_F(ReadersTest, DigitalReportOfOneBlock) {
  fake.Reply("175036", kKpkBlock);
  fake.Reply("175005", kEnd);

  reports::ReadDigitalReport(window, driver, "175036", false, false);

  // The digital title is a single line, while the text form puts a line holding one blank before
  // its own.
  std::vector<std::string> lines = {"Цифровой отчет"};
  lines.insert(lines.end(), kKpkLines.begin(), kKpkLines.end());
  EXPECT_EQ(window.journal, lines);
  EXPECT_EQ(File(), FileText(lines));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175036", "175005", "175006"));
  // Besides writing lines, the reader leaves the decoded values in the global fragment fields,
  // where the number stays available after the call.
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkNumber, 123456);
}

TEST_F(ReadersTest, DigitalReportSkipsUnknownFragmentCodesAndReadsOn) {
  // Codes 12, 13 and 15 produce no lines here. One comes in the request's own reply, and 13 has no
  // data at all, so skipping must not depend on the position or the length of a block.
  fake.Reply("175036", Fragment(12, {1, 2, 3}));
  fake.Replies(
      "175005",
      {{Fragment(13, {}), {}}, {kDiscountBlock, {}}, {Fragment(15, {9, 9}), {}}, {kEnd, {}}});

  reports::ReadDigitalReport(window, driver, "175036", false, false);

  // The discount between two skipped fragments is still written, which shows that a skipped block
  // neither ends the loop nor spoils the next one.
  std::vector<std::string> lines = {"Цифровой отчет"};
  lines.insert(lines.end(), kDiscountLines.begin(), kDiscountLines.end());
  EXPECT_EQ(window.journal, lines);
  EXPECT_EQ(File(), FileText(lines));
  EXPECT_EQ(fake.SentCommands().size(), 6u);  // request, four "175005", "175006"
  EXPECT_EQ(fake.SentCommands().back(), "175006");
}

// One row of the flag table: which reader runs with which flags, and the exact lines expected in
// the journal and in the file.
struct FlagCase {
  bool digital;
  bool suppressJournal;
  bool suppressFile;
  std::vector<std::string> journal;
  std::vector<std::string> file;
};

// The eight rows cover each combination of the three flags. The titles follow suppressJournal,
// even in the file, whereas the lines of a block follow the flag of their own destination.
TEST_F(ReadersTest, OutputFlagsDecideWhereLinesAndTitlesGo) {
  const std::vector<std::string> d = {"Цифровой отчет", kKpkLines[0], kKpkLines[1], kKpkLines[2]};
  const std::vector<std::string> dTitle = {"Цифровой отчет"};
  // What the file holds when the journal is suppressed: the three lines of the fragment without
  // the title, which goes with the journal.
  const std::vector<std::string> dLines(d.begin() + 1, d.end());
  const std::vector<std::string> t = {" ", "Текстовый отчет", "строка текста   "};
  // The text title is two lines, the blank one and the name, and they come and go together.
  const std::vector<std::string> tTitle(t.begin(), t.begin() + 2);
  const std::vector<std::string> tLines = {t[2]};
  const FlagCase cases[] = {
      {true, false, false, d, d},     {true, true, false, {}, dLines},  // documents of a KPK range
      {true, true, true, {}, {}},      // only to fill the decoded fields
      {true, false, true, d, dTitle},  // the title goes to the file whatever suppressFile says
      {false, false, false, t, t},    {false, true, false, {}, tLines},
      {false, true, true, {}, {}},    {false, false, true, t, tTitle},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.digital ? "digital" : "text") << " suppressJournal="
                                    << c.suppressJournal << " suppressFile=" << c.suppressFile);
    // The readers append, so the lines of the previous row would still be in the file.
    std::filesystem::remove(path);
    window.journal.clear();
    // Without this reset the number decoded in an earlier row would satisfy the check below even
    // if this row decoded nothing.
    reports::FragmentFields() = reports::DecodedFragments{};
    // The request is sent on as given, so any text can serve as the key for the fake's replies.
    fake.Replies("R", {{c.digital ? kKpkBlock : TextBlock("строка текста   "), {}}});
    fake.Replies("175005", {{kEnd, {}}});
    if (c.digital) {
      reports::ReadDigitalReport(window, driver, "R", c.suppressJournal, c.suppressFile);
      // Decoded whatever the flags say.
      EXPECT_EQ(reports::FragmentFields().kpkLine.kpkNumber, 123456);
    } else {
      reports::ReadTextReport(window, driver, "R", c.suppressJournal, c.suppressFile);
    }
    EXPECT_EQ(window.journal, c.journal);
    EXPECT_EQ(File(), FileText(c.file));
  }
}

TEST_F(ReadersTest, FailedDigitalRequestWritesItsLineWhateverTheFlagsAndShowsStatus) {
  // Both flags take the same value, so the second pass asks for complete silence and must still
  // get the error line.
  for (bool suppress : {false, true}) {
    SCOPED_TRACE(suppress);
    std::filesystem::remove(path);
    // A fresh window drops the journal, the status fields and the logged events together, so the
    // second pass cannot succeed on what the first one left.
    window = testsupport::FakeWindow{};
    fake.ClearLog();
    // The result carries a code and its text, then a parameter number and its text. They are shown
    // as "(-3902) ..." and "(4) ...". The percent sign must survive, as in a report line.
    fake.Reply("175035000007", "", Result(-3902, "Нет запрошенных данных", 4, "Смена 100%"));

    reports::ReadDigitalReport(window, driver, "175035000007", suppress, suppress);

    EXPECT_THAT(window.journal, ElementsAre("(-3902) Нет запрошенных данных"));
    // No title stands before the error: it is written once the request has been accepted, and this
    // one was not.
    EXPECT_EQ(File(), FileText({"(-3902) Нет запрошенных данных"}));
    EXPECT_EQ(window.fields.ResultLine, "(-3902) Нет запрошенных данных");
    EXPECT_EQ(window.fields.ParamLine, "(4) Смена 100%");
    // Setting the two status fields is not enough; the window must also have been told to show
    // them.
    EXPECT_THAT(window.events, testing::Contains("UpdateData(false)"));
    // The reading never started, so there is nothing to end.
    EXPECT_THAT(fake.SentCommands(), ElementsAre("175035000007"));
  }
}

TEST_F(ReadersTest, FailedTextRequestWritesItsLineAndShowsStatus) {
  // Written where the text form would have stood, so that the file does not look whole.
  fake.Reply("175163000007", "", Result(-3902, "Нет запрошенных данных", 4, "Смена"));

  const reports::ReadingEnd end =
      reports::ReadTextReport(window, driver, "175163000007", false, false);

  // The caller learns of the failure from the returned value: the kind tells a refused request
  // from a report cut short later, and the code is the driver's own.
  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::Refused);
  EXPECT_EQ(end.code, -3902);
  EXPECT_THAT(window.journal, ElementsAre("(-3902) Нет запрошенных данных"));
  EXPECT_EQ(File(), FileText({"(-3902) Нет запрошенных данных"}));
  EXPECT_EQ(window.fields.ResultLine, "(-3902) Нет запрошенных данных");
  EXPECT_EQ(window.fields.ParamLine, "(4) Смена");
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175163000007"));
}

TEST_F(ReadersTest, LinkLostMidReportEndsTheLoopWithWholeLinesOnly) {
  for (bool digital : {true, false}) {
    SCOPED_TRACE(digital ? "digital" : "text");
    std::filesystem::remove(path);
    window = testsupport::FakeWindow{};
    fake.ClearLog();
    // The first block answers the request itself, so two blocks are taken before the link fails on
    // the second 175005.
    fake.Replies("R", {{digital ? kKpkBlock : TextBlock("первая строка   "), {}}});
    // The second block arrives; then the link goes, and the driver keeps failing.
    fake.Replies("175005", {{digital ? kDiscountBlock : TextBlock("вторая строка   "), {}},
                            {"", Result(-1, "Нет связи")}});
    // The closing command would fail as well if it were sent. The check of the sent commands below
    // shows that it is not.
    fake.Replies("175006", {{"", Result(-1, "Нет связи")}});

    if (digital) {
      reports::ReadDigitalReport(window, driver, "R", false, false);
    } else {
      reports::ReadTextReport(window, driver, "R", false, false);
    }

    std::vector<std::string> expected;
    if (digital) {
      expected = {"Цифровой отчет"};
      expected.insert(expected.end(), kKpkLines.begin(), kKpkLines.end());
      expected.insert(expected.end(), kDiscountLines.begin(), kDiscountLines.end());
    } else {
      expected = {" ", "Текстовый отчет", "первая строка   ", "вторая строка   "};
    }
    EXPECT_EQ(window.journal, expected);
    // Both blocks taken before the loss are in the file in full, with no error line after them;
    // the error appears in the status line.
    EXPECT_EQ(File(), FileText(expected));
    EXPECT_EQ(window.fields.ResultLine, "(-1) Нет связи");
    // No "175006" to a register that cannot be reached: it is left for when it answers again,
    // and sent once then.
    EXPECT_THAT(fake.SentCommands(), ElementsAre("R", "175005", "175005"));
    EXPECT_TRUE(reports::ReadingLeftOpen());
    fake.Replies("175006", {{kEnd, {}}});
    reports::EndReadingLeftOpen(driver);
    // The first call sends 175006 and clears the flag, so this one has nothing to do. The log then
    // holds the command once, not twice.
    reports::EndReadingLeftOpen(driver);
    EXPECT_THAT(fake.SentCommands(), ElementsAre("R", "175005", "175005", "175006"));
    EXPECT_FALSE(reports::ReadingLeftOpen());
  }
}

TEST_F(ReadersTest, ReplyTooShortForByteOneEndsTheLoopAndStillEndsTheReading) {
  fake.Reply("175164", TextBlock("строка          "));
  // "000" is byte 0 alone, so there is no byte 1 to test for 218. The result is -7 and not -1,
  // which means the register can still be reached and 175006 is sent at once.
  fake.Replies("175005", {{"000", Result(-7, "Неверный ответ")}});

  reports::ReadTextReport(window, driver, "175164", false, false);

  EXPECT_THAT(window.journal, ElementsAre(" ", "Текстовый отчет", "строка          "));
  EXPECT_EQ(window.fields.ResultLine, "(-7) Неверный ответ");
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175164", "175005", "175006"));
}

// The request succeeds in each case but brings no block. The title is therefore written, no 175005
// follows, and the reading is still closed, since the register did accept the request.
TEST_F(ReadersTest, RequestAnsweredWithEndOfDataOrNothingWritesNoBlock) {
  struct Case {
    const char* what;
    std::string reply;
    // An end code at once is a normal, empty report and shows no status. A reply without byte 1 is
    // abnormal and must show it once.
    bool statusShown;
  };
  const Case cases[] = {
      {"end-of-data code at once", kEnd, false},
      {"reply without byte 1", "000", true},
      {"empty reply", "", true},
  };
  for (const Case& c : cases) {
    for (bool digital : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (digital ? " digital" : " text"));
      std::filesystem::remove(path);
      window = testsupport::FakeWindow{};
      fake.ClearLog();
      fake.Replies("R", {{c.reply, {}}});
      if (digital) {
        reports::ReadDigitalReport(window, driver, "R", false, false);
        EXPECT_THAT(window.journal, ElementsAre("Цифровой отчет"));
      } else {
        reports::ReadTextReport(window, driver, "R", false, false);
        EXPECT_THAT(window.journal, ElementsAre(" ", "Текстовый отчет"));
      }
      EXPECT_EQ(File(), FileText(window.journal));
      EXPECT_THAT(fake.SentCommands(), ElementsAre("R", "175006"));
      // Counts the updates instead of looking for one, so that a status shown twice, or shown for
      // the normal ending, fails as well.
      EXPECT_EQ(std::count(window.events.begin(), window.events.end(), "UpdateData(false)"),
                c.statusShown ? 1 : 0);
    }
  }
}

TEST_F(ReadersTest, ShortEndingsWriteNothingOfTheirBlockAndEndTheReading) {
  using Kind = reports::ReadingEnd::Kind;
  struct Case {
    const char* what;
    std::vector<RawReply> followUps;
    Kind kind;
    int32_t code;
  };
  // A refusal carries the register's result byte and nothing else: it is no block.
  const Case cases[] = {
      {"refused block",
       {{"000014", Result(-4014, "ЭКЛЗ: неисправимая ошибка")}},
       Kind::BlockRefused,
       -4014},
      {"refused block with a block's bytes",
       {{kDiscountBlock, Result(-5, "Повтор")}},
       Kind::BlockRefused,
       -5},
      {"reply with no block", {{"000000", {}}}, Kind::NoBlock, 0},
  };
  for (const Case& c : cases) {
    for (bool digital : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (digital ? " digital" : " text"));
      std::filesystem::remove(path);
      window = testsupport::FakeWindow{};
      fake.ClearLog();
      fake.Replies("R", {{digital ? kKpkBlock : TextBlock("первая строка   "), {}}});
      auto followUps = c.followUps;
      followUps.push_back({kEnd, {}});
      fake.Replies("175005", followUps);

      const reports::ReadingEnd end =
          digital ? reports::ReadDigitalReport(window, driver, "R", true, false)
                  : reports::ReadTextReport(window, driver, "R", true, false);

      EXPECT_EQ(end.kind, c.kind);
      EXPECT_EQ(end.code, c.code);
      EXPECT_EQ(File(),
                FileText(digital ? kKpkLines : std::vector<std::string>{"первая строка   "}));
      EXPECT_THAT(fake.SentCommands(), ElementsAre("R", "175005", "175006"));
      EXPECT_FALSE(reports::ReadingLeftOpen());
    }
  }
}

TEST_F(ReadersTest, ReportWithoutEndStopsAtTheBlockBound) {
  reports::ReadingSettings().maxBlocks = 5;
  fake.Reply("175036", kDiscountBlock);
  fake.Reply("175005", kDiscountBlock);  // repeats for ever

  const reports::ReadingEnd end = reports::ReadDigitalReport(window, driver, "175036", true, false);

  std::vector<std::string> sent = fake.SentCommands();
  // Five blocks taken: the request's and four more.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "175005"), 4);
  EXPECT_EQ(sent.back(), "175006");
  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::BlockBound);
  EXPECT_EQ(reports::ShortEndingReason(end), "прочитано 5 блоков, конец отчета не получен");
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i)
    expected.insert(expected.end(), kDiscountLines.begin(), kDiscountLines.end());
  EXPECT_EQ(File(), FileText(expected));
}

TEST_F(ReadersTest, StopAskedForEndsTheReadingBeforeTheNextBlock) {
  fake.Reply("175036", kDiscountBlock);
  fake.Reply("175005", kDiscountBlock);  // repeats for ever
  int asked = 0;
  window.host.stopRequested = [&] { return ++asked >= 3; };

  const reports::ReadingEnd end = reports::ReadDigitalReport(window, driver, "175036", true, false);

  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::Stopped);
  // Three blocks taken, then the reading is ended on the register.
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175036", "175005", "175005", "175006"));
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i)
    expected.insert(expected.end(), kDiscountLines.begin(), kDiscountLines.end());
  EXPECT_EQ(File(), FileText(expected));
}

TEST_F(ReadersTest, FileThatCannotBeOpenedIsNotedOnceAndEndsTheReading) {
  const std::string missing = (dir.Path() / "gone" / "report.txt").string();
  reports::ReportFile().ReportPath = missing;
  fake.Reply("175164", TextBlock("раз             "));
  fake.Replies("175005", {{TextBlock("два             "), {}}, {kEnd, {}}});

  const reports::ReadingEnd end = reports::ReadTextReport(window, driver, "175164", false, false);

  // The journal shows what the file lacks from the first line; the reading goes no further.
  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::FileFailed);
  EXPECT_EQ(reports::ShortEndingReason(end),
            "невозможно записать файл " + missing + ": нет такой папки");
  EXPECT_THAT(window.journal,
              ElementsAre("Невозможно открыть файл " + missing + ": нет такой папки", " ",
                          "Текстовый отчет", "раз             "));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("175164", "175006"));
  EXPECT_TRUE(reports::ReportFile().WriteFailed);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // With nothing meant for the file, nothing is noted.
  window.journal.clear();
  reports::ReportFile().WriteFailed = false;
  fake.Reply("175036", kKpkBlock);
  fake.Replies("175005", {{kEnd, {}}});
  EXPECT_TRUE(reports::ReadDigitalReport(window, driver, "175036", true, true).IsWhole());
  EXPECT_THAT(window.journal, IsEmpty());
  EXPECT_FALSE(reports::ReportFile().WriteFailed);
}

TEST_F(ReadersTest, ReadersAppendAfterWhatTheFileHolds) {
  { std::ofstream(path, std::ios::binary) << "before\r\n"; }
  fake.Reply("175036", kDiscountBlock);
  // This one reply serves both readings below, because a single reply is repeated for each call.
  fake.Reply("175005", kEnd);
  fake.Reply("175164", TextBlock("текст"));
  reports::ReadDigitalReport(window, driver, "175036", false, false);
  reports::ReadTextReport(window, driver, "175164", false, false);
  EXPECT_EQ(File(), "before\r\n" + FileText({"Цифровой отчет", kDiscountLines[0], kDiscountLines[1],
                                             " ", "Текстовый отчет", "текст"}));
}

TEST(ReaderSettingsFromEnvironment, WholeNumbersInRangeReplaceTheDefaults) {
  const reports::ReaderSettings defaults;
  {
    testsupport::ScopedEnv wait("ZORVEL_PRINT_WAIT_SECONDS", "30");
    testsupport::ScopedEnv blocks("ZORVEL_MAX_REPORT_BLOCKS", "100000000");
    auto s = reports::ReaderSettingsFromEnvironment();
    EXPECT_EQ(s.printWait, std::chrono::seconds(30));
    EXPECT_EQ(s.maxBlocks, 100000000);
  }
  struct Bad {
    const char* wait;
    const char* blocks;
  };
  const Bad cases[] = {{"0", "0"},
                       {"-5", "-5"},
                       {"12s", "1e3"},
                       {" 7", "7 "},
                       {"604801", "100000001"},
                       {"99999999999999999999999", "99999999999999999999999"}};
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.wait);
    testsupport::ScopedEnv wait("ZORVEL_PRINT_WAIT_SECONDS", bad.wait);
    testsupport::ScopedEnv blocks("ZORVEL_MAX_REPORT_BLOCKS", bad.blocks);
    std::string problem;
    auto s = reports::ReaderSettingsFromEnvironment(&problem);
    EXPECT_EQ(s.printWait, defaults.printWait);
    EXPECT_EQ(s.maxBlocks, defaults.maxBlocks);
    // Not used, and not in silence: each variable named with its range and what it holds.
    EXPECT_THAT(problem, HasSubstr("ZORVEL_PRINT_WAIT_SECONDS: нужно целое число секунд от 1 до "
                                   "604800, задано «" +
                                   std::string(bad.wait).substr(0, 40)));
    EXPECT_THAT(problem, HasSubstr("ZORVEL_MAX_REPORT_BLOCKS: нужно целое число блоков от 1 до "
                                   "100000000, задано «"));
  }
  {
    // Set but empty is the same as unset.
    testsupport::ScopedEnv wait("ZORVEL_PRINT_WAIT_SECONDS", "");
    std::string problem = "x";
    EXPECT_EQ(reports::ReaderSettingsFromEnvironment(&problem).printWait, defaults.printWait);
    EXPECT_EQ(problem, "");
  }
  {
    testsupport::ScopedEnv wait("ZORVEL_PRINT_WAIT_SECONDS", std::string(5000, '9'));
    std::string problem;
    reports::ReaderSettingsFromEnvironment(&problem);
    EXPECT_LT(problem.size(), 200u) << "a long value is cut";
  }
  testsupport::ScopedEnv unset("ZORVEL_PRINT_WAIT_SECONDS", std::nullopt);
  EXPECT_EQ(reports::ReaderSettingsFromEnvironment().printWait, std::chrono::minutes(10));
}

class PrintTest : public ReadersTest {};

TEST_F(PrintTest, WaitsUntilSubModeReadsZero) {
  int refreshes = 0;
  fake.OnMethod(dispid::RefreshMode, [&](testsupport::FakeDriver& f) {
    ++refreshes;
    // The first two refreshes leave SubMode at 5 and the third sets it to 0, so exactly three
    // calls are expected.
    f.Set(dispid::SubMode, refreshes < 3 ? 5 : 0);
    return Result{};
  });

  reports::PrintReportOnDevice(window, driver, "169000007");

  EXPECT_EQ(refreshes, 3);
  EXPECT_THAT(fake.SentCommands(), ElementsAre("169000007"));
  EXPECT_THAT(window.journal, IsEmpty());
  // The status line is filled on success too, with code 0 and its text.
  EXPECT_EQ(window.fields.ResultLine, "(0) Ошибок нет");
}

TEST_F(PrintTest, RefreshModeIsCalledAtLeastOnce) {
  // SubMode is 0 before printing starts. That value may be older than the request, so the routine
  // must refresh once before it trusts it.
  fake.Set(dispid::SubMode, 0);
  reports::PrintReportOnDevice(window, driver, "168");
  EXPECT_EQ(fake.CallsTo(dispid::RefreshMode).size(), 1u);
}

TEST_F(PrintTest, FailedPrintRequestIsWrittenAndShownAndDoesNotWait) {
  fake.Reply("168", "", Result(-16, "Неверный режим", 0, ""));
  EXPECT_EQ(reports::PrintReportOnDevice(window, driver, "168").kind,
            reports::ReadingEnd::Kind::Refused);
  EXPECT_TRUE(fake.CallsTo(dispid::RefreshMode).empty());
  EXPECT_THAT(window.journal, ElementsAre("(-16) Неверный режим"));
  EXPECT_EQ(File(), FileText({"(-16) Неверный режим"}));
  EXPECT_EQ(window.fields.ResultLine, "(-16) Неверный режим");
  // An empty parameter text with number 0 is shown as a standing phrase, so the line is never a
  // bare "(0)".
  EXPECT_EQ(window.fields.ParamLine, "(0) Ошибок в параметрах нет");
}

TEST_F(PrintTest, OnlyALostLinkEndsTheWaitEarly) {
  fake.Set(dispid::SubMode, 5);
  // The results are used in turn, one per call. The wait passes over two successes with SubMode at
  // 5 and stops at the third call, on code -1.
  fake.OnMethod(dispid::RefreshMode, {Result{}, Result{}, Result(-1, "Нет связи")});
  EXPECT_EQ(reports::PrintReportOnDevice(window, driver, "168").kind,
            reports::ReadingEnd::Kind::LinkLost);
  EXPECT_EQ(fake.CallsTo(dispid::RefreshMode).size(), 3u);
  EXPECT_EQ(window.fields.ResultLine, "(-1) Нет связи");

  // Another failing refresh says nothing of the print: the wait goes on until SubMode 0, even
  // when a failing refresh leaves SubMode reading 0.
  fake.ClearLog();
  int refreshes = 0;
  fake.OnMethod(dispid::RefreshMode, [&](testsupport::FakeDriver& f) {
    ++refreshes;
    // Calls 1 to 3 fail with SubMode at 0, call 4 succeeds with 2, and call 5 succeeds with 0.
    // Trusting SubMode after a failure would end the wait at call 1 instead of 5.
    f.Set(dispid::SubMode, refreshes < 4 ? 0 : refreshes < 5 ? 2 : 0);
    return refreshes < 4 ? Result(-4010, "ККМ: принтер занят") : Result{};
  });
  EXPECT_TRUE(reports::PrintReportOnDevice(window, driver, "168").IsWhole());
  EXPECT_EQ(refreshes, 5);
}

TEST_F(PrintTest, WaitAsksAtAPaceNotAsFastAsTheDriverAnswers) {
  reports::ReadingSettings().printWait = std::chrono::milliseconds(100);
  fake.Set(dispid::SubMode, 2);  // never finishes

  EXPECT_EQ(reports::PrintReportOnDevice(window, driver, "168").kind,
            reports::ReadingEnd::Kind::PrintBound);

  // At most one asking every 5 ms (and one more at the bound); a wait without a pace asks the
  // fake driver hundreds of thousands of times in 100 ms.
  const std::size_t asked = fake.CallsTo(dispid::RefreshMode).size();
  EXPECT_GE(asked, 2u);
  EXPECT_LE(asked, 22u);
}

TEST_F(PrintTest, WaitEndsWhenItsBoundRunsOut) {
  // Short enough to run out quickly in a test, while SubMode stays at 5 for good.
  reports::ReadingSettings().printWait = std::chrono::milliseconds(20);
  fake.Set(dispid::SubMode, 5);  // never finishes

  const reports::ReadingEnd end = reports::PrintReportOnDevice(window, driver, "168");

  // The number of polls within 20 ms depends on the machine, so no exact count is asked for.
  EXPECT_GE(fake.CallsTo(dispid::RefreshMode).size(), 1u);
  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::PrintBound);
  // The bound of 20 ms is given as 1 second, not as 0.
  EXPECT_EQ(reports::ShortEndingReason(end), "печать отчета не закончилась за 1 с");
  // The workflow marks it where the report stops; the routine writes nothing of it.
  EXPECT_THAT(window.journal, IsEmpty());
  EXPECT_THAT(window.events, testing::Contains("UpdateData(false)"));
}

}  // namespace
