// SPDX-License-Identifier: MIT
// zorvel-cli stopped by a termination signal while it takes a long report from a kkm-emulator
// process: the report file ends with one mark after whole lines, the register is out of the
// report mode, the device is switched off, and the exit status is 128 + the signal's number.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "reports/Readers.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/CoreDumps.h"
#include "tests/support/Process.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The register of these tests; the run against kkm-emulator adds a delay per byte (a slow
// serial line) so that a report lasts long enough to be stopped in its middle.
const char kRegister[] = R"("journal": {"seed": 5, "shifts": 12, "receipts_per_shift": [3, 5]},
  "clock": {"start": "2005-02-03 12:00:00"})";

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// The report part of a report file (after the dump and the header), as lines.
std::vector<std::string> ReportPart(const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  const std::size_t header = bytes.find(kHeader);
  if (header == std::string::npos) return {};
  return SplitLines(platform::text::Cp1251ToUtf8(bytes.substr(header + kHeader.size())), "\r\n");
}

// The commands the driver sent, from its trace ("hh:mm:ss.mmm > 175005"), and its last line.
struct Trace {
  std::vector<std::string> commands;
  std::string lastLine;
};
Trace ReadTrace(const std::filesystem::path& path) {
  Trace t;
  for (const std::string& line : SplitLines(ReadBytes(path), "\n")) {
    const std::size_t mark = line.find(" > ");
    if (mark != std::string::npos) t.commands.push_back(line.substr(mark + 3));
    t.lastLine = line.substr(std::min(line.size(), line.find(' ') + 1));
  }
  return t;
}

bool IsMark(const std::string& line) {
  return line.starts_with("Отчет снят не полностью: ") ||
         line.starts_with("Документ снят не полностью: ");
}

// zorvel-cli as a child whose output is read while it runs. Every wait has a bound; a child
// still running at the end is killed by its own process id.
class RunningCli {
 public:
  RunningCli(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> envText = testsupport::ChildEnvironment(env), argText = {ZORVEL_CLI};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    for (auto& s : argText) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
  }
  ~RunningCli() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  bool Started() const { return pid_ > 0 && fds_[0] >= 0; }
  void Signal(int signal) const { ::kill(pid_, signal); }

  // Until standard output holds `lines` whole lines; false if the output ended or the bound
  // passed first.
  bool WaitForLines(std::size_t lines, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (std::count(out.begin(), out.end(), '\n') < static_cast<std::ptrdiff_t>(lines)) {
      if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
    }
    return true;
  }

  // Sends SIGSTOP and waits until the child has stopped; false if it did not within the bound.
  bool Pause(std::chrono::seconds bound) {
    ::kill(pid_, SIGSTOP);
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (got == pid_ && WIFSTOPPED(status)) return true;
      if (got == pid_) {
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Reads both streams to their end and waits for the exit. The exit code; 1000 + the signal
  // for a child killed by one; -1 when the bound passed (the child is then killed).
  int Finish(std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while ((fds_[0] >= 0 || fds_[1] >= 0) && Clock::now() < deadline) ReadSome(deadline);
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!status_) return -1;
    if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    return WIFSIGNALED(*status_) ? 1000 + WTERMSIG(*status_) : -1;
  }

  std::string out, err;

 private:
  // One poll of both streams; false when both have ended.
  bool ReadSome(Clock::time_point deadline) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(p, 2,
               static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 200)))) <= 0)
      return fds_[0] >= 0 || fds_[1] >= 0;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
    return fds_[0] >= 0 || fds_[1] >= 0;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::optional<int> status_;
};

