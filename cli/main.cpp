// SPDX-License-Identifier: MIT
// zorvel-cli: the main window's requests without a window.
#include <iostream>

#include "app/Settings.h"
#include "cli/CommandLine.h"
#include "cli/CrashHandler.h"

int main(int argc, char** argv) {
  app::KeepSecretsOutOfCoreDumps();
  cli::CatchDriverCrashes();
  cli::GuardStandardStreams();
  cli::Parsed parsed = cli::ParseCommandLine(argc, argv, std::cout, std::cerr);
  int status = parsed.exitStatus;
  if (parsed.options) {
    cli::CatchStopSignals();
    status = cli::RunRequest(*parsed.options, std::cout, std::cerr);
  }
  return cli::FinishOutput(std::cout, std::cerr, status);
}
