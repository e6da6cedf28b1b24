// SPDX-License-Identifier: MIT
// "zorvel-cli archive --devices FILE DIR" as a program, with the real driver against several
// registers of one kkm-emulator over TCP and over ptys: every register into its own folder as
// "archive" alone writes it, faults of one register (a lost link, a refusal, a killed child, a
// hung one) leaving the others whole, SIGTERM to the parent stopping them all, and --resume
// completing the rest; "verify" on the parent folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using fiskolantest::EmulatorProcess;
using fiskolantest::WriteFile;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::ReadAll;

// A few shifts, about 25 documents: a whole archive in a second or two.
constexpr const char* kJournal =
    R"("journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [2, 4]},
  "clock": {"start": "2005-02-03 12:00:00"})";

std::string Scenario(const std::string& more = {}) {
  return std::string("{") + kJournal + (more.empty() ? "" : ", " + more) + "}";
}

// Every file of a folder with its bytes, but for the times the manifest keeps.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string text = ReadAll(entry.path());
    if (entry.path().filename() == "manifest.json") {
      std::istringstream in(text);
      std::string kept;
      for (std::string line; std::getline(in, line);)
        if (line.find("\"started\"") == std::string::npos &&
            line.find("\"updated\"") == std::string::npos &&
            line.find("\"taken\"") == std::string::npos)
          kept += line + "\n";
      text = kept;
    }
    files[entry.path().filename().string()] = text;
  }
  return files;
}

// The process ids of a process's children.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t c; in >> c;) children.push_back(c);
  return children;
}

