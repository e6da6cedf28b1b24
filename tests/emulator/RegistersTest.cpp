// SPDX-License-Identifier: MIT
// Register reads ("145" r p q) against the journal: the raw layouts the utility reads, and the
// sums and counts they must add up to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ReplyReader.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"

namespace {

using emulator::Device;
using emulator::DocumentKind;
using emulator::ParseScenario;
using namespace emutest;

// Each argument becomes one three-digit byte, so Read(d, 3, 1, 2) sends "145003001002". Registers
// that take no parameters are still sent two zero bytes.
std::string Read(Device& d, int reg, int p = 0, int q = 0) {
  return d.ExecuteText("145" + driver::FormatDecimalByte(reg) + driver::FormatDecimalByte(p) +
                       driver::FormatDecimalByte(q));
}

// ReadRegisterRaw's number: BCD from byte 2 on, at most seven bytes.
int64_t RawValue(const std::string& reply) {
  // The first data byte is read without a length check, so the reply must be at least three bytes
  // long.
  int64_t value = Bcd(reply, 2);
  // Positions are characters: 9 to 24 in steps of three are bytes 3 to 8. A shorter reply adds
  // only the bytes it has, so data bytes 05 00 00 give 5, then 500, then 50000.
  for (std::size_t pos = 9; pos <= 24; pos += 3) {
    if (reply.size() >= pos + 3) value = value * 100 + driver::ReadBcdByte(reply, pos);
  }
  return value;
}

// The device's last shift is left open, and docs holds that shift's documents. The tests work out
// their expected values from docs and compare them with what the registers return, so a register
// is checked against the receipts themselves.
class OpenShiftRegisters : public ::testing::Test {
 protected:
  OpenShiftRegisters()
      : device(ParseScenario(R"({"journal": {"seed": 5, "shifts": 30,
                                              "receipts_per_shift": [40, 60]},
                                  "device": {"cash_in": 50000,
                                             "non_resettable_base": 90000000000000}})")) {
    const auto& journal = device.GetJournal();
    const auto* open = journal.OpenShift();
    // A constructor cannot use ASSERT_NE, which returns from the enclosing function, so a missing
    // open shift is recorded here and construction goes on.
    EXPECT_NE(open, nullptr);
    // ShiftDocuments takes a position in Shifts(), not a shift number. The open shift is the last
    // entry.
    docs = journal.ShiftDocuments(journal.Shifts().size() - 1);
  }
  // Payment 0 takes documents of the kind whatever their payment type; any other value keeps just
  // that type.
  int64_t Total(DocumentKind kind, int payment = 0) const {
    int64_t sum = 0;
    for (const auto& d : docs) {
      if (d.kind == kind && (payment == 0 || d.payment == payment)) sum += d.total;
    }
    return sum;
  }
  int64_t Count(DocumentKind kind) const {
    int64_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& d : docs) n += d.kind == kind;
    return n;
  }
  Device device;
  std::vector<emulator::Document> docs;
};

TEST_F(OpenShiftRegisters, MoneyAndCountRegistersAddUpToTheOpenShiftsReceipts) {
  const int64_t sales = Total(DocumentKind::Sale);
  const int64_t returns = Total(DocumentKind::SaleReturn);
  ASSERT_GT(sales, 0);
  ASSERT_GT(Count(DocumentKind::Sale), 30);
  struct Case {
    int reg, p, q;
    int64_t expected;
  };
  const Case cases[] = {
      {1, 1, 0, sales},
      {1, 2, 0, returns},
      {1, 3, 0, 0},
      {3, 1, 1, Total(DocumentKind::Sale, 1)},
      {3, 1, 2, Total(DocumentKind::Sale, 2)},
      {3, 1, 3, Total(DocumentKind::Sale, 3)},
      {3, 1, 4, Total(DocumentKind::Sale, 4)},
      {3, 2, 1, returns},
      {4, 0, 0, 50000},
      {5, 0, 0, 0},
      {6, 1, 0, Count(DocumentKind::Sale)},
      {6, 2, 0, Count(DocumentKind::SaleReturn)},
      {8, 0, 0, 1},
      {10, 0, 0, 50000 + Total(DocumentKind::Sale, 1) - returns},
      {11, 0, 0, sales - returns},
      {12, 0, 0, sales},
  };
  for (const Case& c : cases) {
    std::string r = Read(device, c.reg, c.p, c.q);
    EXPECT_EQ(ResultCode(r), 0);
    EXPECT_EQ(RawValue(r), c.expected) << "register " << c.reg << " " << c.p << " " << c.q;
  }
  // The payment types share out the sales between them.
  int64_t paid = 0;
  for (int q = 1; q <= 4; ++q) paid += RawValue(Read(device, 3, 1, q));
  EXPECT_EQ(paid, sales);
}

