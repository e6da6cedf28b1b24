// SPDX-License-Identifier: MIT
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Runs a child process with its output captured through two pipes, against a deadline. The
// argument and environment arrays are built first, then the process forks, and the parent polls
// both pipes until they reach end of file or time runs out. Only after that does it reap the child
// and work out the exit status.
extern char** environ;

namespace testsupport {

std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  return envStrings;
}

namespace {

// How a spawned program ended.
struct Ended {
  int exitStatus = -1;
  bool timedOut = false;
};

// Runs argv with env in a child that `inChild` has given its descriptors (only calls that are
// safe after fork), closes childEnds here, then reads the two descriptors of `reads` until both
// are closed, handing what each gives to onRead with its index. A child still running at the
// deadline is killed, by its own process id.
Ended Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::function<void()>& inChild, const std::vector<int>& childEnds,
            std::array<int, 2> reads, const std::function<void(int, std::string_view)>& onRead,
            int timeoutSeconds) {
  Ended ended;
  // Built before forking: the child only execs.
  std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    inChild();
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  for (int fd : childEnds) ::close(fd);
  if (pid < 0) {
    for (int fd : reads) ::close(fd);
    return ended;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{reads[0], POLLIN, 0}, {reads[1], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      ended.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        onRead(i, std::string_view(buf, static_cast<size_t>(got)));
      } else {
        // A terminal whose last user has closed it reads as an error (EIO): its end too.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended.timedOut && WIFEXITED(status)) ended.exitStatus = WEXITSTATUS(status);
  return ended;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         int timeoutSeconds) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  const Ended ended = Spawn(
      argv, env,
      [&] {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
      },
      {outPipe[1], errPipe[1]}, {outPipe[0], errPipe[0]},
      [&](int i, std::string_view data) { (i == 0 ? result.out : result.err).append(data); },
      timeoutSeconds);
  result.exitStatus = ended.exitStatus;
  result.timedOut = ended.timedOut;
  return result;
}

TerminalResult RunOnTerminal(const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::function<std::string(const std::string&)>& type,
                             int timeoutSeconds) {
  TerminalResult result;
  int master = -1, slave = -1;
  if (argv.empty() || ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(master);
    ::close(slave);
    return result;
  }
  const Ended ended = Spawn(
      argv, env,
      [&] {
        // A session of its own with the terminal as its controlling one, as a login shell has.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(slave, 2);
      },
      {slave, outPipe[1]}, {master, outPipe[0]},
      [&](int i, std::string_view data) {
        if (i == 1) {
          result.out.append(data);
          return;
        }
        result.terminal.append(data);
        if (!type) return;
        const std::string typed = type(result.terminal);
        if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0) {
          // The program is gone; what it wrote is still read.
        }
      },
      timeoutSeconds);
  result.exitStatus = ended.exitStatus;
  result.timedOut = ended.timedOut;
  return result;
}

}  // namespace testsupport
