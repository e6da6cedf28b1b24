// SPDX-License-Identifier: MIT
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "archive/Archive.h"
#include "archive/Verify.h"
#include "cli/Options.h"

namespace driver {
class FiscalDriver;
}

// The two ends of "archive --devices FILE DIR": the parent that runs one child per register
// (cli/Supervisor.h), and what a child ("archive DIR --subfolder --progress-fd N") does beyond
// a single archive: it picks its folder in DIR from the register's identity and tells its
// parent how it goes.
namespace cli {

// The parent: the device list, then the supervisor. Returns the exit status.
int RunManyArchives(const Options& options, std::ostream& out, std::ostream& err);

// The folder DIR/<factory number>-<EKLZ number>/ of the register the driver reaches, read from
// its registers 22 and 28 with the device switched on and off again; nothing, with the reason,
// when they cannot be read or are no numbers.
std::optional<std::string> RegisterFolder(driver::FiscalDriver& driver, const std::string& parent,
                                          std::string& problem);

// Makes the folder and holds an exclusive lock on it for the life of the process, so that two
// runs never write one archive (two list lines that reach one register, say). The descriptor
// held, or -1 with the reason.
int LockArchiveFolder(const std::string& folder, std::string& problem);

// Whether the folder's manifest says every part is whole; *documents gets the whole documents.
bool ArchiveIsWhole(const std::string& folder, int64_t* documents);

// The word for an ending on the progress pipe.
const char* OutcomeName(archive::ArchiveEnd end);

// Writes DIR/index.html from the manifest and verify's report of DIR, and says where (or why
// not) on err; false when it was not written.
bool WritePage(const std::string& dir, const archive::VerifyReport& report, std::ostream& err);

// "verify DIR" on a folder of many archives (no manifest.json of its own, and folders that have
// one): each verified, and one table. Nothing when DIR is no such folder.
std::optional<int> VerifyManyArchives(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
