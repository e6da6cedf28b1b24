// SPDX-License-Identifier: MIT
#include "platform/files/KeyValue.h"

namespace platform::files {

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<KeyValueLine> KeyValueLines(std::string_view text, std::size_t maxLines) {
  std::vector<KeyValueLine> out;
  std::size_t at = 0;
  for (std::size_t n = 1; n <= maxLines && at < text.size(); ++n) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    KeyValueLine kv;
    kv.lineNo = static_cast<int>(n);
    // The first "=" splits the line, so "a = b=c" gives key "a" and value "b=c".
    const std::size_t eq = line.find('=');
    kv.hasEquals = eq != std::string_view::npos;
    kv.key = std::string(Trim(kv.hasEquals ? line.substr(0, eq) : line));
    if (kv.hasEquals) kv.value = std::string(Trim(line.substr(eq + 1)));
    out.push_back(std::move(kv));
  }
  return out;
}

}  // namespace platform::files
