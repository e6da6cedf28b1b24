// SPDX-License-Identifier: MIT
// The generated journal: reproducible from its seed, numbered without gaps, and large.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ReportReading.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "reports/Catalogue.h"

namespace {

using emulator::Device;
using emulator::DocumentKind;
using emulator::ParseScenario;
using namespace emutest;

// Scenarios built here differ in the seed alone, so a difference between two journals can only
// come from it.
std::string Seeded(uint64_t seed) {
  return R"({"journal": {"shifts": 30, "seed": )" + std::to_string(seed) + "}}";
}

TEST(Journal, SameSeedSameJournalOtherSeedAnother) {
  Device a(ParseScenario(Seeded(77))), b(ParseScenario(Seeded(77))), c(ParseScenario(Seeded(78)));
  for (Device* d : {&a, &b, &c}) EnterReportMode(*d);
  EXPECT_EQ(a.ExecuteText("174"), b.ExecuteText("174"));
  // All three devices get the same request, so equal blocks mean equal journal content, not just
  // an equal last document.
  Reading ra = ReadReport(a, "175032000135"), rb = ReadReport(b, "175032000135"),
          rc = ReadReport(c, "175032000135");
  EXPECT_EQ(ra.blocks, rb.blocks);
  EXPECT_NE(ra.blocks, rc.blocks);
  EXPECT_NE(a.ExecuteText("145013000000"), c.ExecuteText("145013000000"));
}

// A document hidden from the reports is still the EKLZ's last one: its state tells it, and a
// register whose last document is the hidden one answers the state request as any other.
TEST(Journal, ADocumentMissingFromTheReportsIsStillTheLast) {
  Device device(ParseScenario(
      R"({"journal": {"shifts": 1, "receipts_per_shift": [0, 0], "last_shift_open": false,)"
      R"( "tamper": {"missing_kpk": 2}}})"));
  const auto& journal = device.GetJournal();
  ASSERT_EQ(journal.LastKpk(), 2u);
  EXPECT_FALSE(journal.FindDocument(2).has_value());
  EXPECT_EQ(journal.LastDocument().kpkNumber, 2u);
}

// Walks the shifts in order with one running number, so a gap or repeat shows up within a shift
// and also between two.
TEST(Journal, DocumentsAreNumberedWithoutGapsAndShiftsFollowEachOther) {
  Device device(ParseScenario(R"({"journal": {"shifts": 50, "seed": 3, "first_kpk": 1000}})"));
  const auto& journal = device.GetJournal();
  EXPECT_EQ(journal.FirstKpk(), 1000u);
  // The first shift starts one past first_kpk: document 1000 stands before it and belongs to no
  // shift in the list.
  uint32_t next = 1001;
  int xReports = 0, returns = 0, discounts = 0, markups = 0, texts = 0;
  std::set<int> departments;
  for (std::size_t i = 0; i < journal.Shifts().size(); ++i) {
    const auto& s = journal.Shifts()[i];
    ASSERT_EQ(s.firstKpk, next);
    auto docs = journal.ShiftDocuments(i);
    ASSERT_EQ(docs.size(), s.documents);
    for (const auto& d : docs) {
      EXPECT_EQ(d.kpkNumber, next++);
      EXPECT_EQ(d.shift, s.number);
      xReports += d.kind == DocumentKind::XReport;
      returns += d.kind == DocumentKind::SaleReturn;
      discounts += d.discount > 0;
      markups += d.markup > 0;
      for (const auto& item : d.items) {
        departments.insert(item.department);
        texts += !item.name.empty();
      }
    }
    // Checks both directions: a closed shift ends with its closing document, and an open one must
    // not.
    EXPECT_EQ(docs.back().kind == DocumentKind::ShiftClosing, s.isClosed);
    if (i > 0) {
      EXPECT_GT(s.opened, journal.Shifts()[i - 1].closed);
    }
  }
  // After the loop the counter is one past the last document seen.
  EXPECT_EQ(next - 1, journal.LastKpk());
  // A journal a user can believe has all of these.
  EXPECT_GT(xReports, 0);
  // These counts depend on seed 3 and 50 shifts; a change to the generator can bring one to zero.
  EXPECT_GT(returns, 0);
  EXPECT_GT(discounts, 0);
  EXPECT_GT(markups, 0);
  EXPECT_GT(texts, 0);
  EXPECT_GT(departments.size(), 4u);
}

TEST(Journal, HundredThousandDocumentsCanBeReadToTheLast) {
  Device device(ParseScenario(R"({"journal": {"shifts": 2000, "receipts_per_shift": [45, 55]}})"));
  const auto& journal = device.GetJournal();
  ASSERT_GE(journal.DocumentCount(), 100000u);
  EnterReportMode(device);
  for (uint32_t kpk : {journal.FirstKpk(), journal.FirstKpk() + 54321, journal.LastKpk()}) {
    Reading r =
        ReadReport(device, reports::BuildDocumentRequests(static_cast<int32_t>(kpk)).digital);
    ASSERT_EQ(r.requestCode, 0) << kpk;
    reports::DecodedFragments d;
    for (const auto& block : r.blocks) reports::DecodeFragment(block, d);
    EXPECT_EQ(d.kpkLine.kpkNumber, kpk);
  }
  EXPECT_EQ(BcdNumber(device.ExecuteText("174"), 12, 5), journal.LastKpk());
}

}  // namespace
