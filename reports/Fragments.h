// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The program's one set of decoded fragments: it starts with every value 0 and every text
// empty and is never cleared.
DecodedFragments& FragmentFields();

// Whether code is one of the fragment codes that have fields and lines (1 to 11, 14, 16).
bool IsKnownFragmentCode(int32_t code);

// Reads byte 3 of reply as the fragment code and stores it, then, for a known code, fills
// that code's group from the bytes that follow. A reply shorter than its fragment is never
// read past its end: a number (ASCII digits too) gets zeros in its missing places, a digit
// string or a text ends where the reply ends, and a reply too short for its code byte reads
// as code 0, which changes no group.
void DecodeFragment(std::string_view reply, DecodedFragments& into);
void DecodeFragment(std::string_view reply);  // into FragmentFields()

// The text of count reply bytes from firstByte: the character of each byte's value, a 0 adding
// nothing, decoded from code page 866 as a whole. It ends where the reply ends.
std::string OemText(std::string_view reply, int firstByte, int count);

// The lines of the stored code's fragment, heading first; none for a code without lines.
std::vector<std::string> FragmentLines(const DecodedFragments& fields);

}  // namespace reports
