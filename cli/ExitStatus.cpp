// SPDX-License-Identifier: MIT
#include "cli/ExitStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#include "cli/Options.h"

namespace cli {

namespace {

// Written by the signal handler, read by the run: a lock-free atomic is safe in both.
std::atomic<int> firstStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!firstStopSignal.compare_exchange_strong(none, signal)) ::_exit(kExitSignalBase + none);
}

}  // namespace

std::string SignalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : std::to_string(signal);
}

int StoppedStatus(std::ostream& err, int status) {
  const int signal = StopSignal();
  if (!signal) return status;
  err << "zorvel-cli: остановлено сигналом " << SignalName(signal) << "\n";
  return kExitSignalBase + signal;
}

int ReportStatus(reports::RunEnd end) {
  switch (end) {
    case reports::RunEnd::Whole:
      return kExitOk;
    case reports::RunEnd::NotTaken:
      return kExitNotTaken;
    case reports::RunEnd::Short:
    case reports::RunEnd::Stopped:
    case reports::RunEnd::Failed:
      break;
  }
  return kExitFailed;
}

void GuardStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = fd == STDOUT_FILENO  ? ::open("/dev/full", O_WRONLY)
                       : fd == STDIN_FILENO ? ::open("/dev/null", O_RDONLY)
                                            : ::open("/dev/null", O_WRONLY);
    // The lowest free descriptor is the missing one; anything else is not wanted here.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Interrupted reads and writes go on; the run looks at the flag between exchanges.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return firstStopSignal.load(); }

int FinishOutput(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  err << "zorvel-cli: не удалось записать стандартный вывод\n";
  return status == kExitOk || status == kExitNotTaken ? kExitFailed : status;
}

}  // namespace cli
