// SPDX-License-Identifier: MIT
#include "platform/dialogs/DataExchange.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform::dialogs {
namespace {

// Moves values between a dialog's controls and the caller's variables, in the direction set by
// save. ExchangeData walks the fields in order; when saving it checks each input, and the first
// bad one brings a message, puts the focus on its control and ends the walk. Lengths are counted
// in UTF-8 characters by skipping continuation bytes, so "ё", two bytes long, counts as one.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Accepts one optional sign and decimal digits, with blanks around them but not inside: " -12 "
// gives -12, while "", "+" and "1 2" fail. On failure *value is left untouched.
bool ParseInteger(std::string_view text, int32_t* value) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Stopping here keeps v from overflowing on long input. The limit is one above INT32_MAX so
    // that "-2147483648" gets through; the range check after the sign rejects a positive
    // 2147483648.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ExchangeData(DialogWindow& window, Host& host, std::span<const ExchangeField> fields,
                  bool save) {
  for (const auto& f : fields) {
    switch (f.kind) {
      case ExchangeField::Kind::Text:
        if (save) {
          std::string t = window.Text(f.controlId);
          if (f.maxChars > 0 && CharCount(t) > static_cast<size_t>(f.maxChars)) {
            host.MessageBox("Введите не более " + std::to_string(f.maxChars) + " символов.",
                            MessageButtons::Ok, MessageIcon::Warning);
            window.SetFocus(f.controlId);
            return false;
          }
          *f.text = std::move(t);
        } else {
          if (f.maxChars > 0) window.SetLimitText(f.controlId, f.maxChars);
          window.SetText(f.controlId, *f.text);
        }
        break;
      case ExchangeField::Kind::Int:
        if (save) {
          int32_t v = 0;
          if (!ParseInteger(window.Text(f.controlId), &v)) {
            host.MessageBox(kEnterIntegerMessage, MessageButtons::Ok, MessageIcon::Warning);
            window.SetFocus(f.controlId);
            return false;
          }
          *f.number = v;
        } else {
          window.SetText(f.controlId, std::to_string(*f.number));
        }
        break;
      case ExchangeField::Kind::Bool:
        if (save)
          *f.flag = window.IsChecked(f.controlId);
        else
          window.SetChecked(f.controlId, *f.flag);
        break;
    }
  }
  return true;
}

}  // namespace platform::dialogs
