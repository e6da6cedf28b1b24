// SPDX-License-Identifier: MIT
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/RawChannel.h"
#include "tests/devinfo/Fixture.h"

namespace devinfotest {

// snprintf for the expected lines, built from the line formats themselves.
inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The attribute on the declaration above lets the compiler check the arguments against the format.
// A result longer than 511 bytes is cut, and Cyrillic letters take two bytes in UTF-8.
inline std::string Fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A big-endian packed-BCD reply: bytes 0 and 1, then `digits` / 2 BCD bytes of value.
inline std::string BcdReply(int64_t value, int bytes) {
  // Filled from the last byte backwards, two digits at a time: 12345 in 5 bytes gives 0, 0, 0x01,
  // 0x23, 0x45. Digits that do not fit are dropped from the top.
  std::vector<int> out(static_cast<std::size_t>(bytes));
  for (int i = bytes - 1; i >= 0; --i) {
    int two = static_cast<int>(value % 100);
    value /= 100;
    // Packs two digits into one byte: 45 becomes 4 * 16 + 5 = 69, which is 0x45.
    out[static_cast<std::size_t>(i)] = two / 10 * 16 + two % 10;
  }
  // Bytes 0 and 1 as zeros, three characters per byte. Install cuts these six characters off when
  // it joins replies.
  std::string text = "000000";
  for (int v : out) text += driver::FormatDecimalByte(v);
  return text;
}

// A register whose values are all distinct and recognisable, and whose status refresh puts
// other values into the members it shares with the register reads, so that a value taken at
// the wrong moment shows.
struct RegisterDevice {
  // RefreshStatus puts this into ReceiptState, and the report decides from it whether a receipt is
  // open. Reading register 19 later puts 3 into the same member, which must not alter that
  // decision.
  int receiptStateOnRefresh = 0;
  testsupport::Result refreshResult;
  // ReadRegister's result per register number (default success).
  std::map<int, testsupport::Result> readResults;
  // Called after each ReadRegister with its register number.
  std::function<void(int)> afterRead;
  int refreshCalls = 0;

  // Hundredths that show where they came from: Money(3, 2, 4) is 302041, shown as 3020.41. The
  // parts do not overlap while p and q stay below 10 and 100.
  static int64_t Money(int reg, int p, int q) { return reg * 100000LL + p * 1000 + q * 10 + 1; }
  static int32_t Count(int reg, int p) { return 100 + reg * 10 + p; }