class CliStopTest : public ::testing::Test {
 protected:
  CliStopTest() {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
    fiskolantest::WriteFile(fast, std::string("{") + kRegister + "}");
  }
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
            {"XDG_CONFIG_HOME", dir.Path().string()},
            {"FISKOLAN_DEVICE", std::nullopt},
            {"FISKOLAN_TRACE", trace.string()},
            {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}};
  }
  // kkm-emulator serving the register with `byteDelayUs` per byte, on a free TCP port.
  std::unique_ptr<fiskolantest::EmulatorProcess> SlowRegister(int byteDelayUs) {
    const std::string slow =
        fiskolantest::WriteFile(dir.Path() / "slow.json", std::string("{") + kRegister +
                                                              R"(, "faults": {"byte_delay_us": )" +
                                                              std::to_string(byteDelayUs) + "}}");
    return std::make_unique<fiskolantest::EmulatorProcess>(
        std::vector<std::string>{"--tcp", "0", "--scenario", slow});
  }
  // A run to its end, on the same register built in the driver.
  testsupport::ProcessResult Whole(std::vector<std::string> args) {
    args.insert(args.begin(), {ZORVEL_CLI, "--device", "emulator:" + fast.string()});
    testsupport::ProcessResult r = testsupport::RunProcess(args, Env(), 120);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  // The "Режим:" line that kkm-state gives for the register now.
  std::string ModeLine(const std::string& address) {
    testsupport::ProcessResult r =
        testsupport::RunProcess({ZORVEL_CLI, "--device", address, "kkm-state"}, Env(), 60);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const std::string& line : SplitLines(r.out, "\n"))
      if (line.starts_with("Режим: ")) return line;
    return "(no mode line in: " + r.out + ")";
  }

  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  std::filesystem::path fast = dir.Path() / "register.json";
  std::filesystem::path file = dir.Path() / "report.txt";
  std::filesystem::path trace = dir.Path() / "trace.txt";
};

const std::vector<std::string> kAllDocuments = {"--yes", "report", "--all-documents", "--no-print"};
const std::vector<std::string> kShifts = {"report", "--type",     "shifts-full", "--shift-from",
                                          "121",    "--shift-to", "131",         "--no-print"};

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

TEST_F(CliStopTest, TheFirstSignalStopsTheReportCleanly) {
  struct Case {
    const char* what;
    int signal;
    bool allDocuments;
    std::size_t afterLines;  // journal lines on standard output before the signal
  };
  // The run over all documents writes two journal lines a document, the report of shifts its
  // digital part up to line 122 and its text part after.
  const Case cases[] = {
      {"all documents, at the first document", SIGTERM, true, 2},
      {"all documents, further on", SIGTERM, true, 15},
      {"all documents, SIGINT", SIGINT, true, 8},
      {"shifts, in the digital part", SIGTERM, false, 10},
      {"shifts, in the text part", SIGTERM, false, 130},
      {"shifts, SIGHUP", SIGHUP, false, 60},
  };
  const testsupport::ProcessResult allWhole =
      Whole({"--file", (dir.Path() / "all.txt").string(), "--yes", "report", "--all-documents",
             "--no-print"});
  const testsupport::ProcessResult shiftsWhole = [&] {
    std::vector<std::string> args = {"--file", (dir.Path() / "shifts.txt").string()};
    args.insert(args.end(), kShifts.begin(), kShifts.end());
    return Whole(args);
  }();
  ASSERT_EQ(allWhole.exitStatus, 0) << allWhole.err;
  ASSERT_EQ(shiftsWhole.exitStatus, 0) << shiftsWhole.err;
  const std::vector<std::string> allFile = ReportPart(dir.Path() / "all.txt");
  const std::vector<std::string> shiftsFile = ReportPart(dir.Path() / "shifts.txt");
  ASSERT_GT(SplitLines(allWhole.out, "\n").size(), 100u);
  ASSERT_GT(SplitLines(shiftsWhole.out, "\n").size(), 200u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    std::filesystem::remove(trace);
    const auto emulator = SlowRegister(300);
    ASSERT_FALSE(emulator->ReadyLine().empty());
    std::vector<std::string> args = {"--device", emulator->ReadyLine(), "--file", file.string()};
    const auto& request = c.allDocuments ? kAllDocuments : kShifts;
    args.insert(args.end(), request.begin(), request.end());
    RunningCli cli(args, Env());
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForLines(c.afterLines, std::chrono::seconds(60))) << cli.out << cli.err;
    cli.Signal(c.signal);
    const int status = cli.Finish(std::chrono::seconds(60));

    EXPECT_EQ(status, 128 + c.signal) << cli.err;
    EXPECT_THAT(cli.err, HasSubstr(std::string("zorvel-cli: остановлено сигналом ") +
                                   SignalName(c.signal) + "\n"));
    EXPECT_THAT(cli.err, Not(HasSubstr("устройство не выключено")));

    // The file: whole lines of the report as a run to the end gives them, then one mark.
    const std::vector<std::string> got = ReportPart(file);
    const std::vector<std::string>& whole = c.allDocuments ? allFile : shiftsFile;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), IsMark), 1);
    // Between two documents the stop cuts the run; inside one it cuts the document.
    const std::string& mark = got.back();
    if (c.allDocuments && mark.starts_with("Документ"))
      EXPECT_EQ(mark, reports::DocumentCutLine(reports::kStoppedReason));
    else
      EXPECT_EQ(mark, reports::ReportCutLine(reports::kStoppedReason));
    ASSERT_LT(got.size(), whole.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, whole.begin()))
        << "the lines before the mark are not the report's own";

    // The journal: the same lines, the mark, and for the documents the closing count.
    std::vector<std::string> journal = SplitLines(cli.out, "\n");
    const std::vector<std::string> wholeJournal =
        SplitLines((c.allDocuments ? allWhole : shiftsWhole).out, "\n");
    ASSERT_GE(journal.size(), c.afterLines + (c.allDocuments ? 1 : 0));
    // The status lines: "Результат:" ends on the mark; for the documents "Параметр:" gives
    // the closing count.
    if (c.allDocuments) {
      EXPECT_THAT(journal.back(), ::testing::StartsWith("Документов снято полностью: "));
      EXPECT_THAT(cli.err, HasSubstr("Параметр: " + journal.back() + "\n"));
      journal.pop_back();
    }
    EXPECT_EQ(journal.back(), mark);
    EXPECT_THAT(cli.err, HasSubstr("Результат: " + mark + "\n"));
    EXPECT_TRUE(std::equal(journal.begin(), journal.end() - 1, wholeJournal.begin()));

    // The reading was ended, then the report mode left, then the device switched off.
    const Trace t = ReadTrace(trace);
    ASSERT_GE(t.commands.size(), 3u);
    EXPECT_EQ(t.commands.back(), "017000");
    EXPECT_THAT(t.commands[t.commands.size() - 2], ::testing::StartsWith("030"));
    const auto lastReading =
        std::find_if(t.commands.rbegin(), t.commands.rend(),
                     [](const std::string& command) { return command.starts_with("175"); });
    ASSERT_NE(lastReading, t.commands.rend());
    EXPECT_EQ(*lastReading, "175006");
    EXPECT_EQ(t.lastLine, "device off");
    EXPECT_EQ(ModeLine(emulator->ReadyLine()), "Режим: 0.0");
  }
}

