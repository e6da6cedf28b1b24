// SPDX-License-Identifier: MIT
#pragma once

namespace cli {

// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that strikes inside a call to the
// driver ends the program with one line on standard error naming the driver's library and
// the member being called, and the exit status 128 + the signal. One that strikes in the
// program's own code is left to the handler that was there before (the default, or a
// sanitizer's), so that it dumps core or reports as it would have.
void CatchDriverCrashes();

}  // namespace cli
