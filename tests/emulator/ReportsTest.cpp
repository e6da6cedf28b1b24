// SPDX-License-Identifier: MIT
// EKLZ reports as the utility asks for them and reads them back: every report type's digital
// form decoded with the utility's own fragment decoder and its text form with the utility's
// code-page conversion, against what the emulator's journal says the report holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "ReportReading.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/text/CodePages.h"
#include "reports/Catalogue.h"
#include "reports/Fragments.h"

namespace {

using emulator::Device;
using emulator::DocumentKind;
using emulator::Fragment;
using emulator::ParseScenario;
using namespace emutest;

// The shift numbers written into the tests depend on this scenario: its 60 shifts run from 121 to
// 180, and 180 is still open. Changing the count moves the last closed shift and the cases at the
// edge of the journal.
constexpr const char* kJournal = R"({"journal": {"seed": 21, "shifts": 60,
                                                 "receipts_per_shift": [8, 20]}})";

class ReportTypes : public ::testing::Test {
 protected:
  ReportTypes() : device(ParseScenario(kJournal)) { EnterReportMode(device); }

  // The fields the utility would send for each report type.
  reports::MainWindowFields FieldsFor(int type) {
    reports::MainWindowFields f;
    const auto& journal = device.GetJournal();
    switch (type) {
      case 0: {
        auto docs = journal.ShiftDocuments(9);
        f.KpkNumber = static_cast<int32_t>(docs[docs.size() / 2].kpkNumber);
        break;
      }
      case 2:
      case 3:
        f.ShiftFrom = 150;
        break;
      case 4:
      case 5:
        f.DateFromDay = 1;
        f.DateFromMonth = 7;
        f.DateFromYear = 4;
        f.DateToDay = 31;
        f.DateToMonth = 7;
        f.DateToYear = 4;
        break;
      case 6:
      case 7:
        f.ShiftFrom = 125;
        f.ShiftTo = 140;
        break;
      default:
        break;
    }
    return f;
  }
  Device device;
};

// The expected fragments come straight from the device's ExpectedFragments, while the blocks
// travel through the request, the replies and the utility's decoder. A fault in the encoding or
// the decoding shows as a difference between the two.
TEST_F(ReportTypes, DigitalFormOfEveryTypeDecodesToTheJournalsFragments) {
  for (int type = 0; type <= 7; ++type) {
    SCOPED_TRACE("report type " + std::to_string(type));
    reports::ReportRequests req = reports::BuildReportRequests(type, FieldsFor(type));
    std::vector<Fragment> expected = device.ExpectedFragments(req.digital);
    // Keeps an empty expectation from matching an empty reading.
    ASSERT_GE(expected.size(), 3u);
    Reading reading = ReadReport(device, req.digital);
    ASSERT_EQ(reading.requestCode, 0);
    EXPECT_EQ(reading.endCode, 218);
    // This must stop the test, because the loop below indexes blocks by the expected count.
    ASSERT_EQ(reading.blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // A fresh object for each block, so that values decoded from an earlier one cannot make a
      // later one match.
      reports::DecodedFragments decoded;
      reports::DecodeFragment(reading.blocks[i], decoded);
      EXPECT_TRUE(SameFragment(expected[i], decoded)) << "block " << i;
    }
    // Each kind of report holds the fragments it should, in order.
    std::vector<int> codes;
    for (const Fragment& f : expected) codes.push_back(f.code);
    EXPECT_EQ(codes.front(), 7);
    if (type == 1) {
      EXPECT_THAT(codes, ::testing::ElementsAre(7, 8, 11));
    }
    if (type == 2) {
      EXPECT_THAT(codes, ::testing::ElementsAre(7, 14, 9, 11));
    }
    // The short range report gives just two shift headers, the first and last of the range, and
    // then the total.
    if (type == 4 || type == 6) {
      EXPECT_THAT(codes, ::testing::ElementsAre(7, 14, 14, 10));
    }
    // The full form's length depends on the shifts in the range, so only its closing total is
    // fixed here.
    if (type == 5 || type == 7) {
      EXPECT_EQ(codes.back(), 10);
    }
  }
}