std::string CommandLineOf(pid_t pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// zorvel-cli started in the background, its output and errors into files.
class Background {
 public:
  Background(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, const fs::path& outFile,
             const fs::path& errFile) {
    std::vector<std::string> envText = testsupport::ChildEnvironment(env), argText = {ZORVEL_CLI};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    for (auto& s : argText) argv.push_back(s.data());
    envp.push_back(nullptr), argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0 && !status_) {
      for (pid_t c : ChildrenOf(pid_)) ::kill(c, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // Polls until `ready` holds (true), the program ended, or the bound passed (false).
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool Ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  // Its exit status once it ends within the bound (128 + signal when killed), else -1.
  int Wait(std::chrono::seconds bound) {
    WaitUntil([] { return false; }, bound);
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class ManyRegisters : public ::testing::Test {
 protected:
  ManyRegisters() {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
  }
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
            {"XDG_CONFIG_HOME", dir.Path().string()},
            {"FISKOLAN_DEVICE", std::nullopt},
            {"FISKOLAN_TRACE", std::nullopt},
            {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}};
  }
  ProcessResult Cli(std::vector<std::string> args, int timeout = 240) {
    args.insert(args.begin(), ZORVEL_CLI);
    ProcessResult r = testsupport::RunProcess(args, Env(), timeout);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  std::string File(const std::string& name, const std::string& text) {
    return WriteFile(dir.Path() / name, text);
  }
  // A device list of the registers' ready lines, named r1, r2, …
  std::string DeviceList(const std::vector<std::string>& ready, const std::string& extra = {}) {
    std::string text = "# the registers of the test\n";
    for (std::size_t i = 0; i < ready.size(); ++i)
      text += "r" + std::to_string(i + 1) + " " + ready[i].substr(0, ready[i].find(' ')) + "\n";
    return File("devices.txt", text + extra);
  }
  // The folder register k (from 1) of the emulator's defaults archives into.
  fs::path FolderOf(int k) const {
    const std::string factory = std::to_string(12345678 + k - 1);
    const std::string eklz = std::to_string(123456789 + k - 1);
    return parent / (std::string(12 - factory.size(), '0') + factory + "-" +
                     std::string(10 - eklz.size(), '0') + eklz);
  }
  // The table row of a register.
  static std::string RowOf(const std::string& table, const std::string& name) {
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(name + " ")) return line;
    return {};
  }

  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  fs::path parent = dir.Path() / "archives";
};

// Each register in its own folder, byte for byte what "archive" alone writes of it; over ptys and
// TCP at once; then verify on the parent folder, and a second run without --resume refused.
TEST_F(ManyRegisters, EveryRegisterIntoItsOwnFolderAsArchiveAloneWritesIt) {
  const std::string scenario = File("s.json", Scenario());
  EmulatorProcess tcp({"--tcp", "0", "--registers", "2", "--scenario", scenario}, {}, 2);
  ASSERT_EQ(tcp.ReadyLines().size(), 2u);
  EmulatorProcess pty({"--pty", "--registers", "3", "--scenario", scenario}, {}, 3);
  ASSERT_EQ(pty.ReadyLines().size(), 3u);
  // The third pty register is register 3 of its own emulator: the same numbers as the TCP ones'
  // would be for 3; register 1 and 2 of the ptys are the same registers as those over TCP, so
  // the list takes only the third of them.
  const std::string list =
      DeviceList({tcp.ReadyLines()[0], tcp.ReadyLines()[1], pty.ReadyLines()[2]});
  ProcessResult r = Cli({"archive", "--devices", list, parent.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_THAT(RowOf(r.out, "r" + std::to_string(k)),
                AllOf(HasSubstr("снят полностью"), HasSubstr(FolderOf(k).string())));
    EXPECT_TRUE(fs::exists(FolderOf(k) / "manifest.json"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 3);

  // Register 2 alone, by "archive" on its own: the same files.
  const fs::path alone = dir.Path() / "alone";
  ProcessResult single =
      Cli({"--device", pty.ReadyLines()[1].substr(0, pty.ReadyLines()[1].find(' ')), "archive",
           alone.string()});
  ASSERT_EQ(single.exitStatus, 0) << single.err;
  EXPECT_EQ(Contents(alone), Contents(FolderOf(2)));

  ProcessResult v = Cli({"verify", parent.string()});
  EXPECT_EQ(v.exitStatus, 0) << v.out << v.err;
  for (int k = 1; k <= 3; ++k)
    EXPECT_THAT(v.out, HasSubstr(FolderOf(k).filename().string() + "  все проверки выполнены"));

  // Without --resume a folder that holds an archive is refused and left as it was.
  const auto before = Contents(FolderOf(1));
  ProcessResult again = Cli({"archive", "--devices", list, parent.string()});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_THAT(RowOf(again.out, "r1"), HasSubstr("отказ: папка не тронута"));
  EXPECT_THAT(again.err, HasSubstr("уже есть архив; чтобы продолжить его, задайте --resume"));
  EXPECT_EQ(Contents(FolderOf(1)), before);
}

// One register loses its link, one refuses a report, one's child is killed and one's hangs:
// each ends as itself, the others are whole, and --resume on registers without faults
// completes every archive, leaving the whole ones alone.
TEST_F(ManyRegisters, FaultsOfOneRegisterLeaveTheOthersWholeAndResumeCompletesThem) {
  const std::string scenario = File("s.json", Scenario());
  // Slow enough for the test to catch registers 4 and 5 at work.
  const std::string slow = File("slow.json", Scenario(R"("faults": {"baud": 19200})"));
  const std::string lost = File(
      "lost.json", Scenario(R"("faults": {"link": [{"kind": "lost", "at": 600, "count": 0}]})"));
  const std::string refuses =
      File("refuses.json", Scenario(R"("results": [{"prefix": "175005", "code": 7, "skip": 30}])"));
  std::vector<std::string> ready;
  {
    EmulatorProcess registers(
        {"--tcp", "0", "--registers", "6", "--scenario", scenario, "--scenario-for", "2", lost,
         "--scenario-for", "3", refuses, "--scenario-for", "4", slow, "--scenario-for", "5", slow},
        {}, 6);
    ASSERT_EQ(registers.ReadyLines().size(), 6u);
    const std::string list = DeviceList(registers.ReadyLines());
    const fs::path out = dir.Path() / "out.txt", err = dir.Path() / "err.txt";
    Background run({"archive", "--devices", list, "--hang-seconds", "3", parent.string()}, Env(),
                   out, err);
    // Register 4's child killed and register 5's stopped (SIGSTOP: hung) once they are at work.
    std::map<std::string, pid_t> childOf;
    ASSERT_TRUE(run.WaitUntil(
        [&] {
          for (pid_t c : ChildrenOf(run.Pid())) {
            const std::string cmd = CommandLineOf(c);
            for (int k : {4, 5}) {
              const std::string address =
                  registers.ReadyLines()[k - 1].substr(0, registers.ReadyLines()[k - 1].find(' '));
              if (cmd.find(address + " ") != std::string::npos)
                childOf["r" + std::to_string(k)] = c;
            }
          }
          return childOf.size() == 2 && fs::exists(FolderOf(4) / "manifest.json") &&
                 fs::exists(FolderOf(5) / "manifest.json");
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(::kill(childOf["r4"], SIGKILL), 0);
    ASSERT_EQ(::kill(childOf["r5"], SIGSTOP), 0);
    EXPECT_EQ(run.Wait(std::chrono::seconds(120)), 1);
    const std::string table = ReadAll(out);
    const std::string messages = ReadAll(err);
    EXPECT_THAT(RowOf(table, "r1"), HasSubstr("снят полностью"));
    EXPECT_THAT(RowOf(table, "r6"), HasSubstr("снят полностью"));
    EXPECT_THAT(RowOf(table, "r2"), HasSubstr("снят не полностью"));
    EXPECT_THAT(RowOf(table, "r3"), HasSubstr("снят не полностью"));
    EXPECT_THAT(RowOf(table, "r4"), HasSubstr("процесс завершился сбоем (сигнал SIGKILL)"));
    EXPECT_THAT(RowOf(table, "r5"), HasSubstr("завис, процесс снят (нет вестей 3,0 с)"));
    EXPECT_THAT(messages, HasSubstr("r2: Архив снят не полностью: " + FolderOf(2).string()));
    EXPECT_THAT(messages, HasSubstr("r3: Архив снят не полностью: " + FolderOf(3).string()));
    for (int k : {1, 6}) {
      ProcessResult v = Cli({"verify", FolderOf(k).string()});
      EXPECT_EQ(v.exitStatus, 0) << k << v.out;
    }
    ProcessResult v = Cli({"verify", parent.string()});
    EXPECT_EQ(v.exitStatus, 1) << v.out;
    EXPECT_THAT(v.out, HasSubstr(FolderOf(1).filename().string() + "  все проверки выполнены"));
    EXPECT_THAT(v.out, HasSubstr(FolderOf(2).filename().string() + "  не выполнено проверок: "));
    EXPECT_EQ(registers.Stop(), 0);
  }

  const auto whole1 = Contents(FolderOf(1));
  // The same registers, their faults mended.
  EmulatorProcess mended({"--pty", "--registers", "6", "--scenario", scenario}, {}, 6);
  ASSERT_EQ(mended.ReadyLines().size(), 6u);
  const std::string list = DeviceList(mended.ReadyLines());
  ProcessResult resumed =
      Cli({"archive", "--devices", list, "--resume", "--jobs", "3", parent.string()});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.out << resumed.err;
  EXPECT_THAT(RowOf(resumed.out, "r1"), HasSubstr("был цел, не снимался"));
  EXPECT_THAT(RowOf(resumed.out, "r2"), HasSubstr("снят полностью"));
  EXPECT_EQ(Contents(FolderOf(1)), whole1) << "a whole archive is left alone";
  ProcessResult v = Cli({"verify", parent.string()});
  EXPECT_EQ(v.exitStatus, 0) << v.out << v.err;
}

// SIGTERM to the parent stops every register: each ends its reading and marks its file, the
// table says so and the status is 143; --resume then completes them all.
TEST_F(ManyRegisters, SigtermToTheParentStopsThemAllAndResumeCompletesThem) {
  const std::string slow = File("slow.json", Scenario(R"("faults": {"baud": 19200})"));
  EmulatorProcess registers({"--pty", "--registers", "3", "--scenario", slow}, {}, 3);
  ASSERT_EQ(registers.ReadyLines().size(), 3u);
  const std::string list = DeviceList(registers.ReadyLines());
  const fs::path out = dir.Path() / "out.txt", err = dir.Path() / "err.txt";
  {
    Background run({"archive", "--devices", list, parent.string()}, Env(), out, err);
    ASSERT_TRUE(run.WaitUntil(
        [&] {
          for (int k = 1; k <= 3; ++k)
            if (!fs::exists(FolderOf(k) / "manifest.json")) return false;
          return true;
        },
        std::chrono::seconds(60)));
    const std::vector<pid_t> children = ChildrenOf(run.Pid());
    EXPECT_EQ(children.size(), 3u);
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.Wait(std::chrono::seconds(90)), 143);
    for (pid_t c : children) EXPECT_NE(::kill(c, 0), 0) << "child " << c << " still there";
  }
  const std::string table = ReadAll(out);
  for (int k = 1; k <= 3; ++k)
    EXPECT_THAT(RowOf(table, "r" + std::to_string(k)), HasSubstr("остановлен")) << ReadAll(err);
  EXPECT_THAT(ReadAll(err), HasSubstr("zorvel-cli: остановлено сигналом SIGTERM"));
  // Each child tells its stop as a stop, with the part it came in or before.
  EXPECT_THAT(ReadAll(err), HasSubstr("снятие архива остановлено"));
  EXPECT_THAT(ReadAll(err), Not(HasSubstr("Невозможно")));

  const std::string fast = File("fast.json", Scenario());
  EmulatorProcess again({"--tcp", "0", "--registers", "3", "--scenario", fast}, {}, 3);
  ASSERT_EQ(again.ReadyLines().size(), 3u);
  ProcessResult resumed =
      Cli({"archive", "--devices", DeviceList(again.ReadyLines()), "--resume", parent.string()});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.out << resumed.err;
  ProcessResult v = Cli({"verify", parent.string()});
  EXPECT_EQ(v.exitStatus, 0) << v.out << v.err;
}

// Two lines of the list that reach one register: one run writes the folder, the other is
// refused, and the list's own faults are usage errors told before anything starts.
TEST_F(ManyRegisters, OneRegisterTwiceInTheListAndBadListsAreRefused) {
  const std::string scenario = File("s.json", Scenario());
  const std::string list =
      File("twice.txt", "a emulator:" + scenario + "\nb emulator:" + scenario + "\n");
  ProcessResult r = Cli({"archive", "--devices", list, parent.string()});
  EXPECT_EQ(r.exitStatus, 1);
  const bool aWhole = RowOf(r.out, "a").find("снят полностью") != std::string::npos;
  const bool bWhole = RowOf(r.out, "b").find("снят полностью") != std::string::npos;
  EXPECT_NE(aWhole, bWhole) << r.out;
  // The second is refused by the lock while the first writes, or by the archive it finds after.
  EXPECT_THAT(r.err,
              AnyOf(HasSubstr("уже пишет другой запуск (две строки списка ведут к одной ККМ?)"),
                    HasSubstr("уже есть архив; чтобы продолжить его, задайте --resume")));
  EXPECT_EQ(Cli({"verify", FolderOf(1).string()}).exitStatus, 0);

  const std::string bad = File("bad.txt", "a tcp://127.0.0.1:1\nb\n");
  ProcessResult usage = Cli({"archive", "--devices", bad, (dir.Path() / "other").string()});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_THAT(usage.err, HasSubstr("--devices: " + bad + ": строка 2: у ККМ «b» нет адреса"));
  EXPECT_FALSE(fs::exists(dir.Path() / "other")) << "nothing made for a bad list";
}

// On a terminal: one line per register, redrawn in place, with its part, documents done out of
// the total and the time left; the table on standard output.
TEST_F(ManyRegisters, OnATerminalEachRegisterHasItsProgressLine) {
  const std::string slow = File("slow.json", Scenario(R"("faults": {"baud": 57600})"));
  EmulatorProcess registers({"--pty", "--registers", "2", "--scenario", slow}, {}, 2);
  ASSERT_EQ(registers.ReadyLines().size(), 2u);
  const std::string list = DeviceList(registers.ReadyLines());
  testsupport::TerminalResult r = testsupport::RunOnTerminal(
      {ZORVEL_CLI, "archive", "--devices", list, parent.string()}, Env(),
      [](const std::string&) { return std::string(); }, 240);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.terminal;
  for (const char* name : {"r1", "r2"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(r.terminal, HasSubstr(std::string("\r\033[K") + name + ": 4 из 6, смены: "));
    EXPECT_THAT(r.terminal, HasSubstr(std::string("\r\033[K") + name + ": 6 из 6, документы: "));
    EXPECT_THAT(RowOf(r.out, name), HasSubstr("снят полностью"));
  }
  EXPECT_THAT(r.terminal, HasSubstr(", осталось ~"));
  // Two lines drawn: the cursor goes back up two lines to redraw them.
  EXPECT_THAT(r.terminal, HasSubstr("\r\033[2A"));
  EXPECT_THAT(r.terminal, Not(HasSubstr("Архив снят полностью"))) << "no child's own lines between";
}

}  // namespace
