// SPDX-License-Identifier: MIT
// What the three programs answer without doing their work: --version, zorvel's --help and its
// start without a display, and the shell completion of zorvel-cli against its own --help.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::RunProcess;

// Every variable that could give Qt a display, unset.
const std::map<std::string, std::optional<std::string>> kNoDisplay = {
    {"DISPLAY", std::nullopt},
    {"WAYLAND_DISPLAY", std::nullopt},
    {"QT_QPA_PLATFORM", std::nullopt}};

// The expected first line is joined from literals when the test is built, so the version a program
// prints must equal the ZORVEL_VERSION this test was compiled with.
TEST(ProgramVersions, EachProgramPrintsThePackageVersion) {
  struct Case {
    const char* executable;
    const char* firstLine;
  };
  const Case cases[] = {
      {KKM_EMULATOR, "kkm-emulator " ZORVEL_VERSION "\n"},
#ifdef ZORVEL_CLI
      {ZORVEL_CLI, "zorvel-cli " ZORVEL_VERSION "\n"},
#endif
#ifdef ZORVEL_WINDOW
      {ZORVEL_WINDOW, "zorvel " ZORVEL_VERSION "\n"},
#endif
  };
  for (const Case& c : cases) {
    // No display: the window's --version must not need one.
    ProcessResult r = RunProcess({c.executable, "--version"}, kNoDisplay, 60);
    EXPECT_EQ(r.exitStatus, 0) << c.executable << ": " << r.err;
    // Compares through the first newline and ignores what follows. Output with no newline fails:
    // npos + 1 wraps to 0, leaving an empty string.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.firstLine);
  }
}

#ifdef ZORVEL_WINDOW
TEST(WindowWithoutDisplay, HelpIsRussianAndOpensNoWindow) {
  ProcessResult r = RunProcess({ZORVEL_WINDOW, "--help"}, kNoDisplay, 60);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("Использование: zorvel [ПАРАМЕТРЫ]\n"));
  EXPECT_THAT(r.out, HasSubstr("zorvel-cli"));
  // An empty error stream shows that help was answered without the missing display being reported.
  EXPECT_EQ(r.err, "");
}

// Covers no platform named at all, one named, and a list of two. Each must end in exit status 1
// with the program's own message.
TEST(WindowWithoutDisplay, EndsWithOneAndNamesTheCommandLine) {
  for (const char* platform : {"", "xcb", "wayland;xcb"}) {
    auto env = kNoDisplay;
    // The empty entry leaves the variable unset, as in kNoDisplay, rather than setting it to an
    // empty value.
    if (*platform) env["QT_QPA_PLATFORM"] = platform;
    ProcessResult r = RunProcess({ZORVEL_WINDOW}, env, 60);
    EXPECT_EQ(r.exitStatus, 1) << platform;
    EXPECT_THAT(r.err, HasSubstr("нет графического дисплея")) << platform;
    EXPECT_THAT(r.err, HasSubstr("zorvel-cli")) << platform;
    // The word comes from Qt's own fatal message about platform plugins, which must not reach the
    // user.
    EXPECT_THAT(r.err, Not(HasSubstr("Reinstalling"))) << platform;
  }
}
#endif