TEST_F(ReportTypes, TextFormOfEveryTypeIsSixteenCharacterLinesIn866) {
  for (int type = 0; type <= 7; ++type) {
    SCOPED_TRACE("report type " + std::to_string(type));
    reports::ReportRequests req = reports::BuildReportRequests(type, FieldsFor(type));
    std::vector<std::string> expected = device.ExpectedTextLines(req.text);
    Reading reading = ReadReport(device, req.text);
    ASSERT_EQ(reading.requestCode, 0);
    EXPECT_EQ(reading.endCode, 218);
    ASSERT_EQ(reading.blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Three bytes come before the sixteen characters of text, hence the offset of 3 below.
      ASSERT_EQ(Bytes(reading.blocks[i]), 19u);
      std::string line = reports::OemText(reading.blocks[i], 3, 16);
      EXPECT_EQ(line, expected[i]) << "line " << i;
      std::u32string chars;
      for (std::size_t k = 0; k < line.size(); ++k) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, which counts
        // characters instead of bytes: "К" is D0 9A and counts once. Just the length of chars
        // matters, not its content.
        if ((static_cast<unsigned char>(line[k]) & 0xC0) != 0x80) chars.push_back(U'x');
      }
      EXPECT_EQ(chars.size(), 16u) << "line " << i << " [" << line << "]";
    }
    // The first line names the register, in Cyrillic, from code page 866.
    std::string raw;
    for (std::size_t b = 3; b < 19; ++b) raw += static_cast<char>(Plain(reading.blocks[0], b));
    // Three Cyrillic letters of two bytes each and a space make the seven bytes.
    EXPECT_EQ(platform::text::Cp866ToUtf8(raw).substr(0, 7), "ККМ ");
  }
}

// The register keeps the first reports it built: a report asked again, or asked after others,
// must still be the one its own request gives. The first requests come in pairs that differ in
// one field (the shift, the end of a range, short or full), so that a kept report taken for its
// neighbour shows; each reading is compared with a fresh register's.
TEST_F(ReportTypes, AReportAskedAgainOrAfterOthersIsTheOneItsRequestGives) {
  auto request = [&](int type, auto change, bool text) {
    reports::MainWindowFields f = FieldsFor(type);
    change(f);
    reports::ReportRequests req = reports::BuildReportRequests(type, f);
    return text ? req.text : req.digital;
  };
  auto same = [](reports::MainWindowFields&) {};
  std::vector<std::string> requests = {
      request(2, same, false),
      request(
          2, [](reports::MainWindowFields& f) { --f.ShiftFrom; }, false),
      request(6, same, false),
      request(
          6, [](reports::MainWindowFields& f) { ++f.ShiftTo; }, false),
      request(6, same, true),
      request(7, same, true),
      request(4, same, false),
      request(5, same, false),
  };
  for (int type = 0; type <= 7; ++type) {
    requests.push_back(request(type, same, false));
    requests.push_back(request(type, same, true));
  }

  std::vector<Reading> expected;
  for (const std::string& r : requests) {
    Device once(ParseScenario(kJournal));
    EnterReportMode(once);
    expected.push_back(ReadReport(once, r));
  }
  for (std::size_t pair = 0; pair < 8; pair += 2) {
    ASSERT_EQ(expected[pair].requestCode, 0) << requests[pair];
    ASSERT_EQ(expected[pair + 1].requestCode, 0) << requests[pair + 1];
    ASSERT_NE(expected[pair].blocks, expected[pair + 1].blocks) << requests[pair];
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ", request " + requests[i]);
      Reading reading = ReadReport(device, requests[i]);
      EXPECT_EQ(reading.requestCode, expected[i].requestCode);
      EXPECT_EQ(reading.endCode, expected[i].endCode);
      EXPECT_EQ(reading.blocks, expected[i].blocks);
    }
  }
}

TEST_F(ReportTypes, ActivationTotalsNameTheFirstDocumentOfTheRange) {
  Reading reading = ReadReport(device, "175036");
  // One object gathers the whole report: each kind of fragment fills its own member, so the
  // activation and the KPK line can both be read after the loop.
  reports::DecodedFragments decoded;
  for (const std::string& block : reading.blocks) reports::DecodeFragment(block, decoded);
  const auto& journal = device.GetJournal();
  EXPECT_EQ(decoded.kpkLine.kpkNumber, journal.FirstKpk());
  EXPECT_EQ(decoded.activation.shift, 120);
  EXPECT_EQ(decoded.activation.day, 15);
  EXPECT_EQ(decoded.activation.month, 6);
  EXPECT_EQ(decoded.activation.year, 4);
  // ...and 174 names the last: together they span every document.
  std::string state = device.ExecuteText("174");
  // Bytes 12 to 16 of the state reply hold the last KPK number in BCD.
  EXPECT_EQ(BcdNumber(state, 12, 5), journal.LastKpk());
  // KPK numbers run without gaps, so first 5 and last 9 would mean five documents.
  EXPECT_EQ(journal.LastKpk() - journal.FirstKpk() + 1, journal.DocumentCount());
}

