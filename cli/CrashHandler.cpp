// SPDX-License-Identifier: MIT
#include "cli/CrashHandler.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "driver/ActiveCall.h"

namespace cli {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

// A driver that overflows its stack still gets its line written.
alignas(16) char alternateStack[64 * 1024];

// Set once a signal has been handed to the handler that was there before: what that handler
// then raises (a sanitizer's abort after its report) is its own, not the driver's.
volatile sig_atomic_t handedOver = 0;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
  }
  return "?";
}

void Append(char*& at, char* end, const char* text) {
  while (*text && at < end) *at++ = *text++;
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // A fault of the code that runs (si_code > 0), or a signal the process sent itself (abort);
  // one sent from outside is no crash of the driver's, whatever the program was waiting in.
  const bool ownDoing = info && (info->si_code > 0 || info->si_pid == ::getpid());
  char call[2048];
  if (handedOver || !ownDoing || driver::DescribeActiveCall(call, sizeof call) == 0) {
    handedOver = 1;
    // Not the driver's doing: handled the way it would have been without this handler. A
    // fault strikes again on return; a sent signal is sent again, delivered on return.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
      if (kSignals[i] == sig) ::sigaction(sig, &previous[i], nullptr);
    if (!info || info->si_code <= 0) ::raise(sig);
    return;
  }
  char line[2560];
  char* at = line;
  char* end = line + sizeof line - 1;
  Append(at, end, "zorvel-cli: аварийное завершение в коде драйвера ККМ: ");
  Append(at, end, call);
  Append(at, end, ", сигнал ");
  char digits[4] = {static_cast<char>('0' + sig / 10 % 10), static_cast<char>('0' + sig % 10), 0};
  Append(at, end, sig >= 10 ? digits : digits + 1);
  Append(at, end, " (");
  Append(at, end, SignalName(sig));
  Append(at, end, ")\n");
  const char* p = line;
  while (p < at) {
    const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(at - p));
    if (n <= 0) break;
    p += n;
  }
  ::_exit(128 + sig);
}

}  // namespace

void CatchDriverCrashes() {
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &action, &previous[i]);
}

}  // namespace cli
