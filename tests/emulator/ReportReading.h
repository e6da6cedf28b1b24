// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyReader.h"
#include "emulator/Device.h"
#include "emulator/Fragments.h"
#include "reports/Fragments.h"

namespace emutest {

// What one reading of a report gave: the block replies before the end, and the result code of
// the request and of the reply that ended the reading (218 when it ended properly).
struct Reading {
  // No reply byte can be -1, so this value means that no code was read. endCode keeps it when the
  // request is refused.
  int requestCode = -1;
  // Whole replies, header bytes included, ready for the decoders. The first is the reply to the
  // request itself.
  std::vector<std::string> blocks;
  int endCode = -1;
};

// Sends the request and "175005" until 218 or maxBlocks blocks, then "175006".
inline Reading ReadReport(emulator::Device& device, const std::string& request,
                          std::size_t maxBlocks = 100000) {
  Reading reading;
  std::string reply = device.ExecuteText(request);
  reading.requestCode = ResultCode(reply);
  // A refused request opens no reading, so there is nothing to fetch or to end with "175006".
  if (reading.requestCode != 0) return reading;
  // The request's own reply is already the first block. A report of three fragments thus takes the
  // request, two "175005" that bring data and a third that brings 218. Only 218 or the block limit
  // ends the loop.
  while (ResultCode(reply) != 218 && reading.blocks.size() < maxBlocks) {
    reading.blocks.push_back(reply);
    reply = device.ExecuteText("175005");
  }
  // When the limit stops the loop, this is the code of a reply already fetched but not kept in
  // blocks.
  reading.endCode = ResultCode(reply);
  EXPECT_EQ(ResultCode(device.ExecuteText("175006")), 0);
  return reading;
}

// A password command tail ("30" by default): length, then its characters.
inline std::string PasswordBytes(const std::string& pw = "30") {
  // The default gives "002051048": length 2, then the codes of "3" and "0".
  std::string text = driver::FormatDecimalByte(static_cast<int32_t>(pw.size()));
  // The cast keeps a character above 127 from becoming a negative number.
  for (char c : pw) text += driver::FormatDecimalByte(static_cast<unsigned char>(c));
  return text;
}

// Report requests are answered with WrongMode until this has succeeded. ASSERT_EQ returns from
// this helper alone, so a failure is recorded but the caller carries on.
inline void EnterReportMode(emulator::Device& device) {
  ASSERT_EQ(ResultCode(device.ExecuteText("029006" + PasswordBytes())), 0);
}

// Whether the utility's decoded fields of one block say what the emulator meant to send.
inline ::testing::AssertionResult SameFragment(const emulator::Fragment& f,
                                               const reports::DecodedFragments& d) {
  auto fail = [&](const char* what) {
    return ::testing::AssertionFailure() << "fragment " << f.code << ": " << what;
  };
  if (d.code != f.code) return fail("code");
  auto year = [](int y) { return static_cast<int64_t>(y % 100); };
  switch (f.code) {
    case 1: {
      const auto& h = d.documentHeader;
      if (h.commandCode != f.commandCode || h.year != year(f.when.date.year) ||
          h.month != f.when.date.month || h.day != f.when.date.day || h.hour != f.when.time.hour ||
          h.minute != f.when.time.minute || h.cashier != f.cashier)
        return fail("header");
      break;
    }
    case 2:
      if (d.department.department != f.department || d.department.quantity != f.quantity ||
          d.department.sum != f.sum)
        return fail("department");
      break;
    case 3:
      if (d.discount.sum != f.sum) return fail("discount");
      break;
    case 4:
      if (d.markup.sum != f.sum) return fail("markup");
      break;
    case 6:
      if (d.documentTotal.sum != f.sum) return fail("total");
      break;
    case 5:
      if (d.text.text != f.text) return fail("text");
      break;
    case 7:
      if (d.kkmHeader.factoryNumber != std::stoll(f.factoryNumber) ||
          d.kkmHeader.eklzNumber != f.eklzNumber || d.kkmHeader.inn != f.inn)
        return fail("KKM header");
      break;
    case 8: {
      const auto& a = d.activation;
      if (a.year != year(f.when.date.year) || a.month != f.when.date.month ||
          a.day != f.when.date.day || a.hour != f.when.time.hour ||
          a.minute != f.when.time.minute || a.rnm != f.rnm || a.shift != f.shift)
        return fail("activation");
      break;
    }
    case 9:
    case 10: {
      const auto& t = f.code == 9 ? d.shiftClosing : d.shiftClosingTotal;
      if (t.sales != f.sums.sales || t.purchases != f.sums.purchases ||
          t.saleReturns != f.sums.saleReturns || t.purchaseReturns != f.sums.purchaseReturns)
        return fail("sums");
      break;
    }
    case 11:
      if (d.kpkLine.kpkNumber != f.kpkNumber || d.kpkLine.kpkValue != f.kpkValue)
        return fail("KPK line");
      break;
    case 14: {
      const auto& s = d.shiftHeader;
      if (s.shift != f.shift || s.year != year(f.when.date.year) || s.month != f.when.date.month ||
          s.day != f.when.date.day || s.hour != f.when.time.hour ||
          s.minute != f.when.time.minute || s.op != f.operatorNumber)
        return fail("shift header");
      break;
    }
    case 16: {
      const auto& x = d.xReport;
      if (x.shift != f.shift || x.totals.sales != f.sums.sales ||
          x.totals.saleReturns != f.sums.saleReturns || x.totals.purchases != f.sums.purchases ||
          x.totals.purchaseReturns != f.sums.purchaseReturns)
        return fail("X report");
      break;
    }
    default:
      return fail("unexpected code");
  }
  return ::testing::AssertionSuccess();
}

}  // namespace emutest