// A signal during the device dump at the top of a new file: the dump ends before its next
// exchange, its mark is the file's last line, no report follows, and the exit status is the
// signal's.
TEST_F(CliStopTest, TheFirstSignalStopsTheDumpAtItsNextExchange) {
  const auto emulator = SlowRegister(3000);
  ASSERT_FALSE(emulator->ReadyLine().empty());
  RunningCli cli({"--device", emulator->ReadyLine(), "--file", file.string(), "report", "--type",
                  "activation", "--no-print"},
                 Env());
  ASSERT_TRUE(cli.Started());
  // Among the dump's register reads.
  auto reading = [&] {
    const std::vector<std::string> sent = ReadTrace(trace).commands;
    return std::count(sent.begin(), sent.end(), "145003001001") > 0;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!reading() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(reading()) << cli.err;
  const std::size_t sentBefore = ReadTrace(trace).commands.size();
  cli.Signal(SIGTERM);
  const int status = cli.Finish(std::chrono::seconds(60));

  EXPECT_EQ(status, 128 + SIGTERM) << cli.err;
  const std::string mark =
      "Сведения о ККМ сняты не полностью: " + std::string(reports::kStoppedReason);
  EXPECT_THAT(cli.err, HasSubstr("Результат: " + mark + "\n"));
  const std::string bytes = platform::text::Cp1251ToUtf8(ReadBytes(file));
  EXPECT_TRUE(bytes.ends_with("\r\n\r\n" + mark + "\r\n")) << bytes.substr(bytes.size() - 200);
  EXPECT_EQ(bytes.find("Регистры ККМ"), std::string::npos);
  EXPECT_EQ(bytes.find("Отчеты из ЭКЛЗ"), std::string::npos);
  // After the signal: at most the exchange begun as it came, then leaving the mode and
  // switching off.
  const Trace t = ReadTrace(trace);
  ASSERT_GE(t.commands.size(), sentBefore + 2);
  EXPECT_LE(t.commands.size(), sentBefore + 3);
  EXPECT_THAT(t.commands[t.commands.size() - 2], ::testing::StartsWith("030"));
  EXPECT_EQ(t.commands.back(), "017000");
  EXPECT_EQ(t.lastLine, "device off");
}

// A second signal ends the process where it is: no mark, no status lines, the register left in
// the report mode. Both signals are sent while the program is paused, so that the second is
// taken before any exchange could end the run cleanly; the lower number is taken first.
TEST_F(CliStopTest, ASecondSignalEndsTheProgramAtOnce) {
  const auto emulator = SlowRegister(300);
  ASSERT_FALSE(emulator->ReadyLine().empty());
  std::vector<std::string> args = {"--device", emulator->ReadyLine(), "--file", file.string()};
  args.insert(args.end(), kAllDocuments.begin(), kAllDocuments.end());
  RunningCli cli(args, Env());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.WaitForLines(6, std::chrono::seconds(60))) << cli.out << cli.err;
  ASSERT_TRUE(cli.Pause(std::chrono::seconds(10)));
  cli.Signal(SIGINT);
  cli.Signal(SIGTERM);
  cli.Signal(SIGCONT);
  const int status = cli.Finish(std::chrono::seconds(60));

  EXPECT_EQ(status, 128 + SIGINT) << cli.err;
  EXPECT_THAT(cli.err, Not(HasSubstr("Результат:")));
  EXPECT_THAT(cli.err, Not(HasSubstr("остановлено сигналом")));
  const std::vector<std::string> got = ReportPart(file);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), IsMark), 0);
  const Trace t = ReadTrace(trace);
  EXPECT_NE(t.lastLine, "device off");
  EXPECT_TRUE(std::none_of(t.commands.begin(), t.commands.end(),
                           [](const std::string& command) { return command == "017000"; }));
  EXPECT_EQ(ModeLine(emulator->ReadyLine()), "Режим: 6.0");
}

