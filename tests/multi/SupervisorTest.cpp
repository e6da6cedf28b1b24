// SPDX-License-Identifier: MIT
// The supervisor of many registers against a stand-in child that ends as each test needs: every
// ending is told as itself, one register's fault leaves the others whole, --jobs bounds how many
// run at once, and --resume leaves whole archives alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/Supervisor.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using cli::ListedDevice;
using cli::RegisterOutcome;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

ListedDevice Device(const std::string& name, const std::string& kind,
                    std::optional<std::string> password = std::nullopt) {
  ListedDevice d;
  d.name = name;
  d.address = "emulator:" + kind + "/" + name;
  d.password = std::move(password);
  return d;
}

struct Supervised {
  int status = -1;
  std::string out, err;
  std::map<std::string, RegisterOutcome> outcomes;
};

Supervised Supervise(cli::SupervisorOptions o) {
  o.program = FAKE_ARCHIVE;
  std::ostringstream out, err;
  std::vector<RegisterOutcome> outcomes;
  Supervised r;
  r.status = cli::Supervise(o, out, err, &outcomes);
  r.out = out.str();
  r.err = err.str();
  for (RegisterOutcome& one : outcomes) r.outcomes[one.name] = std::move(one);
  return r;
}

int MostTogether(const fs::path& dir) {
  int most = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.path().filename().string().starts_with("together-")) continue;
    int n = 0;
    std::ifstream(e.path()) >> n;
    most = std::max(most, n);
  }
  return most;
}

TEST(Supervisor, EachRegisterEndsAsItselfAndTheOthersAreWhole) {
  testsupport::TempDir dir;
  cli::SupervisorOptions o;
  o.dir = dir.Path().string();
  o.devices = {Device("a", "whole", "0042"), Device("b", "short"),       Device("c", "crash"),
               Device("d", "hang"),          Device("e", "silent-exit"), Device("f", "whole")};
  o.password = "30";
  o.hangBound = std::chrono::milliseconds(1500);
  const Supervised r = Supervise(o);
  EXPECT_EQ(r.status, 1) << "not every archive is whole";
  ASSERT_EQ(r.outcomes.size(), 6u);
  struct Expected {
    const char* name;
    const char* outcome;
    bool whole;
    const char* text;
    int64_t documents;
  };
  const Expected expected[] = {
      {"a", "whole", true, "снят полностью", 10},
      {"b", "short", false, "снят не полностью", 4},
      {"c", "crashed", false, "процесс завершился сбоем (сигнал SIGKILL)", 3},
      {"d", "hung", false, "завис, процесс снят (нет вестей 1,5 с)", 2},
      {"e", "crashed", false, "процесс завершился сбоем (код выхода 0, итог не сообщен)", 10},
      {"f", "whole", true, "снят полностью", 10},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const RegisterOutcome& got = r.outcomes.at(e.name);
    EXPECT_EQ(got.outcome, e.outcome);
    EXPECT_EQ(got.whole, e.whole);
    EXPECT_EQ(got.text, e.text);
    EXPECT_EQ(got.documents, e.documents);
    EXPECT_EQ(got.folder, (dir.Path() / e.name).string());
    EXPECT_GT(got.seconds, 0.0);
  }
  EXPECT_TRUE(fs::exists(dir.Path() / "a" / "whole"));
  EXPECT_TRUE(fs::exists(dir.Path() / "f" / "whole"));
  EXPECT_LT(r.outcomes.at("d").seconds, 10.0) << "the hung one is killed at its bound";

  // Each child's password: its own, else the common one, and never on its command line.
  EXPECT_THAT(r.outcomes.at("a").lastLines, Contains("пароль: 0042"));
  EXPECT_THAT(r.outcomes.at("b").lastLines, Contains("пароль: 30"));
  // Off a terminal the children's messages are the record, each under its register's name.
  EXPECT_THAT(r.err, HasSubstr("b: Результат: (-1) Нет связи с ККМ\n"));
  // And the ones not whole get their last messages below the table.
  EXPECT_THAT(r.err, HasSubstr("b:\n  пароль: 30\n  Результат: (-1) Нет связи с ККМ\n"));

  std::istringstream table(r.out);
  std::string header, line;
  std::getline(table, header);
  EXPECT_THAT(header, AllOf(HasSubstr("ККМ"), HasSubstr("итог"), HasSubstr("документы"),
                            HasSubstr("время"), HasSubstr("папка")));
  std::getline(table, line);
  EXPECT_THAT(line, AllOf(HasSubstr("a  "), HasSubstr("снят полностью"), HasSubstr("10 из 10"),
                          HasSubstr((dir.Path() / "a").string())));
  // The columns line up: every row's folder starts where the header's "папка" does.
  const auto column = [](const std::string& text, const std::string& word) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.find(word); ++i) chars += (text[i] & 0xC0) != 0x80;
    return chars;
  };
  EXPECT_EQ(column(line, (dir.Path() / "a").string()), column(header, "папка"));
}