// The fixture's base of 90000000000000 already has fourteen digits, so the value fits only if all
// seven BCD bytes are sent and read.
TEST_F(OpenShiftRegisters, MoneyRegistersHoldFourteenDigits) {
  const auto& journal = device.GetJournal();
  std::string r13 = Read(device, 13);
  ASSERT_EQ(Bytes(r13), 9u);  // seven BCD bytes of data
  EXPECT_EQ(RawValue(r13), 90000000000000 + journal.AllSales());
  // This is the smallest fourteen-digit number; losing the leading byte would fall below it.
  EXPECT_GE(RawValue(r13), 10000000000000);
  // Register 14 leaves out the open shift, where register 13 includes it.
  EXPECT_EQ(RawValue(Read(device, 14)), 90000000000000 + journal.ClosedSales());
  int64_t closedSales = 0;
  // ClosedSales() served as an expected value above, so it is recounted here from the shifts, the
  // open one adding nothing.
  for (const auto& s : journal.Shifts()) closedSales += s.isClosed ? s.sums.sales : 0;
  EXPECT_EQ(journal.ClosedSales(), closedSales);
  EXPECT_EQ(journal.AllSales() - journal.ClosedSales(), Total(DocumentKind::Sale));
}

TEST(Registers, ClosedShiftLeavesTheShiftRegistersEmpty) {
  Device device(ParseScenario(R"({"journal": {"shifts": 4, "last_shift_open": false}})"));
  // Registers 1 and 6 are asked with p = 1, the sales; the registers in the next loop take no
  // parameter.
  for (int reg : {1, 6}) EXPECT_EQ(RawValue(Read(device, reg, 1)), 0) << reg;
  for (int reg : {4, 10, 11, 12}) EXPECT_EQ(RawValue(Read(device, reg)), 0) << reg;
  EXPECT_EQ(Plain(Read(device, 18), 2), 0);  // no shift open
}

TEST(Registers, SmallRegistersHaveTheLayoutsTheUtilityReads) {
  Device device(ParseScenario(R"({"journal": {"shifts": 3},
    "device": {"packet_length": 256, "activations_made": 3, "remaining_reregistrations": 4,
               "fiscal_memory_shifts": 2100, "activation": {"shift": 120}}})"));
  std::string r15 = Read(device, 15);
  EXPECT_EQ(Bcd(r15, 2), 4);
  std::string r25 = Read(device, 25);
  // The length spans two BCD bytes: 256 arrives as 02 56, and 2 * 100 + 56 restores it.
  EXPECT_EQ(Bcd(r25, 2) * 100 + Bcd(r25, 3), 256);
  std::string r26 = Read(device, 26);
  // The register holds the 3 activations made, and subtracting from 20 gives those left, 17.
  EXPECT_EQ(20 - Bcd(r26, 2), 17);
  // Count registers read raw give the same number as the count itself.
  EXPECT_EQ(RawValue(Read(device, 16)), 2100 - device.GetJournal().LastClosedShift()->number);
}

