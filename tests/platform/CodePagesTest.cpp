// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>

#include "platform/text/CodePages.h"
#include "platform/text/Echo.h"

namespace {

using namespace platform::text;

TEST(CodePages, CyrillicRoundTripsThrough1251) {
  const std::string utf8 = "Отчеты из ЭКЛЗ: Ёё №5";
  std::string cp = Utf8ToCp1251(utf8);
  // one byte per character in 1251
  EXPECT_EQ(cp.size(), 21u);
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCE);   // О
  EXPECT_EQ(static_cast<unsigned char>(cp[19]), 0xB9);  // №
  EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

TEST(CodePages, CharactersThat1251CannotHoldBecomeQuestionMarks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xE2\x82\xAC"
       "b",
       "a\x88"
       "b"},                          // the euro sign is in 1251 (0x88)
      {"日本", "??"},                 // one "?" per character, not per byte
      {"x\xF0\x9F\x98\x80y", "x?y"},  // a four-byte character
      {"\xC3", "?"},                  // a lone lead byte
      {"\xFF\xFEok", "??ok"},         // bytes that start no character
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
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));      // cut short
}

// The system's converter run the slow way, a character at a time: what the tables must give.
std::string ByIconv(const char* to, const char* from, std::string_view input, bool fromUtf8) {
  iconv_t cd = ::iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    char* in = const_cast<char*>(input.data() + pos);
    std::size_t inLeft = input.size() - pos;
    char buffer[64];
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    pos = static_cast<std::size_t>(in - input.data());
    if (r != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    out.push_back('?');
    if (!fromUtf8) {
      ++pos;
    } else {
      // step over the sequence iconv stopped at, as the program does
      const unsigned char c = static_cast<unsigned char>(input[pos]);
      std::size_t n = c < 0x80           ? 1
                      : (c >> 5) == 6    ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 1;
      if (pos + n > input.size()) n = 1;
      for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(input[pos + i]) & 0xC0) != 0x80) n = 1;
      pos += n;
    }
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

std::string Utf8Of(uint32_t cp) {
  std::string s;
  if (cp < 0x80)
    s += static_cast<char>(cp);
  else if (cp < 0x800)
    s += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  else if (cp < 0x10000)
    s += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
  else
    s += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  return s;
}

// Every byte, every character of the first planes and garbled UTF-8 convert as the system's
// converter converts them, in both pages and both directions.
TEST(CodePages, SameAsTheSystemConverter) {
  struct Page {
    const char* name;
    std::string (*to)(std::string_view);
    std::string (*from)(std::string_view);
  } pages[] = {{"CP1251", Utf8ToCp1251, Cp1251ToUtf8}, {"CP866", Utf8ToCp866, Cp866ToUtf8}};
  std::mt19937 random(7);
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(p.from(one), ByIconv("UTF-8", p.name, one, false)) << b;
    }
    std::string all;
    for (uint32_t cp = 1; cp < 0x20000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string one = Utf8Of(cp);
      const std::string got = p.to(one);
      ASSERT_EQ(got, ByIconv(p.name, "UTF-8", one, true)) << "U+" << std::hex << cp;
    }
    // Overlong forms (of a character the page holds too), surrogates, cut sequences and stray bytes
    // among good text.
    const char pieces[][5] = {
        "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\xE0\x90\x96", "\xF8", "\x80",
        "\xC3",     "\xD0\x96",     "a",        "\xE2\x84\x96"};
    for (int round = 0; round < 2000; ++round) {
      std::string text;
      for (int i = 0; i < 8; ++i) text += pieces[random() % std::size(pieces)];
      ASSERT_EQ(p.to(text), ByIconv(p.name, "UTF-8", text, true)) << text;
    }
  }
}

// Text of a file on its way to a terminal: no control character of C0 or C1 gets through, the
// rest stays as it was, and a long text is cut by characters, never inside one.
TEST(Echo, ControlCharactersBecomeQuestionMarksAndLongTextIsCut) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[2J\x07ok\x7f\t", "?[2J?ok??"},
      {"a\u009B31mb\u0085", "a?31mb?"},  // the C1 controls CSI and NEL
      {"\u00A0Ёё №", "\u00A0Ёё №"},      // no controls
      {std::string{'\xC2', 'A', '\xC2'}, std::string{'\xC2', 'A', '\xC2'}},  // broken: kept
      {std::string(61, 'x'), std::string(60, 'x') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(Echo(c.in), c.out) << c.in;
  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "я";
  EXPECT_EQ(Echo(cyrillic), cyrillic.substr(0, 120) + "…");
}

}  // namespace
