// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "driver/DecimalBytes.h"

namespace {

using namespace driver;

TEST(DecimalBytes, Format) {
  struct Case {
    int32_t value;
    const char* plain;
    const char* bcd;  // nullptr where the value is no BCD value
  } cases[] = {
      {0, "000", "000"},  {7, "007", "007"},     {9, "009", "009"},
      {10, "010", "016"}, {25, "025", "037"},    {42, "042", "066"},
      {99, "099", "153"}, {145, "145", nullptr}, {255, "255", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDecimalByte(c.value), c.plain) << c.value;
    if (c.bcd) {
      EXPECT_EQ(FormatBcdByte(c.value), c.bcd) << c.value;
    }
  }
  // outside their ranges both still give three digits
  EXPECT_EQ(FormatDecimalByte(-5), "000");
  EXPECT_EQ(FormatDecimalByte(1000), "255");
  EXPECT_EQ(FormatBcdByte(123), "153");
}

TEST(DecimalBytes, Read) {
  EXPECT_EQ(ReadDecimalByte("145015000000", 3), 15);
  EXPECT_EQ(ReadDecimalByte("145015000000", 0), 145);
  EXPECT_EQ(ReadBcdByte("153", 0), 99);
  EXPECT_EQ(ReadBcdByte("037", 0), 25);
  EXPECT_EQ(ReadBcdByte("058", 0), 40);   // 3A: the low half taken as 10
  EXPECT_EQ(ReadBcdByte("255", 0), 165);  // FF
}

TEST(DecimalBytes, ShortOrGarbledTextReadsAsDefined) {
  EXPECT_EQ(ReadDecimalByte("", 0), 0);
  EXPECT_EQ(ReadDecimalByte("14", 0), 0);  // not all three characters there
  EXPECT_EQ(ReadDecimalByte("145", 1), 0);
  EXPECT_EQ(ReadDecimalByte("145", 3), 0);
  EXPECT_EQ(ReadDecimalByte("145", static_cast<std::size_t>(-1)), 0);
  EXPECT_EQ(ReadDecimalByte("1x5", 0), 105);  // a non-digit counts as 0
  EXPECT_EQ(ReadBcdByte("ab", 0), 0);
  EXPECT_TRUE(HasByteAt("123456", 3));
  EXPECT_FALSE(HasByteAt("12345", 3));
  EXPECT_EQ(ByteCount("1234567"), 2u);
}

}  // namespace