// A request that is no report is not stopped: it gives all its lines, then the device is
// switched off and the status says the signal.
TEST_F(CliStopTest, AShortRequestFinishesThenEndsWithTheSignal) {
  const auto emulator = SlowRegister(3000);
  ASSERT_FALSE(emulator->ReadyLine().empty());
  const testsupport::ProcessResult unstopped = testsupport::RunProcess(
      {ZORVEL_CLI, "--device", emulator->ReadyLine(), "kkm-state"}, Env(), 60);
  ASSERT_EQ(unstopped.exitStatus, 0) << unstopped.err;
  ASSERT_GT(SplitLines(unstopped.out, "\n").size(), 10u);
  std::filesystem::remove(trace);

  RunningCli cli({"--device", emulator->ReadyLine(), "kkm-state"}, Env());
  ASSERT_TRUE(cli.Started());
  // The request has begun once its own "063" follows the one of switching on.
  auto begun = [&] {
    const std::vector<std::string> sent = ReadTrace(trace).commands;
    return std::count(sent.begin(), sent.end(), "063") >= 2;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!begun() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(begun()) << cli.err;
  cli.Signal(SIGTERM);
  const int status = cli.Finish(std::chrono::seconds(60));

  EXPECT_EQ(status, 128 + SIGTERM) << cli.err;
  EXPECT_EQ(cli.out, unstopped.out);
  EXPECT_THAT(cli.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  const Trace t = ReadTrace(trace);
  ASSERT_FALSE(t.commands.empty());
  EXPECT_EQ(t.commands.back(), "017000");
  EXPECT_EQ(t.lastLine, "device off");
}

// A crash while the password is held leaves no core file to read it from. The system must
// write core files into the crashing program's folder for this to show anything; where it
// does not (a core handler program, a container), the test says so and is skipped.
TEST_F(CliStopTest, ACrashLeavesNoCoreFileWithThePassword) {
  const std::filesystem::path folder = dir.Path() / "crash";
  std::filesystem::create_directory(folder);
  testsupport::CoreDumpsInto cores(folder);
  if (!cores.CoresLandHere()) GTEST_SKIP() << testsupport::CoreDumpsInto::Why();

  const auto emulator = SlowRegister(300);
  ASSERT_FALSE(emulator->ReadyLine().empty());
  std::vector<std::string> args = {"--device", emulator->ReadyLine(), "--password", "30",
                                   "--file",   file.string()};
  args.insert(args.end(), kAllDocuments.begin(), kAllDocuments.end());
  RunningCli cli(args, Env());
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.WaitForLines(4, std::chrono::seconds(60))) << cli.out << cli.err;
  cli.Signal(SIGQUIT);  // would dump core
  EXPECT_EQ(cli.Finish(std::chrono::seconds(60)), 1000 + SIGQUIT);
  EXPECT_THAT(testsupport::CoreFiles(folder), ::testing::IsEmpty());
}

}  // namespace
}  // namespace workflowtest
