// SPDX-License-Identifier: MIT
// The report workflow keeps values for the program's whole run: the report file's, the
// fragments decoded so far, a reading left open, the reading bounds. A fuzz input starts from
// those of a program just started, so that it never sees what the one before it left.
#pragma once

#include <chrono>

#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"

namespace fuzzsupport {

// maxBlocks keeps a reading short; a print is waited for once and never in real time.
inline void FreshReportState(int maxBlocks) {
  reports::ReportFile() = reports::ReportFileValues{};
  reports::FragmentFields() = reports::DecodedFragments{};
  reports::ReadingLeftOpen() = false;
  reports::ReadingSettings().maxBlocks = maxBlocks;
  reports::ReadingSettings().printWait = std::chrono::milliseconds(0);
}

}  // namespace fuzzsupport
