// SPDX-License-Identifier: MIT
#include "reports/Fragments.h"

#include <charconv>
#include <cstdio>

#include "driver/DecimalBytes.h"
#include "platform/text/CodePages.h"
#include "reports/FragmentLayout.h"

namespace reports {

namespace {

using driver::HasByteAt;

// Reads fields of one reply by reply byte number.
class Block {
 public:
  // Keeps only a view, so the reply's characters must outlive the Block.
  explicit Block(std::string_view reply) : reply_(reply) {}

  bool Has(int byte) const { return HasByteAt(reply_, Pos(byte)); }
  // A missing byte reads as 0 (the codec's rule).
  int64_t Plain(int byte) const { return driver::ReadDecimalByte(reply_, Pos(byte)); }
  int64_t Bcd(int byte) const { return driver::ReadBcdByte(reply_, Pos(byte)); }

  // Each BCD byte adds two decimal digits, highest first: 12, 34, 56 give 123456. The longest run
  // read here, six bytes, gives twelve digits.
  int64_t BcdNumber(int first, int count) const {
    int64_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 100 + Bcd(first + i);
    return value;
  }
  int64_t Pair(int first) const { return Plain(first) * 100 + Plain(first + 1); }
  // The bytes hold character codes, so 49, 50, 51 give 123. The test with Has is needed because a
  // missing byte reads as 0 and would otherwise add -48; it counts as the digit 0 and still takes
  // up its place.
  int64_t AsciiDigits(int first, int count) const {
    int64_t value = 0;
    for (int i = 0; i < count; ++i)
      value = value * 10 + (Has(first + i) ? Plain(first + i) - 48 : 0);
    return value;
  }
  // Kept as text so that leading zeros survive: 0, 12, 5 give "001205". Unlike the number readers
  // it stops at the first missing byte, so a short reply gives a shorter string.
  std::string DigitString(int first, int count) const {
    std::string out;
    for (int i = 0; i < count && Has(first + i); ++i) {
      // At least two digits: "0%d" below 10, else "%d" (a byte with nibbles above 9 may give
      // three).
      int64_t v = Bcd(first + i);
      if (v < 10) out += '0';
      out += std::to_string(v);
    }
    return out;
  }
  std::string Text(int first, int count) const { return OemText(reply_, first, count); }

 private:
  // Three characters stand for one byte, so byte 3, the fragment code, begins at character 9.
  static std::size_t Pos(int byte) { return static_cast<std::size_t>(byte) * 3; }
  std::string_view reply_;
};

// Four sums of six bytes each: starting at byte 4 they end at byte 27. The braces fill Totals by
// position, so its members and these offsets must keep the same order.
DecodedFragments::Totals ReadTotals(const Block& b, int first) {
  return {b.BcdNumber(first, 6), b.BcdNumber(first + 6, 6), b.BcdNumber(first + 12, 6),
          b.BcdNumber(first + 18, 6)};
}

// The lines of one fragment, written into the strings of a vector that a reading keeps from
// block to block, so that their buffers are made once.
class LineSink {
 public:
  explicit LineSink(std::vector<std::string>& lines) : lines_(lines) {}

  // A new line beginning with label.
  std::string& Line(std::string_view label) { return lines_.emplace_back(label); }
  void Heading(const FragmentLayout& layout) {
    std::string& line = Line(kFragmentHeadingPrefix);
    AppendNumber(line, layout.code);
    line += " (";
    line += layout.title;
    line += ')';
  }
  void Field(const FragmentField& field, const FieldValue& v) {
    std::string& line = Line(field.label);
    switch (field.kind) {
      case FieldKind::Int:
        AppendNumber(line, v.number);
        break;
      case FieldKind::Money:
        AppendFixed(line, v.number, 100, 2);
        break;
      case FieldKind::Quantity:
        AppendFixed(line, v.number, 1000, 3);
        break;
      case FieldKind::Date:
        AppendNumber(line, v.number);
        line += '/';
        AppendNumber(line, v.second);
        line += '/';
        AppendNumber(line, v.third);
        break;
      case FieldKind::Time:
        AppendNumber(line, v.number);
        line += ':';
        AppendNumber(line, v.second);
        break;
      case FieldKind::Text:
        line += v.text;
        break;
    }
  }

