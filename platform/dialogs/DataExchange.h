// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/Host.h"

namespace platform::dialogs {

// The platform's own messages of the data exchange, as its Russian edition words them.
inline constexpr const char* kEnterIntegerMessage = "Введите целое число.";

// One value bound to one control, for the data exchange of a dialog.
struct ExchangeField {
  enum class Kind { Text, Int, Bool };
  int controlId = 0;
  Kind kind = Kind::Text;
  std::string* text = nullptr;
  int32_t* number = nullptr;
  bool* flag = nullptr;
  int maxChars = 0;  // Text: the longest text the control takes (0: any)

  static ExchangeField TextField(int id, std::string* value, int maxChars = 0) {
    return {id, Kind::Text, value, nullptr, nullptr, maxChars};
  }
  static ExchangeField IntField(int id, int32_t* value) {
    return {id, Kind::Int, nullptr, value, nullptr, 0};
  }
  static ExchangeField BoolField(int id, bool* value) {
    return {id, Kind::Bool, nullptr, nullptr, value, 0};
  }
};

// A whole decimal number that fits 32 bits, with an optional sign, and blanks around it
// allowed; anything else (an empty text included) is no number.
bool ParseInteger(std::string_view text, int32_t* value);

// save true: every control into its field, in the table's order. A number field whose control
// holds no number stops the transfer there: the message "Введите целое число." is shown,
// the focus goes to that control, and it and the fields after it keep their values; false is
// returned. save false: every field into its control, and each text control limited to its
// length.
bool ExchangeData(DialogWindow& window, Host& host, std::span<const ExchangeField> fields,
                  bool save);

}  // namespace platform::dialogs
