// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "reports/DecodedFragments.h"

// The lines of a digital-report fragment in a report file: one table that FragmentLines writes
// from and the report decoder reads back with, so that a label, a kind or an order cannot differ
// between the two.
namespace reports {

// The heading of every fragment: "Код фрагмента <code> (<title>)".
inline constexpr std::string_view kFragmentHeadingPrefix = "Код фрагмента ";

// How a field's value is written after its label: a whole number, a sum in hundredths with two
// decimals, a quantity in thousandths with three, "d/m/y" and "h:m" without zero padding, a text
// as it is.
enum class FieldKind { Int, Money, Quantity, Date, Time, Text };

// A field's value as held in DecodedFragments: `number` for Int, Money and Quantity; day, month,
// year in `number`, `second`, `third` for a date; hour and minute in `number` and `second` for a
// time; `text` for a text.
struct FieldValue {
  int64_t number = 0, second = 0, third = 0;
  std::string_view text;
};

struct FragmentField {
  std::string_view label;  // the line up to its value
  const char* key;         // of the value in the decoded data
  FieldKind kind;
  FieldValue (*value)(const DecodedFragments&);
};

struct FragmentLayout {
  int32_t code;
  std::string_view title;
  std::vector<FragmentField> fields;  // in the order of the lines
};

// Every fragment code that has lines, in code order.
const std::vector<FragmentLayout>& FragmentLayouts();
// The layout of code; nullptr for a code without lines.
const FragmentLayout* FragmentLayoutOf(int32_t code);

}  // namespace reports
