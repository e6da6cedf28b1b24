// SPDX-License-Identifier: MIT
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Options.h"
#include "driver/FiscalDriver.h"

// Running one request of the main window with the headless host.
namespace cli {

// The request as it is, without the data and archive options (which RunRequest hands to their
// own runners first): "ports", or one of kRequests. Switches the device on, runs the request,
// switches the device off; the journal goes to out, the status lines and message boxes to err.
// Returns the exit status. A stop signal caught (see CatchStopSignals) stops a report at its next
// exchange with the register and makes the status 128 + the signal's number.
int RunHandlerRequest(const Options& options, std::ostream& out, std::ostream& err);

// What a request that talks to the register needs first: the bounds of the readings checked,
// the device and the trace of the options put where the driver reads them (the trace file held
// to the rule of every file written), the automation runtime and the driver. Start says what
// failed on err and gives the exit status, or nothing when the driver is ready. The driver is
// released, and then the runtime ended, when this goes.
class DriverStart {
 public:
  DriverStart() = default;
  DriverStart(const DriverStart&) = delete;
  DriverStart& operator=(const DriverStart&) = delete;
  ~DriverStart();
  std::optional<int> Start(const Options& options, std::ostream& err);

  driver::FiscalDriver driver;

 private:
  bool runtime_ = false;
};

// Says on err each registry entry the driver's loader refused (the driver it created instead
// is not the one the user registered), but `told`, which the caller goes on to show.
void SayRefusedEntries(const driver::FiscalDriver& driver, std::ostream& err,
                       const std::string& told);

}  // namespace cli
