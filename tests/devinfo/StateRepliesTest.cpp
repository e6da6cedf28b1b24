// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "devinfo/LineFormat.h"
#include "devinfo/StateReplies.h"
#include "tests/devinfo/Fixture.h"

namespace {

using namespace devinfo;
using devinfotest::Bytes;
using devinfotest::BytesAt;

// Checks the decoders that turn a device reply into numbers, and the formatter that prints
// hundredths as money. A reply is text with three decimal characters per byte, so byte n starts at
// character 3n. The tests build one with Bytes from consecutive values, or with BytesAt from a
// length and chosen positions, and compare the decoded fields. Sums and counters are BCD with the
// most significant byte first, while flag bytes are plain. A reply too short for its fields must
// give nullopt, not a partial value.
TEST(FormatMoney, KeepsEveryDigitAndTwoDecimals) {
  struct Case {
    int64_t hundredths;
    const char* text;
  } cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {250, "2.50"},
      {12345, "123.45"},
      {9999999999, "99999999.99"},
      {99999999999999, "999999999999.99"},  // fourteen digits, where a double loses the cents
      {-105, "-1.05"},
      {INT64_MIN, "-92233720368547758.08"},
  };
  // INT64_MIN is among the cases because its magnitude does not fit in int64_t, so a plain
  // negation would overflow.
  for (const auto& c : cases) EXPECT_EQ(FormatMoney(c.hundredths), c.text) << c.hundredths;
}

// A line is formatted into a buffer of 256 bytes first; a device text that makes it longer
// must come out whole, not cut at the buffer's end.
TEST(Printf, LinesOfEveryLengthAroundTheFirstBufferComeOutWhole) {
  for (std::size_t n : {0u, 1u, 250u, 253u, 254u, 255u, 256u, 257u, 1000u, 70000u}) {
    const std::string text(n, 'x');
    EXPECT_EQ(Printf("[%s]", text.c_str()), "[" + text + "]") << n;
  }
  EXPECT_EQ(Printf("%s", ""), "");
  EXPECT_EQ(Printf("%d.%d", -7, 12), "-7.12");
}

TEST(StateReplies, ReceiptSumFromBytes23To27) {
  // The sum is ten BCD digits: 0, 0, 1, 35, 69 are hex 00 00 01 23 45, giving 12345. Byte 27 ends
  // with the 84th character, so 83 are too few.
  struct Case {
    std::string reply;
    std::optional<int64_t> sum;
  } cases[] = {
      {BytesAt(28, {{23, 0}, {24, 0}, {25, 1}, {26, 35}, {27, 69}}), 12345},
      {BytesAt(28, {{23, 153}, {24, 153}, {25, 153}, {26, 153}, {27, 153}}), 9999999999},
      // bytes before 23 and after 27 take no part
      {BytesAt(30, {{22, 153}, {25, 1}, {28, 153}}), 10000},
      {BytesAt(28, {}).substr(0, 83), std::nullopt},  // one character short
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeReceiptSum(c.reply), c.sum) << c.reply;
}

TEST(StateReplies, PrinterFlagsArePlainByte2) {
  EXPECT_EQ(DecodePrinterFlags(Bytes({0, 0, 37})), 37);  // plain, not BCD (BCD would be 25)
  EXPECT_EQ(DecodePrinterFlags(Bytes({0, 0, 5, 9})), 5);
  // Byte 2 takes characters 6 to 8, and eight characters end at 7.
  EXPECT_EQ(DecodePrinterFlags("00000000"), std::nullopt);
  // Bit 0 is noPaper, bit 1 noPrinterLink and bit 2 printerError, so 5 sets the first and the
  // last. Higher bits are ignored: 248 has bits 3 to 7 and sets none.
  struct Case {
    int flags;
    bool noPaper, noLink, error;
  } cases[] = {
      {0, false, false, false}, {1, true, false, false},    {2, false, true, false},
      {4, false, false, true},  {5, true, false, true},     {7, true, true, true},
      {15, true, true, true},   {248, false, false, false},
  };
  for (const auto& c : cases) {
    PrinterFlags f = SplitPrinterFlags(c.flags);
    EXPECT_EQ(f.noPaper, c.noPaper) << c.flags;
    EXPECT_EQ(f.noPrinterLink, c.noLink) << c.flags;
    EXPECT_EQ(f.printerError, c.error) << c.flags;
  }
}

