// SPDX-License-Identifier: MIT
// zorvel-cli at a terminal: the question answered by typing, the progress line of a run over all
// documents and the closing line of a report run; on a real pseudo-terminal, on the driver
// component and the emulated register. Then the pieces that decide what is drawn and said.
#include <gmock/gmock.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/Terminal.h"
#include "tests/support/Process.h"
#include "tests/workflow/CliFixture.h"

namespace workflowtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TerminalResult;

constexpr const char* kScenario = kSmallRegister;

constexpr const char* kPrompt = "Ответ (да/нет): ";

class CliTerminalTest : public CliProcessTest {
 protected:
  CliTerminalTest() : CliProcessTest(kScenario, 120) {}

  // Runs zorvel-cli on a terminal; `typed` is typed once the prompt shows.
  TerminalResult OnTerminal(std::vector<std::string> args, std::string typed = {}) {
    args.insert(args.begin(), ZORVEL_CLI);
    bool done = false;
    TerminalResult r = testsupport::RunOnTerminal(
        args, Env(),
        [&](const std::string& shown) -> std::string {
          if (done || typed.empty() || shown.find(kPrompt) == std::string::npos) return {};
          done = true;
          return typed;
        },
        120);
    EXPECT_FALSE(r.timedOut) << r.terminal;
    return r;
  }
};