TEST(Registers, DateAndIdentityRegisters) {
  Device device(ParseScenario(R"({"journal": {"shifts": 12, "seed": 9},
    "clock": {"start": "2005-02-03 14:25:36"},
    "device": {"mode": 2, "receipt": {"state": 1, "number": 42, "sum": 2500},
               "factory_number": "1234567", "model": 14, "firmware_version": "C.2",
               "tape": {"chars": 40, "pixels": 384}, "inn": "771234567890",
               "rnm": "123456", "eklz_number": "987654321",
               "activation": {"date": "2004-06-15", "time": "11:30", "shift": 120},
               "fiscalisation": {"date": "2003-01-31", "shift": 7}}})"));
  const auto& journal = device.GetJournal();
  std::string r17 = Read(device, 17);
  // Day, month, year, hour, minute and second, the year without its century: 2005 is sent as 5.
  EXPECT_THAT((std::vector<int>{Bcd(r17, 2), Bcd(r17, 3), Bcd(r17, 4), Bcd(r17, 5), Bcd(r17, 6),
                                Bcd(r17, 7)}),
              ::testing::ElementsAre(3, 2, 5, 14, 25, 36));
  std::string r18 = Read(device, 18);
  const auto* closed = journal.LastClosedShift();
  EXPECT_EQ(Plain(r18, 2), 1);
  EXPECT_EQ(Bcd(r18, 3), closed->closed.date.day);
  EXPECT_EQ(Bcd(r18, 4), closed->closed.date.month);
  EXPECT_EQ(2000 + Bcd(r18, 5), closed->closed.date.year);
  EXPECT_EQ(Bcd(r18, 6), closed->closed.time.hour);
  std::string r19 = Read(device, 19);
  // Mode and state are plain bytes while the numbers after them are BCD, so the two readers must
  // not be swapped.
  EXPECT_EQ(Plain(r19, 2), 2);
  EXPECT_EQ(Plain(r19, 4), 1);
  EXPECT_EQ(BcdNumber(r19, 5, 2), 42);
  EXPECT_EQ(BcdNumber(r19, 7, 4), static_cast<int64_t>(journal.DocumentCount()));
  // ReadRegisterTriple: three five-byte sums from bytes 2, 7 and 12.
  std::string r20 = Read(device, 20);
  ASSERT_EQ(Bytes(r20), 17u);
  EXPECT_EQ(BcdNumber(r20, 2, 5), 2500);
  EXPECT_EQ(BcdNumber(r20, 7, 5), 2500);
  EXPECT_EQ(BcdNumber(r20, 12, 5), 0);
  EXPECT_EQ(BcdNumber(Read(device, 21), 2, 2), closed->number);
  // The seven-digit number is padded on the left to fill six bytes; comparing digits instead of a
  // value checks the padding too.
  EXPECT_EQ(BcdDigits(Read(device, 22), 2, 6), "000001234567");
  std::string r23 = Read(device, 23);
  EXPECT_EQ(Plain(r23, 2), 14);
  // The version's characters travel as plain character codes, "C" in byte 3 and "2" in byte 5.
  EXPECT_EQ(Plain(r23, 3), 'C');
  EXPECT_EQ(Plain(r23, 5), '2');
  std::string r24 = Read(device, 24);
  EXPECT_EQ(Plain(r24, 2), 40);
  EXPECT_EQ(BcdNumber(r24, 3, 2), 384);
  std::string r27 = Read(device, 27);
  EXPECT_EQ(BcdDigits(r27, 2, 6), "771234567890");
  EXPECT_EQ(BcdDigits(r27, 8, 6), "000000123456");
  // The fiscalisation shift comes before its date here, whereas register 28 puts the activation
  // date before the shift.
  EXPECT_EQ(BcdNumber(r27, 14, 2), 7);
  EXPECT_THAT((std::vector<int>{Bcd(r27, 16), Bcd(r27, 17), Bcd(r27, 18)}),
              ::testing::ElementsAre(31, 1, 3));
  std::string r28 = Read(device, 28);
  EXPECT_EQ(BcdDigits(r28, 2, 5), "0987654321");
  EXPECT_THAT((std::vector<int>{Bcd(r28, 7), Bcd(r28, 8), Bcd(r28, 9)}),
              ::testing::ElementsAre(15, 6, 4));
  EXPECT_EQ(BcdNumber(r28, 10, 2), 120);
  // The EKLZ's first shift follows its activation shift.
  EXPECT_EQ(journal.Shifts().front().number, 121);
}

}  // namespace
