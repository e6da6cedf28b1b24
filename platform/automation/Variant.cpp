// SPDX-License-Identifier: MIT
#include "platform/automation/Variant.h"

#include <charconv>

namespace platform::automation {

// Holds a value as a type tag plus a number or a text, and converts it to and from the C
// boundary's zv_value. The From functions set the tag and the one field it uses, leaving the other
// at its default, which lets the defaulted comparison work field by field. Readers switch on the
// tag and fall back to 0, empty text or false.
Variant Variant::FromI4(int32_t value) {
  Variant v;
  v.type_ = VarType::I4;
  v.number_ = value;
  return v;
}

Variant Variant::FromText(std::string value) {
  Variant v;
  v.type_ = VarType::Bstr;
  v.text_ = std::move(value);
  return v;
}

Variant Variant::FromBool(bool value) {
  Variant v;
  v.type_ = VarType::Bool;
  v.number_ = value ? 1 : 0;
  return v;
}

int32_t Variant::AsI4() const {
  switch (type_) {
    case VarType::I4:
    case VarType::Bool:
      return number_;
    case VarType::Bstr: {
      int32_t out = 0;
      const char* first = text_.data();
      const char* last = first + text_.size();
      auto [ptr, ec] = std::from_chars(first, last, out);
      // The whole text must be a number that fits: "42" gives 42, while "42x", " 42", "+42" and an
      // empty text give 0.
      return (ec == std::errc() && ptr == last) ? out : 0;
    }
    case VarType::Empty:
      break;
  }
  return 0;
}

std::string Variant::AsText() const& {
  switch (type_) {
    case VarType::Bstr:
      return text_;
    case VarType::I4:
      return std::to_string(number_);
    case VarType::Bool:
      return number_ ? "1" : "0";
    case VarType::Empty:
      break;
  }
  return {};
}

std::string Variant::AsText() && {
  if (type_ == VarType::Bstr) return std::move(text_);
  return static_cast<const Variant&>(*this).AsText();
}

// A text is false whatever it says, even "1", although AsI4 would read that as 1.
bool Variant::AsBool() const {
  return (type_ == VarType::I4 || type_ == VarType::Bool) && number_ != 0;
}

// The text pointer is borrowed: it holds only while this variant lives unchanged, and the receiver
// must neither write to it nor free it.
zv_value Variant::View() const {
  zv_value out{};
  out.type = static_cast<int32_t>(type_);
  out.i4 = number_;
  if (type_ == VarType::Bstr) {
    out.text = const_cast<char*>(text_.c_str());
    out.length = text_.size();
  }
  return out;
}

Variant Variant::FromAbi(const zv_value& value) {
  switch (value.type) {
    case ZV_I4:
      return FromI4(value.i4);
    case ZV_BOOL:
      return FromBool(value.i4 != 0);
    case ZV_BSTR:
      // Copies by length, so zero bytes inside the text survive; a null pointer becomes an empty
      // text.
      return FromText(value.text ? std::string(value.text, value.length) : std::string());
    default:
      return {};
  }
}

std::string ToString(const Variant& value) {
  switch (value.Type()) {
    case VarType::I4:
      return "I4 " + std::to_string(value.AsI4());
    case VarType::Bool:
      return value.AsBool() ? "BOOL true" : "BOOL false";
    case VarType::Bstr:
      return "BSTR \"" + value.AsText() + "\"";
    case VarType::Empty:
      break;
  }
  return "EMPTY";
}

}  // namespace platform::automation