TEST_F(ReportTypes, ShiftTotalsAddUpTheShiftsReceipts) {
  const auto& journal = device.GetJournal();
  for (int shift : {121, 150, 179}) {
    const auto* s = journal.FindShift(shift);
    ASSERT_NE(s, nullptr);
    auto docs = journal.ShiftDocuments(static_cast<std::size_t>(shift - 121));
    int64_t sales = 0, returns = 0;
    for (const auto& d : docs) {
      if (d.kind == DocumentKind::Sale) sales += d.total;
      if (d.kind == DocumentKind::SaleReturn) returns += d.total;
    }
    Reading reading = ReadReport(device, reports::BuildReportRequests(2,
                                                                      [&] {
                                                                        reports::MainWindowFields f;
                                                                        f.ShiftFrom = shift;
                                                                        return f;
                                                                      }())
                                             .digital);
    reports::DecodedFragments decoded;
    for (const std::string& block : reading.blocks) reports::DecodeFragment(block, decoded);
    EXPECT_EQ(decoded.shiftClosing.sales, sales) << shift;
    EXPECT_EQ(decoded.shiftClosing.saleReturns, returns) << shift;
    EXPECT_EQ(decoded.shiftHeader.shift, shift);
    EXPECT_EQ(decoded.kpkLine.kpkNumber, docs.back().kpkNumber);
    EXPECT_EQ(docs.back().kind, DocumentKind::ShiftClosing);
  }
}

TEST_F(ReportTypes, ControlTapeHoldsEveryDocumentOfTheShiftInKpkOrder) {
  const auto* s = device.GetJournal().FindShift(150);
  Reading reading = ReadReport(device, "175032000150");
  std::vector<int64_t> kpks;
  int64_t saleTotals = 0;
  int64_t itemSums = 0, discounts = 0, markups = 0, totals = 0;
  int headerCommand = 0;
  for (const std::string& block : reading.blocks) {
    reports::DecodedFragments d;
    reports::DecodeFragment(block, d);
    switch (d.code) {
      case 1:
        headerCommand = static_cast<int>(d.documentHeader.commandCode);
        break;
      case 2:
        itemSums += d.department.sum;
        break;
      case 3:
        discounts += d.discount.sum;
        break;
      case 4:
        markups += d.markup.sum;
        break;
      case 6:
        totals += d.documentTotal.sum;
        if (headerCommand == emulator::command_code::Sale) saleTotals += d.documentTotal.sum;
        break;
      case 11:
        kpks.push_back(d.kpkLine.kpkNumber);
        break;
      default:
        break;
    }
  }
  std::vector<int64_t> wanted(s->documents);
  std::iota(wanted.begin(), wanted.end(), static_cast<int64_t>(s->firstKpk));
  EXPECT_EQ(kpks, wanted);
  EXPECT_EQ(saleTotals, s->sums.sales);
  // Every receipt's items, less its discount and plus its markup, make its total.
  EXPECT_EQ(itemSums - discounts + markups, totals);
}

TEST_F(ReportTypes, FullRangeByShiftsSumsItsShiftClosings) {
  Reading reading = ReadReport(device, "175034006000125000140");
  // Declared outside the loop on purpose: after the last block it still holds the closing total,
  // which the checks below compare with the sums added up on the way.
  reports::DecodedFragments d;
  int64_t sales = 0, returns = 0;
  std::vector<int64_t> shifts;
  for (const std::string& block : reading.blocks) {
    reports::DecodeFragment(block, d);
    if (d.code == 9) {
      sales += d.shiftClosing.sales;
      returns += d.shiftClosing.saleReturns;
    }
    if (d.code == 14) shifts.push_back(d.shiftHeader.shift);
  }
  // 140 - 125 + 1 shifts, both ends included.
  EXPECT_EQ(shifts.size(), 16u);
  EXPECT_EQ(shifts.front(), 125);
  EXPECT_EQ(shifts.back(), 140);
  EXPECT_EQ(d.code, 10);
  EXPECT_EQ(d.shiftClosingTotal.sales, sales);
  EXPECT_EQ(d.shiftClosingTotal.saleReturns, returns);
}

TEST_F(ReportTypes, RangeByDatesTakesTheShiftsClosedOnThoseDays) {
  // Shift 121 closes on 16/6/04, one shift a day; 1 to 31 July 2004 are shifts 136 to 166.
  Reading reading = ReadReport(device, "175034005004007001004007049");
  std::vector<int64_t> shifts;
  for (const std::string& block : reading.blocks) {
    reports::DecodedFragments d;
    reports::DecodeFragment(block, d);
    if (d.code == 14) shifts.push_back(d.shiftHeader.shift);
  }
  // The short form names just the first and last shift. With 121 closing on 16 June, 1 July is
  // fifteen days later, shift 136, and 31 July is 166.
  EXPECT_THAT(shifts, ::testing::ElementsAre(136, 166));
}