#ifdef ZORVEL_CLI
// The option and request names of a zorvel-cli --help text.
std::set<std::string> HelpNames(const std::string& help, bool requests) {
  std::set<std::string> names;
  std::istringstream in(help);
  std::string line;
  bool inRequests = false;
  while (std::getline(in, line)) {
    // An empty or unindented line closes the current section, and only the exact requests heading
    // opens the list of requests.
    if (line.empty() || line[0] != ' ') {
      inRequests = line == "Запросы:";
      continue;
    }
    // Takes the text from column 2 to the next double space: "  -h,--help    Print" gives
    // "-h,--help". Without such a gap the huge length is clamped to the line's end. A deeply
    // indented continuation line gives an empty head, which the option branch skips.
    const std::string head = line.substr(2, line.find("  ", 2) - 2);
    if (requests) {
      if (inRequests) names.insert(head);
      continue;
    }
    if (head.empty() || head[0] != '-') continue;
    std::string word;
    // The added space flushes the last word. "--if-exists TEXT:{append,overwrite}" splits into
    // three words, of which only the first starts with a dash and is kept.
    for (char c : head + " ") {
      if (c == ',' || c == ' ') {
        if (word.starts_with("-")) names.insert(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return names;
}

// The candidates the bash completion offers for the words of a command line, the last one
// being completed.
std::set<std::string> BashCandidates(const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string script = "source '" ZORVEL_SOURCE_DIR
                             "/completion/zorvel-cli.bash' && "
                             "COMP_WORDS=(zorvel-cli" +
                             array + ") && COMP_CWORD=" + std::to_string(words.size()) +
                             " && _zorvel_cli && printf '%s\\n' \"${COMPREPLY[@]}\"";
  ProcessResult r = RunProcess({"/bin/bash", "-c", script}, {}, 60);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::set<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.insert(line);
  return out;
}

std::string Help(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZORVEL_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, {}, 60).out;
}

TEST(BashCompletion, OffersWhatTheHelpLists) {
  const std::string top = Help({"--help"}), report = Help({"report", "--help"});
  std::set<std::string> requests = HelpNames(top, true);
  ASSERT_TRUE(requests.count("ports"));
  EXPECT_EQ(BashCandidates({""}), requests);
  EXPECT_EQ(BashCandidates({"kkm"}), (std::set<std::string>{"kkm-state"}));

  const std::set<std::string> options = HelpNames(top, false);
  ASSERT_TRUE(options.count("--trace"));
  EXPECT_EQ(BashCandidates({"-"}), options);
  std::set<std::string> reportOptions = options;
  for (const std::string& o : HelpNames(report, false)) reportOptions.insert(o);
  EXPECT_EQ(BashCandidates({"--yes", "report", "-"}), reportOptions);
  // Nothing more once the request is there.
  EXPECT_EQ(BashCandidates({"about", ""}), std::set<std::string>{});
  // After "--" a word that starts with "-" is an operand, not an option.
  EXPECT_EQ(BashCandidates({"decode", "--", "-"}), std::set<std::string>{});
  EXPECT_EQ(BashCandidates({"--", "-"}), std::set<std::string>{});
  EXPECT_EQ(BashCandidates({"verify", "--", "--"}), std::set<std::string>{});
}

TEST(BashCompletion, OffersTheFixedValuesOfAnOption) {
  EXPECT_EQ(BashCandidates({"--if-exists", ""}), (std::set<std::string>{"append", "overwrite"}));
  EXPECT_EQ(BashCandidates({"--if-exists", "o"}), (std::set<std::string>{"overwrite"}));
  EXPECT_EQ(BashCandidates({"report", "--type", "shifts"}),
            (std::set<std::string>{"shifts-short", "shifts-full"}));
  // The value of an option is not taken for the request.
  EXPECT_EQ(BashCandidates({"--file", "kkm-state", "kkm"}), (std::set<std::string>{"kkm-state"}));
}

// "report --json" is followed by a file; the state requests' "--json" by nothing; a TCP
// address is offered beside the emulator.
TEST(BashCompletion, OffersFilesAfterTheReportsJsonAndTcpAddresses) {
  const std::string schema = ZORVEL_SOURCE_DIR "/docs/report-data.schema.json";
  const std::string begun = schema.substr(0, schema.size() - 10);  // ".../report-data."
  EXPECT_EQ(BashCandidates({"report", "--type", "1", "--json", begun}),
            std::set<std::string>{schema});
  EXPECT_EQ(BashCandidates({"--file", "a.txt", "report", "--json", begun}),
            std::set<std::string>{schema});
  EXPECT_EQ(BashCandidates({"kkm-state", "--json", begun}), std::set<std::string>{});
  EXPECT_EQ(BashCandidates({"--device", "tc"}), std::set<std::string>{"tcp://127.0.0.1:7778"});
  EXPECT_TRUE(BashCandidates({"--device", ""}).count("tcp://127.0.0.1:7778"));
}

TEST(ZshCompletion, NamesEveryRequestAndOption) {
  std::ifstream in(ZORVEL_SOURCE_DIR "/completion/_zorvel-cli");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_THAT(text.str(), ::testing::StartsWith("#compdef zorvel-cli\n"));
  std::set<std::string> names = HelpNames(Help({"--help"}), true);
  for (const std::string& o : HelpNames(Help({"--help"}), false)) names.insert(o);
  for (const std::string& o : HelpNames(Help({"report", "--help"}), false)) names.insert(o);
  for (const std::string& n : names) EXPECT_THAT(text.str(), HasSubstr(n)) << n;
  // report's --json takes a file, and a TCP address is offered.
  EXPECT_THAT(text.str(), HasSubstr("'--json=[отчет данными JSON в файл]:файл:_files'"));
  EXPECT_THAT(text.str(), HasSubstr("tcp://127.0.0.1:7778"));
  // Where zsh is installed, the script must at least parse.
  for (const char* zsh : {"/usr/bin/zsh", "/bin/zsh"}) {
    if (::access(zsh, X_OK) != 0) continue;
    ProcessResult r = RunProcess({zsh, "-n", ZORVEL_SOURCE_DIR "/completion/_zorvel-cli"}, {}, 60);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    break;
  }
}
#endif

}  // namespace