  // The handlers keep a pointer to this object, so it must stay in place while the fake can call
  // them. They read its fields at call time, so a test may set those after Install.
  void Install(testsupport::FakeDriver& fake) {
    namespace dispid = driver::dispid;
    auto money = [&](int reg, int p, int q) {
      fake.Reply(driver::RegisterCommand(reg, p, q), BcdReply(Money(reg, p, q), 7));
    };
    for (int p = 1; p <= 3; ++p) money(1, p, 0), money(2, p, 0);
    for (int p = 1; p <= 3; ++p) {
      for (int q = 1; q <= 4; ++q) money(3, p, q);
    }
    for (int reg : {4, 5, 10, 11, 12, 13, 14}) money(reg, 0, 0);
    // the counters' raw numbers must not be shown: their replies give something else
    for (int reg : {6, 7, 8, 9, 16}) {
      for (int p = 0; p <= 3; ++p)
        fake.Reply(driver::RegisterCommand(reg, p, 0), BcdReply(4444, 7));
    }
    // Decimal digit pairs from byte 2 on: 0x05 is 5 re-registrations, 0x02 0x56 is a packet length
    // of 256, and 0x03 is 3 activations made, reported as 17 left of 20.
    fake.Reply("145015000000", Bytes({0, 0, 0x05}));
    fake.Reply("145025000000", Bytes({0, 0, 0x02, 0x56}));
    fake.Reply("145026000000", Bytes({0, 0, 0x03}));
    // Register 20 answers with three ten-digit sums behind one two-byte header, so substr(6)
    // removes the header from the second and third. They read 1234.56, 5.00 and 0.66.
    fake.Reply("145020000000",
               BcdReply(123456, 5) + BcdReply(500, 5).substr(6) + BcdReply(66, 5).substr(6));

    fake.OnMethod(dispid::RefreshStatus, [this](testsupport::FakeDriver& f) {
      ++refreshCalls;
      f.Set(dispid::ReceiptState, receiptStateOnRefresh);
      f.Set(dispid::DateDay, 1), f.Set(dispid::DateMonth, 1), f.Set(dispid::DateYear, 2000);
      f.Set(dispid::TimeHour, 0), f.Set(dispid::TimeMinute, 0), f.Set(dispid::TimeSecond, 0);
      f.Set(dispid::ShiftNumber, 999);
      f.SetText(dispid::FactoryNumber, "refresh");
      return refreshResult;
    });
    fake.OnMethod(dispid::ReadRegister, [this](testsupport::FakeDriver& f) {
      // The caller has to put the register number and first parameter into the driver before
      // calling the method, as the values given back depend on them.
      int reg = f.Value(dispid::RegisterIndex).AsI4();
      int p = f.Value(dispid::RegisterFirstParam).AsI4();
      // Set for whichever register is read, so register 6 with parameter 2 gives 162.
      f.Set(dispid::RegisterValue, Count(reg, p));
      auto date = [&f](int d, int m, int y) {
        f.Set(dispid::DateDay, d), f.Set(dispid::DateMonth, m), f.Set(dispid::DateYear, y);
      };
      auto time = [&f](int h, int m, int s) {
        f.Set(dispid::TimeHour, h), f.Set(dispid::TimeMinute, m), f.Set(dispid::TimeSecond, s);
      };
      switch (reg) {
        // Registers 17 and 18 fill the same date and time members with different values, so a
        // reader must copy them after one read and before the next.
        case 17:
          date(18, 12, 2026), time(11, 20, 5);
          break;
        case 18:
          f.SetBool(dispid::ShiftOpen, true);
          date(17, 12, 2026), time(23, 59, 58);
          break;
        case 19:
          f.Set(dispid::Mode, 2), f.Set(dispid::SubMode, 1), f.Set(dispid::ReceiptState, 3);
          f.Set(dispid::ReceiptNumber, 15), f.Set(dispid::DocumentNumber, 4321);
          break;
        case 21:
          f.Set(dispid::ShiftNumber, 118);
          break;
        case 22:
          f.SetText(dispid::FactoryNumber, "0012345678");
          break;
        case 23:
          f.Set(dispid::ModelCode, 6), f.SetText(dispid::FirmwareVersion, "A.4");
          break;
        case 24:
          f.Set(dispid::TapeWidthChars, 36), f.Set(dispid::TapeWidthPixels, 432);
          break;
        case 27:
          f.SetText(dispid::TaxpayerNumber, "7701234567");
          f.SetText(dispid::RegistrationNumber, "0000123456");
          f.Set(dispid::ShiftNumber, 1), date(1, 2, 2004);
          break;
        case 28:
          // Overwrites the factory number that register 22 put in the same member; the date and
          // shift likewise replace those of register 27.
          f.SetText(dispid::FactoryNumber, "EKLZ-42"), date(2, 2, 2004);
          f.Set(dispid::ShiftNumber, 3);
          break;
        default:
          break;
      }
      // Runs after the values are in place and before the result is looked up, so a callback can
      // still change both.
      if (afterRead) afterRead(reg);
      auto it = readResults.find(reg);
      return it == readResults.end() ? testsupport::Result{} : it->second;
    });
  }

  // Every register command, in the order the reads go.
  static std::vector<std::string> CommandOrder() {
    std::vector<std::string> out;
    auto c = [&out](int r, int p, int q) { out.push_back(driver::RegisterCommand(r, p, q)); };
    for (int p = 1; p <= 3; ++p) c(1, p, 0);
    for (int p = 1; p <= 3; ++p) c(2, p, 0);
    for (int p = 1; p <= 3; ++p) {
      for (int q = 1; q <= 4; ++q) c(3, p, q);
    }
    c(4, 0, 0), c(5, 0, 0);
    for (int p = 1; p <= 3; ++p) c(6, p, 0);
    for (int p = 1; p <= 3; ++p) c(7, p, 0);
    for (int r = 8; r <= 14; ++r) c(r, 0, 0);
    // The value of register 15, like those of 25 and 26, is taken from the reply's bytes and not
    // from a driver member.
    out.push_back("145015000000");
    for (int r = 16; r <= 24; ++r) c(r, 0, 0);
    out.push_back("145025000000");
    out.push_back("145026000000");
    c(27, 0, 0), c(28, 0, 0);
    return out;
  }
};

}  // namespace devinfotest