TEST_F(ReportTypes, RequestsOutsideTheJournalAreRefused) {
  const auto& journal = device.GetJournal();
  struct Case {
    std::string request;
    int code;
  };
  const Case cases[] = {
      {"175033" + reports::EncodeKpk(static_cast<int32_t>(journal.LastKpk() + 1)), 7},
      {"171" + reports::EncodeKpk(0), 7},
      {"175035000100", 8},                 // shift 100: before the activation
      {"175032001000", 8},                 // shift 256: after the last
      {"175035000180", 13},                // the open shift has no totals yet
      {"169001128", 13},                   // BCD 01 80: shift 180
      {"175034006000140000125", 3},        // from after to
      {"175034007003000003010", 8},        // shifts 768 to 778: none in the journal
      {"175034005004013001004013002", 3},  // month 13
      {"175034009", 3},                    // no such kind
      {"175037", 3},                       // no such reading code
      {"175036001", 2},                    // extra byte
      {"175035000", 2},                    // shift cut short
      {"169026000", 3},                    // BCD byte 1A
  };
  for (const Case& c : cases) {
    std::string r = device.ExecuteText(c.request);
    EXPECT_EQ(ResultCode(r), c.code) << c.request;
    EXPECT_EQ(device.ExpectedReport(c.request).code, c.code) << c.request;
  }
  // The open shift's control tape is there: the shift so far.
  EXPECT_EQ(ResultCode(device.ExecuteText("175032000180")), 0);
}

TEST(Reports, ReportsNeedTheReportModeButEklzStateDoesNot) {
  Device device(ParseScenario(kJournal));
  for (const char* request : {"175036", "175164", "168", "175035000130"}) {
    EXPECT_EQ(ResultCode(device.ExecuteText(request)), emulator::result::WrongMode) << request;
  }
  EXPECT_EQ(ResultCode(device.ExecuteText("174")), 0);
  EnterReportMode(device);
  EXPECT_EQ(ResultCode(device.ExecuteText("175036")), 0);
}

TEST(Reports, EklzErrorAndMissingFiscalisationRefuseReports) {
  struct Case {
    const char* device;
    int code;
  };
  for (const Case& c : {Case{R"({"eklz_error": true})", emulator::result::EklzError},
                        Case{R"({"fiscalized": false})", emulator::result::NotFiscalised}}) {
    Device device(
        ParseScenario(std::string(R"({"journal": {"shifts": 3}, "device": )") + c.device + "}"));
    EnterReportMode(device);
    for (const char* request : {"168", "175036", "175164"}) {
      EXPECT_EQ(ResultCode(device.ExecuteText(request)), c.code) << c.device << " " << request;
    }
    EXPECT_TRUE(device.Tape().empty());
    std::string state = device.ExecuteText("174");
    EXPECT_EQ(ResultCode(state), 0);
    EXPECT_EQ(Plain(state, 22) >> 7, c.code == emulator::result::EklzError ? 1 : 0);
  }
}

TEST(Reports, EndOfDataRepeatsUntilTheReadingIsEnded) {
  Device device(ParseScenario(kJournal));
  EnterReportMode(device);
  // The activation report has three fragments. The request brings the first and two "175005" the
  // others, so the next one must report the end.
  EXPECT_EQ(ResultCode(device.ExecuteText("175036")), 0);
  EXPECT_EQ(ResultCode(device.ExecuteText("175005")), 0);
  EXPECT_EQ(ResultCode(device.ExecuteText("175005")), 0);
  std::string end = device.ExecuteText("175005");
  EXPECT_EQ(end, "175218");
  EXPECT_EQ(device.ExecuteText("175005"), "175218");
  // While reading, the EKLZ flags say a report is open.
  EXPECT_EQ((Plain(device.ExecuteText("174"), 22) >> 4) & 1, 1);
  EXPECT_EQ(ResultCode(device.ExecuteText("175006")), 0);
  EXPECT_EQ(ResultCode(device.ExecuteText("175005")), emulator::result::NotReading);
  EXPECT_EQ((Plain(device.ExecuteText("174"), 22) >> 4) & 1, 0);
}

TEST(Reports, ExpectedReportDoesNotDisturbAReadingInProgress) {
  Device device(ParseScenario(kJournal));
  EnterReportMode(device);
  // The reply to the request is the first line and has to be kept along with those the loop
  // fetches.
  std::vector<std::string> blocks{device.ExecuteText("175164")};
  // Asking what another report holds, mid-reading, must not move the device's reading.
  EXPECT_FALSE(device.ExpectedFragments("175032000150").empty());
  // The bound keeps the test from hanging if 218 never comes.
  for (int i = 0; i < 100; ++i) {
    std::string r = device.ExecuteText("175005");
    if (ResultCode(r) == 218) break;
    blocks.push_back(r);
  }
  std::vector<std::string> lines = device.ExpectedTextLines("175164");
  // A reading moved by the question in the middle would lose, repeat or replace lines, which the
  // count or the comparison below would show.
  ASSERT_EQ(blocks.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(reports::OemText(blocks[i], 3, 16), lines[i]);
  }
}

}  // namespace
