// SPDX-License-Identifier: MIT
#include "cli/Supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "cli/Terminal.h"

extern char** environ;

namespace cli {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// A line from a child longer than this is no line of ours: cut there.
constexpr std::size_t kMaxLine = 64 * 1024;
// The child's messages kept for the table's notes.
constexpr std::size_t kKeptLines = 3;
// The descriptor the child tells its progress on.
constexpr int kProgressFd = 3;

bool WriteAllBounded(int fd, const char* data, std::size_t size) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

ProgressPipe::ProgressPipe(int fd) : fd_(fd) {
  if (fd_ >= 0) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  }
}

ProgressPipe::~ProgressPipe() {
  if (fd_ >= 0) ::close(fd_);
}

void ProgressPipe::Write(const std::string& line) {
  if (fd_ < 0) return;
  const std::string text = line + "\n";
  // A parent that does not read within the bound is gone or stuck: told no more.
  if (!WriteAllBounded(fd_, text.data(), text.size())) {
    ::close(fd_);
    fd_ = -1;
  }
}

void ProgressPipe::Folder(const std::string& folder) {
  Write(Json{{"folder", folder}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void ProgressPipe::Stage(const std::string& stage, int number, int stages, int64_t done,
                         int64_t total) {
  lastBeat_ = Clock::now();
  Write(Json{{"stage", stage},
             {"stageNumber", number},
             {"stages", stages},
             {"done", done},
             {"total", total}}
            .dump(-1, ' ', false, Json::error_handler_t::replace));
}

void ProgressPipe::Beat() {
  const auto now = Clock::now();
  if (now - lastBeat_ < std::chrono::seconds(1)) return;
  lastBeat_ = now;
  Write(R"({"beat":true})");
}

void ProgressPipe::End(const std::string& outcome, int64_t documents, int64_t total) {
  Write(Json{{"end", outcome}, {"documents", documents}, {"total", total}}.dump());
}

namespace {

std::string OutcomeText(const std::string& outcome) {
  if (outcome == "whole") return "снят полностью";
  if (outcome == "already-whole") return "был цел, не снимался";
  if (outcome == "short") return "снят не полностью";
  if (outcome == "stopped") return "остановлен";
  if (outcome == "failed") return "не снят";
  if (outcome == "refused") return "отказ: папка не тронута";
  if (outcome == "not-taken") return "не снят: ответ «Нет»";
  if (outcome == "not-started") return "не начат";
  if (outcome == "hung") return "завис, процесс снят";
  if (outcome == "not-run") return "процесс не запущен";
  return "процесс завершился сбоем";
}

struct Child {
  const ListedDevice* device = nullptr;
  pid_t pid = -1;
  int progress = -1, messages = -1;
  std::string progressBuffer, messageBuffer;
  Clock::time_point started{}, news{}, ended{};
  std::string stage;
  int stageNumber = 0, stages = 0;
  int64_t done = 0, total = 0;
  Clock::time_point stageStart{};
  int64_t stageStartDone = 0;
  std::optional<std::string> end;  // the child's own word on its outcome
  std::string folder;
  std::vector<std::string> lastLines;
  bool running = false, hung = false, killed = false;
  bool stopKilled = false;  // killed when it did not end within the stop's bound
  int status = 0;
  bool waited = false;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose ends are well above the standard descriptors and the child's progress one, so
// that putting them in place in the child never lands on one of them.
bool HighPipe(int fds[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  if (fds[0] < 0 || fds[1] < 0) {
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    return false;
  }
  return true;
}

class Supervisor {
 public:
  Supervisor(const SupervisorOptions& o, std::ostream& out, std::ostream& err)
      : o_(o), out_(out), err_(err) {}
  int Run(std::vector<RegisterOutcome>* outcomes);

 private:
  bool Start(Child& c, std::string& problem);
  void ReadFrom(Child& c, int& fd, std::string& buffer, bool progress);
  void TakeProgress(Child& c, const std::string& line);
  void TakeMessage(Child& c, const std::string& line);
  void Reap(Child& c);
  void Draw(bool force);
  void EraseDrawing();
  std::string LineOf(const Child& c) const;
  RegisterOutcome OutcomeOf(const Child& c) const;

  const SupervisorOptions& o_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<Child> children_;
  int drawnLines_ = 0;
  Clock::time_point lastDrawn_{};
};

bool Supervisor::Start(Child& c, std::string& problem) {
  int progress[2], messages[2];
  if (!HighPipe(progress)) {
    problem = std::string("канал не создан: ") + std::strerror(errno);
    return false;
  }
  if (!HighPipe(messages)) {
    problem = std::string("канал не создан: ") + std::strerror(errno);
    CloseFd(progress[0]);
    CloseFd(progress[1]);
    return false;
  }
  std::vector<std::string> args{o_.program};
  args.insert(args.end(), o_.childArgs.begin(), o_.childArgs.end());
  args.insert(args.end(), {"--device", c.device->address});
  if (o_.answerYes) args.push_back(*o_.answerYes ? "--yes" : "--no");
  args.insert(args.end(),
              {"archive", o_.dir, "--subfolder", "--progress-fd", std::to_string(kProgressFd)});
  if (o_.resume) args.push_back("--resume");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The password travels in the environment, not on a command line anyone may list.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("ZORVEL_DEFAULT_PASSWORD=")) env.emplace_back(*e);
  const std::optional<std::string>& password =
      c.device->password ? c.device->password : o_.password;
  if (password) env.push_back("ZORVEL_DEFAULT_PASSWORD=" + *password);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, progress[1], kProgressFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: a Ctrl+C on the terminal reaches the parent alone, which stops every
  // child the same way. The stop signals are the program's defaults again in the child.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc =
      ::posix_spawn(&c.pid, o_.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(progress[1]);
  CloseFd(messages[1]);
  if (rc != 0) {
    problem = o_.program + ": процесс не запущен: " + std::strerror(rc);
    CloseFd(progress[0]);
    CloseFd(messages[0]);
    c.pid = -1;
    return false;
  }
  c.progress = progress[0];
  c.messages = messages[0];
  ::fcntl(c.progress, F_SETFL, O_NONBLOCK);
  ::fcntl(c.messages, F_SETFL, O_NONBLOCK);
  c.started = c.news = Clock::now();
  c.running = true;
  return true;
}

void Supervisor::TakeProgress(Child& c, const std::string& line) {
  c.news = Clock::now();
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return;
  auto text = [&j](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&j](const char* key) -> int64_t {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  if (auto folder = text("folder")) c.folder = *folder;
  if (auto stage = text("stage")) {
    const int stageNumber = static_cast<int>(number("stageNumber"));
    if (stageNumber != c.stageNumber) {
      c.stageStart = c.news;
      c.stageStartDone = number("done");
    }
    c.stage = *stage;
    c.stageNumber = stageNumber;
    c.stages = static_cast<int>(number("stages"));
    c.done = number("done");
    c.total = number("total");
  }
  if (auto end = text("end")) {
    c.end = *end;
    c.done = number("documents");
    c.total = number("total");
  }
}

void Supervisor::TakeMessage(Child& c, const std::string& line) {
  c.lastLines.push_back(line);
  if (c.lastLines.size() > kKeptLines) c.lastLines.erase(c.lastLines.begin());
  // On a terminal the progress lines stand for them; elsewhere they are the record of the run.
  if (!o_.terminal) err_ << c.device->name << ": " << line << "\n" << std::flush;
}

void Supervisor::ReadFrom(Child& c, int& fd, std::string& buffer, bool progress) {
  char chunk[4096];
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      if (!buffer.empty()) progress ? TakeProgress(c, buffer) : TakeMessage(c, buffer);
      buffer.clear();
      CloseFd(fd);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      progress ? TakeProgress(c, line) : TakeMessage(c, line);
    }
    if (buffer.size() > kMaxLine) {
      progress ? TakeProgress(c, buffer) : TakeMessage(c, buffer.substr(0, kMaxLine));
      buffer.clear();
    }
  }
}

void Supervisor::Reap(Child& c) {
  if (!c.running || c.waited) return;
  int status = 0;
  const pid_t got = ::waitpid(c.pid, &status, WNOHANG);
  if (got != c.pid) return;
  c.status = status;
  c.waited = true;
}

std::string Supervisor::LineOf(const Child& c) const {
  std::string line = c.device->name + ": ";
  if (!c.running && !c.waited) return line + "ждет";
  // As the table will tell it: a child a stop signal ended is stopped, whatever it said.
  if (c.waited) return line + OutcomeOf(c).text;
  if (c.stage.empty()) return line + "подключается";
  line += std::to_string(c.stageNumber) + " из " + std::to_string(c.stages) + ", " + c.stage;
  if (c.total > 1) {
    line += ": " + std::to_string(c.done) + " из " + std::to_string(c.total);
    const double elapsed = std::chrono::duration<double>(Clock::now() - c.stageStart).count();
    const int64_t gone = c.done - c.stageStartDone;
    if (elapsed > 0.5 && gone > 0) {
      const double rate = static_cast<double>(gone) / elapsed;
      line +=
          ", осталось ~" +
          DurationText(std::chrono::duration<double>(static_cast<double>(c.total - c.done) / rate));
    }
  }
  return line;
}

void Supervisor::EraseDrawing() {
  if (drawnLines_ == 0) return;
  err_ << "\r\033[" << drawnLines_ << "A\033[J" << std::flush;
  drawnLines_ = 0;
}

void Supervisor::Draw(bool force) {
  if (!o_.terminal) return;
  const auto now = Clock::now();
  if (!force && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
  lastDrawn_ = now;
  std::string text;
  if (drawnLines_ > 0) text += "\r\033[" + std::to_string(drawnLines_) + "A";
  for (const Child& c : children_) text += "\r\033[K" + LineOf(c) + "\n";
  text += "\033[J";
  err_ << text << std::flush;
  drawnLines_ = static_cast<int>(children_.size());
}

RegisterOutcome Supervisor::OutcomeOf(const Child& c) const {
  RegisterOutcome r;
  r.name = c.device->name;
  r.documents = c.done;
  r.total = c.total;
  r.folder = c.folder;
  r.lastLines = c.lastLines;
  if (c.pid < 0 && !c.waited) {
    r.outcome = "not-started";
  } else if (c.hung) {
    r.outcome = "hung";
  } else if (c.stopKilled) {
    r.outcome = "stopped";
  } else if (WIFSIGNALED(c.status) && !c.end) {
    r.outcome = "crashed";
  } else if (c.end) {
    r.outcome = *c.end;
    // A child a stop signal ended is stopped, whatever part of its run the signal cut short.
    const bool stopSignalled =
        WIFEXITED(c.status) && (WEXITSTATUS(c.status) == kExitSignalBase + SIGINT ||
                                WEXITSTATUS(c.status) == kExitSignalBase + SIGTERM ||
                                WEXITSTATUS(c.status) == kExitSignalBase + SIGHUP);
    if (stopSignalled && r.outcome != "whole" && r.outcome != "already-whole")
      r.outcome = "stopped";
  } else {
    r.outcome = "crashed";
  }
  r.text = OutcomeText(r.outcome);
  if (r.outcome == "crashed") {
    r.text += WIFSIGNALED(c.status) ? " (сигнал " + SignalName(WTERMSIG(c.status)) + ")"
              : WIFEXITED(c.status)
                  ? " (код выхода " + std::to_string(WEXITSTATUS(c.status)) + ", итог не сообщен)"
                  : std::string();
  }
  if (r.outcome == "hung") r.text += " (нет вестей " + DurationText(o_.hangBound) + ")";
  if (c.stopKilled) r.text += " (не закончил за " + DurationText(o_.stopBound) + ", процесс снят)";
  // Whole only when the child said so and ended as a whole run ends.
  r.whole = (r.outcome == "whole" || r.outcome == "already-whole") && WIFEXITED(c.status) &&
            WEXITSTATUS(c.status) == 0;
  if (c.pid >= 0) r.seconds = std::chrono::duration<double>(c.ended - c.started).count();
  return r;
}

int Supervisor::Run(std::vector<RegisterOutcome>* outcomes) {
  children_.resize(o_.devices.size());
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i].device = &o_.devices[i];
  const std::size_t jobs =
      o_.jobs > 0 ? static_cast<std::size_t>(o_.jobs) : std::max<std::size_t>(1, children_.size());
  std::size_t next = 0;
  bool stopping = false;
  Clock::time_point stopDeadline{};
  std::string startProblem;

  for (;;) {
    // Start what the bound allows, unless a stop came.
    std::size_t running = 0;
    for (const Child& c : children_) running += c.running && !c.waited;
    while (!stopping && next < children_.size() && running < jobs) {
      Child& c = children_[next++];
      if (!Start(c, startProblem)) {
        EraseDrawing();
        err_ << "zorvel-cli: " << c.device->name << ": " << startProblem << "\n";
        c.lastLines.push_back(startProblem);
        c.waited = true;
        c.end = "not-run";
        c.status = 127 << 8;  // as a shell says "could not be run"
        c.started = c.ended = Clock::now();
        continue;
      }
      ++running;
    }
    if (running == 0 && (stopping || next == children_.size())) break;

    std::vector<pollfd> polls;
    std::vector<std::pair<Child*, bool>> owners;
    for (Child& c : children_) {
      if (c.progress >= 0) {
        polls.push_back({c.progress, POLLIN, 0});
        owners.emplace_back(&c, true);
      }
      if (c.messages >= 0) {
        polls.push_back({c.messages, POLLIN, 0});
        owners.emplace_back(&c, false);
      }
    }
    const int ready = ::poll(polls.data(), polls.size(), 100);
    if (ready > 0) {
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].revents == 0) continue;
        Child& c = *owners[i].first;
        const bool progress = owners[i].second;
        if (!progress && o_.terminal) EraseDrawing();
        ReadFrom(c, progress ? c.progress : c.messages,
                 progress ? c.progressBuffer : c.messageBuffer, progress);
      }
    }

    const auto now = Clock::now();
    for (Child& c : children_) {
      if (!c.running || c.waited) continue;
      // A child is done once it has ended and both its pipes are read to their end.
      Reap(c);
      if (c.progress >= 0 || c.messages >= 0) {
        if (c.waited) {
          // Ended with a pipe still open in someone it left behind: what is there is read.
          ReadFrom(c, c.progress, c.progressBuffer, true);
          ReadFrom(c, c.messages, c.messageBuffer, false);
          CloseFd(c.progress);
          CloseFd(c.messages);
        }
      }
      if (c.waited) {
        c.ended = now;
        continue;
      }
      if (!c.killed && now - c.news > o_.hangBound) {
        // Nothing told for the bound: the driver of this register hangs; the others go on.
        c.hung = true;
        c.killed = true;
        ::kill(c.pid, SIGKILL);
      }
      if (stopping && !c.killed && now > stopDeadline) {
        c.killed = true;
        c.stopKilled = true;
        ::kill(c.pid, SIGKILL);
      }
    }

    if (!stopping && StopSignal() != 0) {
      stopping = true;
      stopDeadline = now + o_.stopBound;
      for (Child& c : children_)
        if (c.running && !c.waited) ::kill(c.pid, SIGTERM);
    }
    Draw(false);
  }
  Draw(true);
  EraseDrawing();

  std::vector<RegisterOutcome> results;
  bool allWhole = true;
  for (const Child& c : children_) {
    results.push_back(OutcomeOf(c));
    allWhole = allWhole && results.back().whole;
  }
  out_ << OutcomeTable(results) << std::flush;
  for (const RegisterOutcome& r : results) {
    if (r.whole || r.lastLines.empty()) continue;
    err_ << r.name << ":";
    for (const std::string& line : r.lastLines) err_ << "\n  " << line;
    err_ << "\n";
  }
  if (outcomes) *outcomes = std::move(results);
  return StoppedStatus(err_, allWhole ? kExitOk : kExitFailed);
}

// Width of a text as a terminal shows it: UTF-8 characters, not bytes.
std::size_t Width(const std::string& text) {
  std::size_t n = 0;
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string TextTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string table;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      table += row[i];
      if (i + 1 < row.size()) table += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    table += "\n";
  }
  return table;
}

std::string OutcomeTable(const std::vector<RegisterOutcome>& outcomes) {
  std::vector<std::vector<std::string>> rows{{"ККМ", "итог", "документы", "время", "папка"}};
  for (const RegisterOutcome& r : outcomes) {
    rows.push_back({r.name, r.text,
                    r.total > 0 ? std::to_string(r.documents) + " из " + std::to_string(r.total)
                                : std::string("-"),
                    r.outcome == "not-started" || r.outcome == "not-run"
                        ? std::string("-")
                        : DurationText(std::chrono::duration<double>(r.seconds)),
                    r.folder.empty() ? std::string("-") : r.folder});
  }
  return TextTable(rows);
}

int Supervise(const SupervisorOptions& options, std::ostream& out, std::ostream& err,
              std::vector<RegisterOutcome>* outcomes) {
  Supervisor s(options, out, err);
  return s.Run(outcomes);
}

}  // namespace cli
