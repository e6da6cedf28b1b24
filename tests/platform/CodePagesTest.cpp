// SPDX-License-Identifier: MIT
#include "platform/text/CodePages.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::text;

TEST(CodePages, CyrillicRoundTripsThrough1251) {
  const std::string utf8 = "Отчеты из ЭКЛЗ: Ёё №5";
  std::string cp = Utf8ToCp1251(utf8);
  // one byte per character in 1251
  EXPECT_EQ(cp.size(), 21u);
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCE);  // О
  EXPECT_EQ(static_cast<unsigned char>(cp[19]), 0xB9);  // №
  EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

TEST(CodePages, CharactersThat1251CannotHoldBecomeQuestionMarks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xE2\x82\xAC" "b", "a\x88" "b"},  // the euro sign is in 1251 (0x88)
      {"日本", "??"},                         // one "?" per character, not per byte
      {"x\xF0\x9F\x98\x80y", "x?y"},         // a four-byte character
      {"\xC3", "?"},                         // a lone lead byte
      {"\xFF\xFEok", "??ok"},                // bytes that start no character
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.in), c.out) << c.in;
}

TEST(CodePages, Cp866TextOfTheRegister) {
  // "ИТОГ" and "Смена" in 866
  EXPECT_EQ(Cp866ToUtf8("\x88\x92\x8E\x83"), "ИТОГ");
  EXPECT_EQ(Cp866ToUtf8("\x91\xAC\xA5\xAD\xA0"), "Смена");
  EXPECT_EQ(Cp866ToUtf8(Utf8ToCp866("Ёлка ё")), "Ёлка ё");
  // every byte value of 866 converts to something, whatever it is
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_TRUE(IsValidUtf8(Cp866ToUtf8(all)));
}

TEST(CodePages, Undefined1251ByteBecomesQuestionMark) {
  // 0x98 has no character in 1251
  EXPECT_EQ(Cp1251ToUtf8("a\x98z"), "a?z");
  EXPECT_EQ(Cp1251ToUtf8(""), "");
}

TEST(CodePages, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("Привет"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));  // cut short
}

}  // namespace
