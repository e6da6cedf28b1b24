// SPDX-License-Identifier: MIT
// What both ends write and read as text: the decimal-byte text of commands and replies, and the
// register's code page 866.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/CodePage.h"
#include "link/DecimalText.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DecimalText, ThreeDigitsPerByteAndBackForEveryByte) {
  EXPECT_EQ(zvlink::DecimalText(Bytes{145, 15, 0, 0}), "145015000000");
  EXPECT_EQ(zvlink::DecimalText(Bytes{}), "");
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  const std::string text = zvlink::DecimalText(all);
  ASSERT_EQ(text.size(), 768u);
  EXPECT_EQ(text.substr(3 * 7, 3), "007");
  EXPECT_EQ(text.substr(3 * 255), "255");
  EXPECT_EQ(zvlink::ParseDecimalText(text), all);
}

TEST(DecimalText, OnlyWholeGroupsOfThreeDigitsUpTo255AreRead) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"", Bytes{}},
      {"145015000000", Bytes{145, 15, 0, 0}},
      {"255000", Bytes{255, 0}},
      {"256", std::nullopt},  // past a byte
      {"999", std::nullopt},
      {"14501", std::nullopt},  // not whole groups
      {"1450150", std::nullopt},
      {"14a", std::nullopt},  // not digits
      {" 145", std::nullopt},
      {"145 ", std::nullopt},
      {"-12", std::nullopt},
      {"+12", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zvlink::ParseDecimalText(c.text), c.bytes) << c.text;
  EXPECT_EQ(zvlink::ParseDecimalText(std::string("001\0"
                                                 "02",
                                                 6)),
            std::nullopt);  // a NUL inside
}

std::string ByIconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  const size_t rc = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<none>";
  out.resize(out.size() - room);
  return out;
}

// The register's texts read and written as the system's converter has them, byte by byte and
// for every character it holds.
TEST(Cp866, EveryByteAndEveryCharacterAsTheSystemConvertsIt) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = zvlink::Cp866ToUtf8(one);
    EXPECT_EQ(utf8, ByIconv("UTF-8", "CP866", one)) << b;
    EXPECT_EQ(zvlink::Utf8ToCp866(utf8), one) << b;
  }
  EXPECT_EQ(zvlink::Cp866ToUtf8("\x88\x92\x8E\x83 \x91\xAC\xA5\xAD\xA0"), "ИТОГ Смена");
  EXPECT_EQ(zvlink::Utf8ToCp866("Ёлка ё №"), "\xF0\xAB\xAA\xA0 \xF1 \xFC");
}

// A character 866 cannot hold, or UTF-8 that is not valid, becomes one "?", and the character
// after a broken sequence is kept.
TEST(Cp866, WhatTheRegisterCannotHoldBecomesOneQuestionMark) {
  struct Case {
    std::string utf8, cp866;
  } cases[] = {
      {"a\xE2\x82\xAC"
       "b",
       "a?b"},                        // the euro sign: not in 866
      {"日本", "??"},                 // one "?" per character, not per byte
      {"x\xF0\x9F\x98\x80y", "x?y"},  // a four-byte character
      {"\xD0"
       "A",
       "?A"},              // a lead byte whose next byte is not its own
      {"\xC0\xAF", "?"},   // an overlong form, stepped over whole
      {"\x80\xFF", "??"},  // bytes that start no character
      {"\xE2\x84", "??"},  // cut short at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(zvlink::Utf8ToCp866(c.utf8), c.cp866) << c.utf8;
}

}  // namespace