 private:
  static void AppendNumber(std::string& out, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
  }
  // units / scale with `places` decimals: what "%.<places>f" makes of units * 1/scale, in whole
  // numbers. Reply fields are far below 2^53, where the two cannot differ.
  static void AppendFixed(std::string& out, int64_t units, int64_t scale, int places) {
    const bool negative = units < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    char text[48];
    char* end = text + sizeof text;
    char* p = end;
    uint64_t fraction = magnitude % static_cast<uint64_t>(scale);
    for (int i = 0; i < places; ++i, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    *--p = '.';
    uint64_t whole = magnitude / static_cast<uint64_t>(scale);
    do {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole);
    if (negative) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
  }

  std::vector<std::string>& lines_;
};

}  // namespace

std::string OemText(std::string_view reply, int firstByte, int count) {
  std::string oem;
  for (int i = 0; i < count; ++i) {
    std::size_t pos = static_cast<std::size_t>(firstByte + i) * 3;
    if (!HasByteAt(reply, pos)) break;
    int32_t v = driver::ReadDecimalByte(reply, pos);
    if (v == 0) continue;
    // A group above 255 is no byte at all; it shows as "?" rather than as some other letter.
    oem += v <= 255 ? static_cast<char>(static_cast<unsigned char>(v)) : '?';
  }
  return platform::text::Cp866ToUtf8(oem);
}

// One set of fields for all callers, created on the first call. The one-argument DecodeFragment
// writes into it, so a group read from here can change with a later fragment of the same code.
DecodedFragments& FragmentFields() {
  static DecodedFragments fields;
  return fields;
}

bool IsKnownFragmentCode(int32_t code) { return FragmentLayoutOf(code) != nullptr; }

void DecodeFragment(std::string_view reply) { DecodeFragment(reply, FragmentFields()); }

void DecodeFragment(std::string_view reply, DecodedFragments& f) {
  const Block b(reply);
  // The code is stored before the switch, so even an unknown one replaces the last; after that
  // only the group belonging to the code is overwritten.
  f.code = static_cast<int32_t>(b.Plain(3));
  switch (f.code) {
    case 1:
      f.documentHeader = {b.Bcd(4), b.Bcd(5), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.Bcd(9), b.Bcd(10)};
      break;
    case 2:
      f.department = {b.Plain(4), b.BcdNumber(5, 4), b.BcdNumber(9, 5)};
      break;
    case 3:
      // Five bytes give ten digits of hundredths: 0, 0, 1, 23, 45 become 12345, shown as 123.45.
      f.discount.sum = b.BcdNumber(4, 5);
      break;
    case 4:
      f.markup.sum = b.BcdNumber(4, 5);
      break;
    case 5:
      f.text.text = b.Text(4, 16);
      break;
    case 6:
      f.documentTotal.sum = b.BcdNumber(4, 5);
      break;
    case 7:
      // The first field is read as a number and loses leading zeros; the other two stay text and
      // keep them.
      f.kkmHeader = {b.AsciiDigits(4, 12), b.DigitString(16, 5), b.DigitString(21, 6)};
      break;
    case 8:
      f.activation = {b.Bcd(4),  b.Bcd(5), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.DigitString(9, 6),
                      b.Pair(15)};
      break;
    case 9:
      f.shiftClosing = ReadTotals(b, 4);
      break;
    case 10:
      f.shiftClosingTotal = ReadTotals(b, 4);
      break;
    case 11:
      f.kpkLine = {b.BcdNumber(4, 4), b.BcdNumber(8, 3)};
      break;
    case 14:
      f.shiftHeader = {b.Pair(4), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.Bcd(9), b.Bcd(10), b.Plain(11)};
      break;
    case 16:
      // The shift takes bytes 4 and 5, so the totals start at byte 6 here instead of 4.
      f.xReport = {b.Pair(4), ReadTotals(b, 6)};
      break;
    default:
      break;  // no fields: every group keeps what it had
  }
}

std::vector<std::string> FragmentLines(const DecodedFragments& f) {
  std::vector<std::string> lines;
  LineSink out(lines);
  if (const FragmentLayout* layout = FragmentLayoutOf(f.code)) {
    out.Heading(*layout);
    for (const FragmentField& field : layout->fields) out.Field(field, field.value(f));
  }
  return lines;
}

}  // namespace reports