TEST(StateReplies, EklzStateLayout) {
  std::string reply =
      Bytes({0, 0, 0, 0, 1, 80, 0, 5, 3, 7, 20, 37, 0, 0, 0, 0, 119, 0, 0, 0, 1, 35, 73, 0, 66});
  ASSERT_EQ(reply.size(), 75u);
  std::optional<EklzState> s = DecodeEklzState(reply);
  ASSERT_TRUE(s);
  // Bytes 4 to 6 are 1, 80, 0, which is hex 01 50 00.
  EXPECT_EQ(s->documentTotal, 15000);
  // The date is stored year first: bytes 7, 8, 9 hold 5, 3, 7.
  EXPECT_EQ(s->day, 7u);
  EXPECT_EQ(s->month, 3u);
  EXPECT_EQ(s->year, 5u);
  EXPECT_EQ(s->hour, 14u);
  EXPECT_EQ(s->minute, 25u);
  EXPECT_EQ(s->kpkNumber, 77);
  EXPECT_EQ(s->serialNumber, 123);
  // Byte 22 is taken plain; read as BCD, 73 would be 49.
  EXPECT_EQ(s->flags, 73u);
  EXPECT_EQ(s->shiftNumber, 42u);

  EXPECT_EQ(DecodeEklzState(reply.substr(0, 74)), std::nullopt);
}

TEST(StateReplies, EklzTenDigitNumbersBeyond32Bits) {
  // serial 98 76 54 32 10, KPK 99 99 99 99 99
  std::string reply = BytesAt(25, {{12, 153},
                                   {13, 153},
                                   {14, 153},
                                   {15, 153},
                                   {16, 153},
                                   {17, 152},
                                   {18, 118},
                                   {19, 84},
                                   {20, 50},
                                   {21, 16},
                                   {23, 1},
                                   {24, 35}});
  std::optional<EklzState> s = DecodeEklzState(reply);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kpkNumber, 9999999999);
  EXPECT_EQ(s->serialNumber, 9876543210);
  EXPECT_EQ(s->shiftNumber, 123u);
}

TEST(StateReplies, DocumentTypeTwoWays) {
  struct Case {
    // Both use the low two bits, so 73 counts as 1 and 252 as 0. The journal swaps 1 and 2; the
    // dump keeps them.
    uint32_t flags, journal, dump;
  } cases[] = {{0, 0, 0}, {1, 2, 1}, {2, 1, 2}, {3, 3, 3}, {73, 2, 1}, {252, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(JournalDocumentType(c.flags), c.journal) << c.flags;
    EXPECT_EQ(DumpDocumentType(c.flags), c.dump) << c.flags;
  }
}

TEST(StateReplies, RegisterRepliesOfTheirOwn) {
  EXPECT_EQ(DecodeRegisterByte(Bytes({0, 0, 3})), 3);
  EXPECT_EQ(DecodeRegisterByte(Bytes({0, 0, 32})), 20);  // BCD 20
  EXPECT_EQ(DecodeRegisterByte(Bytes({0, 0})), std::nullopt);
  EXPECT_EQ(DecodePacketLength(Bytes({0, 0, 2, 86})), 256);  // BCD 02 56
  EXPECT_EQ(DecodePacketLength(Bytes({0, 0, 2})), std::nullopt);
  EXPECT_EQ(DecodePacketLength(Bytes({0, 0, 2, 86}).substr(0, 11)), std::nullopt);
}

}  // namespace
