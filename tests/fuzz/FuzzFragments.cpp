// SPDX-License-Identifier: MIT
// The fragment decoder and its line producer on any reply a register might send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/text/CodePages.h"
#include "reports/Fragments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  reports::DecodedFragments fields;
  reports::DecodeFragment(reply, fields);
  for (const std::string& line : reports::FragmentLines(fields)) {
    fuzzsupport::Check(platform::text::IsValidUtf8(line));
  }
  // A second fragment on top of the first keeps every other group as it was.
  reports::DecodedFragments again = fields;
  reports::DecodeFragment(reply, again);
  fuzzsupport::Check(reports::FragmentLines(again) == reports::FragmentLines(fields));
  return 0;
}