// The question of a run over all documents, answered at the keyboard.
TEST_F(CliTerminalTest, TheQuestionIsAskedAndTheTypedAnswerTaken) {
  struct Case {
    const char* typed;
    int status;
    const char* shown;  // on the terminal after the answer
  };
  const Case cases[] = {
      {"да\n", 0, "Итог: сняты все документы: полностью "},
      {"Д\n", 0, "Итог: сняты все документы"},
      {"  YES \n", 0, "Итог: сняты все документы"},
      {"y\n", 0, "Итог: сняты все документы"},
      {"Нет\n", 3, "Итог: ничего не снято"},
      {"НЕТ\n", 3, "Итог: ничего не снято"},
      {"n\n", 3, "Итог: ничего не снято"},
      // Not an answer: asked again.
      {"может\nда\n", 0, "Ответьте «да» или «нет»: "},
      // The end of input is No, and said.
      {"\x04", 3, "ответ «Нет»: ввод закончился"},
      // Ctrl+C while the question waits: No, and the run ends as a signal ends it.
      {"\x03", 130, "ответ «Нет»: прервано сигналом"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::filesystem::remove(file);
    const TerminalResult r =
        OnTerminal({"--file", file.string(), "report", "--all-documents", "--no-print"}, c.typed);
    EXPECT_EQ(r.exitStatus, c.status) << r.terminal;
    // The terminal ends its lines with CR LF.
    EXPECT_THAT(r.terminal, HasSubstr("Это может занять много времени. Продолжить?\r\n" +
                                      std::string(kPrompt)));
    EXPECT_THAT(r.terminal, HasSubstr(c.shown));
    // Said once: no note that the answer was taken for want of one.
    EXPECT_THAT(r.terminal, Not(HasSubstr("--yes отвечает")));
    if (c.status == 0)
      EXPECT_THAT(r.out, HasSubstr("Номер КПК: 1\n"));
    else
      EXPECT_THAT(r.out, Not(HasSubstr("Номер КПК:")));
  }
}

// --yes and --no still answer on a terminal, and a pipe is never asked.
TEST_F(CliTerminalTest, FlagsAndPipesAreNotAsked) {
  for (auto [flag, status] : {std::pair{"--yes", 0}, std::pair{"--no", 3}}) {
    SCOPED_TRACE(flag);
    std::filesystem::remove(file);
    const TerminalResult r =
        OnTerminal({flag, "--file", file.string(), "report", "--all-documents", "--no-print"});
    EXPECT_EQ(r.exitStatus, status) << r.terminal;
    EXPECT_THAT(r.terminal, Not(HasSubstr(kPrompt)));
  }
  std::filesystem::remove(file);
  // Standard input is /dev/null here: No at once, said.
  const testsupport::ProcessResult piped =
      Cli({"--file", file.string(), "report", "--all-documents", "--no-print"});
  EXPECT_EQ(piped.exitStatus, 3);
  EXPECT_THAT(piped.err, Not(HasSubstr(kPrompt)));
  EXPECT_THAT(piped.err, HasSubstr("ответ «Нет» (--yes отвечает «Да»)"));
}

// A run slow enough to be watched: the line counts the documents, gives a rate and the time
// left, is redrawn a few times a second at most, and stays off the journal's pipe. The run ends
// with one closing line; a pipe gets the closing line and no progress.
TEST_F(CliTerminalTest, ProgressLineCountsDocumentsAndTheRunEndsWithOneLine) {
  // The same register, each byte of the link delayed as on a slow serial line.
  nlohmann::json slowRegister = nlohmann::json::parse(kScenario);
  slowRegister["faults"]["byte_delay_us"] = 150;
  const std::string slow = fiskolantest::WriteFile(dir.Path() / "slow.json", slowRegister.dump());
  const uint32_t total = Twin().GetJournal().LastKpk() - Twin().GetJournal().FirstKpk() + 1;
  const auto started = std::chrono::steady_clock::now();
  const TerminalResult r = OnTerminal({"--device", "emulator:" + slow, "--yes", "--file",
                                       file.string(), "report", "--all-documents", "--no-print"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.exitStatus, 0) << r.terminal;

  const std::string total_ = std::to_string(total);
  const std::regex line("\r\x1b\\[KДокументы: ([0-9]+) из " + total_ +
                        " \\(([0-9]+)%\\)(, [0-9]+,[0-9] док/(с|мин)(, осталось ~[0-9][^\r]*)?)?");
  int draws = 0, withRate = 0, withTimeLeft = 0;
  int64_t lastDone = -1;
  for (auto it = std::sregex_iterator(r.terminal.begin(), r.terminal.end(), line);
       it != std::sregex_iterator(); ++it) {
    ++draws;
    const int64_t done = std::stoll((*it)[1]);
    EXPECT_GE(done, lastDone);  // never goes back
    EXPECT_EQ(std::stoll((*it)[2]), done * 100 / total);
    lastDone = done;
    if ((*it)[3].matched) ++withRate;
    if ((*it)[5].matched) ++withTimeLeft;
  }
  ASSERT_GE(draws, 2) << r.terminal;
  EXPECT_GE(withRate, 1);
  EXPECT_GE(withTimeLeft, 1);
  // Four a second at most, whatever the number of documents; one more for the first draw.
  EXPECT_LE(draws, static_cast<int>(took.count() * 4) + 1);
  EXPECT_LT(draws, static_cast<int>(total));
  // The line is wiped before the status lines, and the journal never gets it.
  EXPECT_THAT(r.terminal, HasSubstr("\r\x1b[KРезультат: (0) Ошибок нет"));
  EXPECT_THAT(r.out, Not(HasSubstr("Документы:")));
  EXPECT_THAT(r.out, Not(HasSubstr("\r")));
  EXPECT_THAT(r.terminal, HasSubstr("Итог: сняты все документы: полностью " + total_ + " из " +
                                    total_ + " за "));
  EXPECT_THAT(r.terminal, HasSubstr("; файл отчета: " + file.string()));

  std::filesystem::remove(file);
  const testsupport::ProcessResult piped =
      Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print"});
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("\r")));
  EXPECT_THAT(piped.err, Not(HasSubstr("Документы:")));
  // The closing line is the last one, after the status lines.
  EXPECT_THAT(piped.err,
              ::testing::MatchesRegex(
                  "(.|\n)*Параметр: [^\n]*\nИтог: сняты все документы: полностью " + total_ +
                  " из " + total_ + " за [0-9]+,[0-9] с; файл отчета: " + file.string() + "\n"));
}

TEST(TypedAnswer, TakesTheRussianAndEnglishWordsInAnyCase) {
  struct Case {
    const char* text;
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"д", true},
      {"Да", true},
      {"ДА", true},
      {"дА", true},
      {"y", true},
      {"Yes", true},
      {" yes\r", true},
      {"н", false},
      {"Нет", false},
      {"НЕТ", false},
      {"n", false},
      {"NO", false},
      {"", std::nullopt},
      {"да нет", std::nullopt},
      {"yess", std::nullopt},
      {"ы", std::nullopt},
      {"дa", std::nullopt},  // a Latin "a"
  };
  for (const Case& c : cases) EXPECT_EQ(cli::AnswerFromText(c.text), c.answer) << c.text;
}

