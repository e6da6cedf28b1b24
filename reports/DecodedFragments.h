// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace reports {

// The last decoded value of every field of every digital-report fragment code. One group per
// code; decoding a fragment overwrites only its own group. Dates are held as stored (year of
// two digits, month, day); sums in hundredths, quantities in thousandths.
struct DecodedFragments {
  int32_t code = 0;  // fragment code of the last decoded reply

  struct DocumentHeader {  // 1
    int64_t commandCode = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, cashier = 0;
  } documentHeader;
  struct Department {  // 2
    int64_t department = 0, quantity = 0, sum = 0;
  } department;
  struct Sum {  // 3, 4, 6
    int64_t sum = 0;
  } discount, markup, documentTotal;
  struct Text {        // 5
    std::string text;  // UTF-8, decoded from code page 866
  } text;
  struct KkmHeader {  // 7
    int64_t factoryNumber = 0;
    std::string eklzNumber, inn;
  } kkmHeader;
  struct Activation {  // 8
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string rnm;
    int64_t shift = 0;
  } activation;
  struct Totals {  // 9, 10
    int64_t sales = 0, purchases = 0, saleReturns = 0, purchaseReturns = 0;
  } shiftClosing, shiftClosingTotal;
  struct KpkLine {  // 11
    int64_t kpkNumber = 0, kpkValue = 0;
  } kpkLine;
  struct ShiftHeader {  // 14
    int64_t shift = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, op = 0;
  } shiftHeader;
  struct XReport {  // 16
    int64_t shift = 0;
    Totals totals;
  } xReport;
};

}  // namespace reports
