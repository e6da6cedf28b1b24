// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/DecodedFragments.h"

namespace reports {

// The program's one set of decoded fragments: it starts with every value 0 and every text
// empty and is never cleared.
DecodedFragments& FragmentFields();

// Whether code is one of the fragment codes that have fields and lines (1 to 11, 14, 16).
bool IsKnownFragmentCode(int32_t code);

// Reads byte 3 of reply as the fragment code and stores it, then, for a known code, fills
// that code's group from the bytes that follow. A reply shorter than its fragment is never
// read past its end: a number (ASCII digits too) gets zeros in its missing places, a digit
// string or a text ends where the reply ends, and a reply too short for its code byte reads
// as code 0, which changes no group.
void DecodeFragment(std::string_view reply, DecodedFragments& into);
void DecodeFragment(std::string_view reply);  // into FragmentFields()

// The text of count reply bytes from firstByte: the character of each byte's value, a 0 adding
// nothing, decoded from code page 866 as a whole. It ends where the reply ends.
std::string OemText(std::string_view reply, int firstByte, int count);

// The lines of the stored code's fragment, heading first; none for a code without lines.
std::vector<std::string> FragmentLines(const DecodedFragments& fields);

}  // namespace reports
