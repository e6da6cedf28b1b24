// SPDX-License-Identifier: MIT
#include "reports/ValueLines.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace reports::data {

namespace {

// Reads plain ASCII digits; a sign, a space or a point anywhere gives nothing. Leading zeros are
// allowed and lost: "007" is 7.
std::optional<int64_t> Digits(std::string_view text, std::size_t most) {
  // The length is checked before any arithmetic. With 18 digits at most, the largest result is
  // 10^18 - 1, which fits int64_t, so the loop needs no overflow test of its own.
  if (text.empty() || text.size() > most) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads a decimal with exactly `places` digits after the point as a whole count: "12.34" with 2
// places is 12 * 100 + 34 = 1234. "12.3" and "12" give nothing instead of being padded.
std::optional<int64_t> Fixed(std::string_view text, std::size_t places) {
  bool negative = !text.empty() && text.front() == '-';
  // The minus is taken off first and put back on the total. Applied to the whole part alone it
  // would be lost for "-0.05", which must give -5.
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != places) return std::nullopt;
  const auto whole = Digits(text.substr(0, dot), 16);
  // A second point falls into this part and fails as a non-digit. In ".50" it is the empty whole
  // part that fails.
  const auto part = Digits(text.substr(dot + 1), places);
  if (!whole || !part) return std::nullopt;
  int64_t scale = 1;
  for (std::size_t i = 0; i < places; ++i) scale *= 10;
  const int64_t value = *whole * scale + *part;
  return negative ? -value : value;
}

// Up to three numbers joined by sep.
std::optional<std::array<int64_t, 3>> Parts(std::string_view text, char sep, int count) {
  // Zero-filled, so with a count of 2 the third number reads as 0; IsoTime's check of the seconds
  // relies on that.
  std::array<int64_t, 3> out{};
  for (int i = 0; i < count; ++i) {
    // The last part takes all that is left. Extra separators therefore end up inside it and make
    // Digits fail: "1.2.3" read with a count of 2 gives nothing.
    const std::size_t end = i + 1 < count ? text.find(sep) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto v = Digits(text.substr(0, end), 6);
    if (!v) return std::nullopt;
    out[static_cast<std::size_t>(i)] = *v;
    // After the last part end + 1 lies one past the text, and remove_prefix with more than the
    // size is undefined behaviour, hence the min.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// Expects a value from 0 to 99, which the range checks in IsoDate and IsoTime ensure; a longer
// number would come out unpadded at its own length.
std::string TwoDigits(int64_t v) {
  std::string s = std::to_string(v);
  return v < 10 ? "0" + s : s;
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that text. Blank text
// becomes an empty view. Line ends are not removed.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> HundredthsFromText(std::string_view text) { return Fixed(text, 2); }
std::optional<int64_t> ThousandthsFromText(std::string_view text) { return Fixed(text, 3); }
// Eighteen is the longest length at which every digit string fits int64_t; some numbers of 19
// digits do not.
std::optional<int64_t> NumberFromText(std::string_view text) { return Digits(text, 18); }

std::optional<std::pair<int64_t, int64_t>> NumberPair(std::string_view text, char separator) {
  const auto p = Parts(text, separator, 2);
  if (!p) return std::nullopt;
  return std::pair{(*p)[0], (*p)[1]};
}

// Places the point by counting digits from the right. For 5 units and 2 places, "5" is padded to
// "005" and the point goes in before the last two digits, giving "0.05".
std::string DecimalString(int64_t units, int places) {
  // A negative number of places is taken as 0, which leaves out the point.
  places = std::clamp(places, 0, 18);
  const bool negative = units < 0;
  // In unsigned arithmetic so that the smallest int64 keeps its digits.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(magnitude);
  // Makes sure of at least one digit before the point. Without the padding, a number with fewer
  // digits than places would make the insert position below wrap round.
  if (digits.size() <= static_cast<std::size_t>(places))
    digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  // The sign is added last so that it doesn't count as a digit in the padding: -5 with 2 places is
  // "-0.05".
  return negative ? "-" + digits : digits;
}

std::optional<std::string> IsoDate(std::string_view text) {
  // One separator is chosen for the whole text, so a mixed date such as "1/2.24" fails in Parts.
  const char sep = text.find('/') != std::string_view::npos ? '/' : '.';
  const auto p = Parts(text, sep, 3);
  if (!p) return std::nullopt;
  int64_t day = (*p)[0], month = (*p)[1], year = (*p)[2];
  // Goes by the value, not the number of digits written: both "24" and "0024" become 2024, and
  // "99" becomes 2099.
  if (year < 100) year += 2000;
  // The month must be checked before it is used as an index into kDays below. The upper limit on
  // the year keeps the padding to four digits from wrapping.
  if (year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // February has its leap length here; the test below takes the 29th away in common years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By the Gregorian rule 2000 is a leap year and 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  std::string y = std::to_string(year);
  // A year from 100 to 999 still needs a zero in front: 500 is written "0500".
  y.insert(0, 4 - y.size(), '0');
  return y + "-" + TwoDigits(month) + "-" + TwoDigits(day);
}

std::optional<std::string> IsoTime(std::string_view text) {
  // The first and last colon differ only when there are at least two. Text without a colon gives
  // npos for both, is read as two parts and fails in Parts.
  const int count = text.find(':') != text.rfind(':') ? 3 : 2;
  const auto p = Parts(text, ':', count);
  // No lower limits are needed, as Digits lets no sign through. Without seconds the third number
  // is the 0 that Parts left there.
  if (!p || (*p)[0] > 23 || (*p)[1] > 59 || (*p)[2] > 59) return std::nullopt;
  std::string out = TwoDigits((*p)[0]) + ":" + TwoDigits((*p)[1]);
  // Seconds appear only if the text had them: "9:5" gives "09:05", "9:5:7" gives "09:05:07".
  if (count == 3) out += ":" + TwoDigits((*p)[2]);
  return out;
}

}  // namespace reports::data
