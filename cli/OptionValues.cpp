// SPDX-License-Identifier: MIT
#include "cli/OptionValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "platform/dialogs/FileDialog.h"

namespace cli {

namespace {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The name a mistyped word most likely meant: the one candidate it begins, or the nearest
// within two edits (and fewer edits than half the name, so that short names do not match
// anything).
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& names) {
  // Every name is lower case: "UTF-8" means utf-8.
  std::string word(typed);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string> begun;
  for (const std::string& n : names)
    if (word.size() >= 3 && n.starts_with(word)) begun.push_back(n);
  if (begun.size() == 1) return begun.front();
  std::optional<std::string> best;
  std::size_t bestDistance = 3;
  for (const std::string& n : names) {
    const std::size_t distance = EditDistance(word, n);
    if (distance < bestDistance && distance * 2 < n.size()) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> NearestName(std::string_view word,
                                       const std::vector<std::string>& names) {
  return Nearest(word, names);
}

std::string ReportFileName(const std::string& given, const std::string& extension) {
  // Something that is there and is no regular file (a device, a FIFO, a folder) is refused as
  // it is named, and no file beside it is created.
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return given;
  return platform::dialogs::WithDefaultExtension(given, extension);
}

std::optional<int32_t> DecimalFromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::string RangeMessage(const NumberRange& range) {
  // The window's initial values pass every check; one field below its range fails just that.
  reports::MainWindowFields fields;
  fields.*range.field = range.low - 1;
  return reports::CheckReportParameters(range.reportType, fields).message;
}

std::optional<int32_t> NumberInRange(std::string_view text, const NumberRange& range) {
  const std::optional<int32_t> value = DecimalFromText(text);
  if (!value || *value < range.low || *value > range.high) return std::nullopt;
  return value;
}

std::optional<int> ReportTypeFromText(const std::string& text) {
  if (const std::optional<int32_t> position = DecimalFromText(text))
    return *position <= 7 ? std::optional<int>(*position) : std::nullopt;
  for (int i = 0; i < 8; ++i)
    if (text == kReportTypeNames[i]) return i;
  return std::nullopt;
}

std::optional<std::array<std::string, 3>> DatePartsFromText(const std::string& text) {
  std::array<std::string, 3> parts;
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t end = part < 2 ? text.find('.', at) : text.size();
    if (end == std::string::npos) return std::nullopt;
    parts[part] = text.substr(at, end - at);
    if (parts[part].empty() || !std::all_of(parts[part].begin(), parts[part].end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    at = end + 1;
  }
  return parts;
}

reports::MainWindowFields ReportFields(const ReportOptions& r) {
  reports::MainWindowFields f;
  if (r.kpk) f.KpkNumber = *r.kpk;
  if (r.shiftFrom) f.ShiftFrom = *r.shiftFrom;
  if (r.shiftTo) f.ShiftTo = *r.shiftTo;
  if (r.dateFrom) {
    f.DateFromDay = (*r.dateFrom)[0];
    f.DateFromMonth = (*r.dateFrom)[1];
    f.DateFromYear = (*r.dateFrom)[2];
  }
  if (r.dateTo) {
    f.DateToDay = (*r.dateTo)[0];
    f.DateToMonth = (*r.dateTo)[1];
    f.DateToYear = (*r.dateTo)[2];
  }
  f.PrintReport = r.print;
  f.AllDocuments = r.allDocuments;
  return f;
}

}  // namespace cli
