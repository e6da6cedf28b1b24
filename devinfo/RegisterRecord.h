// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace devinfo {

struct DeviceDate {
  int32_t day = 0, month = 0, year = 0;
};
struct DeviceTime {
  int32_t hour = 0, minute = 0, second = 0;
};

// Every register value that the registers report and the device dump show, gathered by all
// reads before any line is written. Money in hundredths; a value left empty came from a
// reply too short to hold it.
struct RegisterRecord {
  int64_t sums[3] = {};                        // 1: sales, returns, annulments
  int64_t stornoSums[3] = {};                  // 2: their reversals
  int64_t payments[3][4] = {};                 // 3: per operation, payment types 1 to 4
  int64_t cashIn = 0;                          // 4
  int64_t cashOut = 0;                         // 5
  int32_t counts[3] = {};                      // 6
  int32_t stornoCounts[3] = {};                // 7
  int32_t cashInCount = 0;                     // 8
  int32_t cashOutCount = 0;                    // 9
  int64_t cash = 0;                            // 10
  int64_t revenue = 0;                         // 11
  int64_t shiftTotal = 0;                      // 12
  int64_t nonResettable = 0;                   // 13
  int64_t lastNonResettable = 0;               // 14
  std::optional<int32_t> reregistrationsLeft;  // 15
  int32_t shiftRecordsLeft = 0;                // 16
  DeviceDate currentDate;                      // 17
  DeviceTime currentTime;
  bool shiftOpen = false;  // 18
  DeviceDate shiftClosedDate;
  DeviceTime shiftClosedTime;
  int32_t mode = 0, subMode = 0;  // 19
  int32_t receiptState = 0;
  int32_t receiptNumber = 0;
  int32_t documentNumber = 0;
  int64_t receiptSum = 0;  // 20
  int64_t receiptRest = 0;
  int64_t receiptChange = 0;
  int32_t lastShift = 0;      // 21
  std::string factoryNumber;  // 22
  int32_t modelCode = 0;      // 23
  std::string firmwareVersion;
  int32_t tapeWidthChars = 0;  // 24
  int32_t tapeWidthPixels = 0;
  std::optional<int32_t> packetLength;         // 25
  std::optional<int32_t> eklzActivationsMade;  // 26
  std::string taxpayerNumber;                  // 27
  std::string registrationNumber;
  int32_t fiscalShift = 0;
  DeviceDate fiscalDate;
  std::string eklzNumber;  // 28
  DeviceDate eklzDate;
  int32_t eklzShift = 0;
};

// The EKLZ holds at most this many activations; register 26 counts those made.
inline constexpr int32_t kEklzActivations = 20;

}  // namespace devinfo