// A child that a stop signal ended is stopped, however it told its end: in the table and in its
// last progress line on a terminal alike.
TEST(Supervisor, AChildEndedByAStopSignalIsStoppedInTheTableAndOnTheTerminal) {
  testsupport::TempDir dir;
  cli::SupervisorOptions o;
  o.dir = dir.Path().string();
  o.devices = {Device("a", "signalled"), Device("b", "whole")};
  o.terminal = true;
  const Supervised r = Supervise(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.outcomes.at("a").outcome, "stopped");
  EXPECT_EQ(r.outcomes.at("a").text, "остановлен");
  EXPECT_THAT(r.err, HasSubstr("a: остановлен"));
  EXPECT_THAT(r.err, Not(HasSubstr("a: не снят")));
  EXPECT_THAT(r.err, HasSubstr("b: снят полностью"));
}

TEST(Supervisor, JobsBoundHowManyRunAtOnce) {
  for (int jobs : {0, 2}) {
    SCOPED_TRACE(jobs);
    testsupport::TempDir dir;
    cli::SupervisorOptions o;
    o.dir = dir.Path().string();
    for (int i = 0; i < 5; ++i) o.devices.push_back(Device("k" + std::to_string(i), "whole"));
    o.jobs = jobs;
    const Supervised r = Supervise(o);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, outcome] : r.outcomes) EXPECT_TRUE(outcome.whole) << name;
    if (jobs == 0)
      EXPECT_EQ(MostTogether(dir.Path()), 5) << "all at once";
    else
      EXPECT_EQ(MostTogether(dir.Path()), 2);
  }
}

TEST(Supervisor, ResumeLeavesWholeArchivesAlone) {
  testsupport::TempDir dir;
  cli::SupervisorOptions o;
  o.dir = dir.Path().string();
  o.devices = {Device("a", "whole"), Device("b", "short")};
  Supervised r = Supervise(o);
  EXPECT_EQ(r.status, 1);
  o.resume = true;
  o.devices[1] = Device("b", "whole");  // its link is back
  r = Supervise(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.outcomes.at("a").outcome, "already-whole");
  EXPECT_EQ(r.outcomes.at("a").text, "был цел, не снимался");
  EXPECT_TRUE(r.outcomes.at("a").whole);
  EXPECT_EQ(r.outcomes.at("b").outcome, "whole");
}

TEST(Supervisor, AChildThatCannotBeStartedIsOneOutcomeAmongTheOthers) {
  testsupport::TempDir dir;
  cli::SupervisorOptions o;
  o.dir = dir.Path().string();
  o.devices = {Device("a", "whole")};
  o.program = (dir.Path() / "no-such-program").string();
  std::ostringstream out, err;
  std::vector<RegisterOutcome> outcomes;
  EXPECT_EQ(cli::Supervise(o, out, err, &outcomes), 1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].outcome, "not-run");
  EXPECT_FALSE(outcomes[0].whole);
  EXPECT_THAT(err.str(), HasSubstr("zorvel-cli: a: " + o.program + ": процесс не запущен: "));
}

}  // namespace
