// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/Scenario.h"

namespace emulator {

// The four sums of a shift closing, a range total and an X report, in hundredths.
struct Sums {
  int64_t sales = 0;
  int64_t purchases = 0;
  int64_t saleReturns = 0;
  int64_t purchaseReturns = 0;
  friend bool operator==(const Sums&, const Sums&) = default;
};

// Command codes carried in a document header (fragment 1).
namespace command_code {
inline constexpr int Sale = 11;
inline constexpr int SaleReturn = 13;
inline constexpr int XReport = 40;
inline constexpr int ShiftClosing = 41;
inline constexpr int Activation = 50;
}  // namespace command_code

// One record of a report's digital form. Only the fields of its code mean anything:
//  1 commandCode, when, cashier       2 department, quantity, sum     3, 4, 6 sum
//  5 text                             7 factoryNumber, eklzNumber, inn
//  8 when, rnm, shift                 9, 10 sums                      11 kpkNumber, kpkValue
// 14 shift, when, operatorNumber     16 shift, sums
struct Fragment {
  int code = 0;
  int commandCode = 0;
  DateTime when;
  int cashier = 0;
  int department = 0;
  int64_t quantity = 0;  // thousandths
  int64_t sum = 0;       // hundredths
  std::string text;      // UTF-8, at most 16 characters
  std::string factoryNumber;
  std::string eklzNumber;
  std::string inn;
  std::string rnm;
  int shift = 0;
  int operatorNumber = 0;
  Sums sums;
  uint32_t kpkNumber = 0;
  uint32_t kpkValue = 0;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

// The fragment's bytes as a block carries them from reply byte 3 on: the code, then the fields.
std::vector<uint8_t> EncodeFragment(const Fragment& fragment);

// The fragment's lines in a report's text form, UTF-8, 16 characters each.
std::vector<std::string> FragmentTextLines(const Fragment& fragment);

}  // namespace emulator
