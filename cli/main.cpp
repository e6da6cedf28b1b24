// zorvel-cli: the main window's requests without a window.
#include <iostream>

#include "cli/CommandLine.h"

int main(int argc, char** argv) {
  cli::Parsed parsed = cli::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitStatus;
  return cli::RunRequest(*parsed.options, std::cout, std::cerr);
}