// The line at the keyboard of a fake clock: documents drawn four times a second at most, the
// first at once, per cents always; wiped and put back around other text.
TEST(ProgressLine, DrawsDocumentsAFewTimesASecond) {
  std::ostringstream err;
  auto now = std::chrono::steady_clock::time_point{};
  cli::ProgressLine line(err, true, [&] { return now; });
  line.Percent(40);
  line.Percent(90);
  EXPECT_EQ(err.str(), "\r\x1b[KХод: 40%\r\x1b[KХод: 90%");
  err.str("");
  cli::DocumentCount count{0, 1000, 0};
  for (int done = 0; done <= 1000; ++done) {
    count.done = count.whole = done;
    line.Documents(count);
    now += std::chrono::milliseconds(2);  // 1000 documents in two seconds
  }
  const std::string drawn = err.str();
  std::size_t draws = 0;
  for (std::size_t at = drawn.find("Документы:"); at != std::string::npos;
       at = drawn.find("Документы:", at + 1))
    ++draws;
  EXPECT_EQ(draws, 9u) << drawn;  // at 0 ms, then every 250 ms of the 2000
  EXPECT_THAT(drawn, ::testing::StartsWith("\r\x1b[KДокументы: 0 из 1000 (0%)\r"));
  EXPECT_THAT(drawn, HasSubstr("Документы: 125 из 1000 (12%), 500,0 док/с, осталось ~2 с"));
  // A per cent of the bar is not drawn over the documents.
  err.str("");
  line.Percent(50);
  EXPECT_EQ(err.str(), "");
  line.Erase();
  EXPECT_EQ(err.str(), "\r\x1b[K");
  line.Redraw();
  EXPECT_THAT(err.str(), HasSubstr("Документы: 1000 из 1000"));
  err.str("");
  line.End();
  line.Redraw();
  EXPECT_EQ(err.str(), "\r\x1b[K");

  std::ostringstream pipe;
  cli::ProgressLine off(pipe, false, [&] { return now; });
  off.Percent(10);
  off.Documents(count);
  off.Erase();
  EXPECT_EQ(pipe.str(), "");
}

TEST(ProgressLine, RateAndTimeLeftAreReadable) {
  using std::chrono::duration;
  struct Case {
    cli::DocumentCount count;
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {{0, 80, 0}, 0, "Документы: 0 из 80 (0%)"},
      {{12, 80, 12}, 5, "Документы: 12 из 80 (15%), 2,4 док/с, осталось ~29 с"},
      {{3, 600, 3}, 60, "Документы: 3 из 600 (0%), 3,0 док/мин, осталось ~3 ч 19 мин"},
      {{40, 100, 38}, 100, "Документы: 40 из 100 (40%), 24,0 док/мин, осталось ~3 мин"},
      {{10, 10, 10}, 2, "Документы: 10 из 10 (100%), 5,0 док/с"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cli::DocumentsProgressText(c.count, duration<double>(c.seconds)), c.text);
  EXPECT_EQ(cli::DurationText(duration<double>(0.44)), "0,4 с");
  EXPECT_EQ(cli::DurationText(duration<double>(185)), "3 мин 5 с");
}

TEST(RunSummary, SaysWhatWasTakenHowLongAndWhere) {
  using reports::RunEnd;
  struct Case {
    cli::RunFacts facts;
    const char* text;
  };
  const std::string f = "/tmp/r.txt";
  const cli::DocumentCount part{5, 7, 4};
  const Case cases[] = {
      {{RunEnd::Whole, "Запрос итогов активизации", {}, std::chrono::duration<double>(2.44), f},
       "Итог: снят отчет «Запрос итогов активизации» за 2,4 с; файл отчета: /tmp/r.txt"},
      {{RunEnd::Short, "Запрос итогов смены 121", {}, std::chrono::duration<double>(75), f},
       "Итог: отчет «Запрос итогов смены 121» снят не полностью за 1 мин 15 с; файл отчета: "
       "/tmp/r.txt"},
      {{RunEnd::Short, "", part, std::chrono::duration<double>(12), f},
       "Итог: документы сняты не полностью: полностью 4 из 7 за 12 с; файл отчета: /tmp/r.txt"},
      {{RunEnd::Stopped, "", part, std::chrono::duration<double>(1), f},
       "Итог: снятие документов прервано: полностью 4 из 7 за 1,0 с; файл отчета: /tmp/r.txt"},
      {{RunEnd::NotTaken, "", {}, std::chrono::duration<double>(1), f},
       "Итог: ничего не снято за 1,0 с; файл отчета: /tmp/r.txt"},
      {{RunEnd::Failed, "Запрос итогов активизации", {}, std::chrono::duration<double>(0.2), {}},
       "Итог: отчет «Запрос итогов активизации» не снят за 0,2 с; файл отчета не записан"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::RunSummary(c.facts), c.text);
}

}  // namespace
}  // namespace workflowtest
