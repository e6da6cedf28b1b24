// SPDX-License-Identifier: MIT
#include "platform/text/CodePages.h"

#include <cstddef>

#include "link/CodePage.h"

namespace platform::text {

namespace {

using zvlink::CodePage;

// Built on first use and never destroyed: a conversion may still come from another object's
// end at exit (see link's code page 866).
const CodePage& Page1251() {
  static const CodePage& page = *new CodePage("CP1251");
  return page;
}

using Append = void (CodePage::*)(std::string_view, std::string&) const;
std::string Converted(const CodePage& page, Append append, std::string_view text) {
  std::string out;
  (page.*append)(text, out);
  return out;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  return Converted(Page1251(), &CodePage::AppendFromUtf8, utf8);
}
std::string Cp1251ToUtf8(std::string_view cp1251) {
  return Converted(Page1251(), &CodePage::AppendToUtf8, cp1251);
}
void Cp1251ToUtf8(std::string_view cp1251, std::string& into) {
  into.clear();
  Page1251().AppendToUtf8(cp1251, into);
}
// The register's code page is the link's, so that the driver and the utility read its texts
// alike.
std::string Cp866ToUtf8(std::string_view cp866) { return zvlink::Cp866ToUtf8(cp866); }
std::string Utf8ToCp866(std::string_view utf8) { return zvlink::Utf8ToCp866(utf8); }
bool IsValidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = zvlink::Utf8SequenceLength(s, pos);
    if (n == 1) return false;
    // reject overlong forms and surrogates in the common cases
    unsigned char c1 = static_cast<unsigned char>(s[pos + 1]);
    if (n == 2 && c < 0xC2) return false;
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return false;
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) return false;
    pos += n;
  }
  return true;
}

}  // namespace platform::text
