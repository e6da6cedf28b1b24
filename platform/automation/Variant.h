// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorvel/component.h"

namespace platform::automation {

enum class VarType : int32_t { Empty = ZV_EMPTY, I4 = ZV_I4, Bstr = ZV_BSTR, Bool = ZV_BOOL };

// One automation value: a 32-bit integer, a text (UTF-8) or a boolean.
class Variant {
 public:
  Variant() = default;
  static Variant FromI4(int32_t value);
  static Variant FromText(std::string value);
  static Variant FromBool(bool value);

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }

  // Readers convert where it makes sense and give 0, "" or false where it does not.
  int32_t AsI4() const;
  std::string AsText() const&;
  std::string AsText() &&;  // a text is moved out, not copied
  bool AsBool() const;      // any non-zero integer is true

  // For the C boundary: a view into this variant (text not copied) and a copy out of one.
  zv_value View() const;
  static Variant FromAbi(const zv_value& value);

  bool operator==(const Variant& other) const = default;

 private:
  VarType type_ = VarType::Empty;
  int32_t number_ = 0;  // I4 value, or the BOOL as 0 / 1
  std::string text_;
};

std::string ToString(const Variant& value);  // for test messages and traces

}  // namespace platform::automation
