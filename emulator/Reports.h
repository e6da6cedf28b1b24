// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulator/Fragments.h"
#include "emulator/Journal.h"
#include "emulator/Scenario.h"

namespace emulator {

enum class ReportKind { ActivationTotals, ShiftTotals, ControlTape, Document, Range };

// An EKLZ report request, from its print form (168 to 173) or its reading form (175 nn).
struct ReportRequest {
  ReportKind kind = ReportKind::ActivationTotals;
  bool print = false;              // 168 to 173
  bool text = false;               // reading codes 160 to 164
  bool full = false;               // Range: full (every shift) or short
  bool byDates = false;            // Range: by dates or by shift numbers
  int shift = 0;                   // ShiftTotals, ControlTape
  uint32_t kpkNumber = 0;          // Document
  Date dateFrom, dateTo;           // Range by dates
  int shiftFrom = 0, shiftTo = 0;  // Range by shifts
  friend bool operator==(const ReportRequest&, const ReportRequest&) = default;
};

// Whether the command is a report request at all (168 to 173, or 175 with a reading code).
bool IsReportRequest(std::span<const uint8_t> command);

// Reads a report request; 0, or the device result code that refuses it (2 length, 3 values).
int ParseReportRequest(std::span<const uint8_t> command, ReportRequest& request);

struct ReportContent {
  int code = 0;                        // 0, or the result code refusing the report
  std::vector<Fragment> fragments;     // the digital form
  std::vector<std::string> textLines;  // the text form, UTF-8, 16 characters per line
};

// The report the journal gives for a request: refused with 7 (no such document), 8 (no such
// shift, nothing in the range) or 13 (the totals of a shift still open).
ReportContent BuildReport(const ReportRequest& request, const Journal& journal,
                          const DeviceSettings& device);

}  // namespace emulator
