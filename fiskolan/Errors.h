// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "fiskolan/transport/Transport.h"

namespace fiskolan {

// The driver's result codes (ErrorCode) and parameter codes (ParamErrorCode). Every code has
// one Russian text, given by ErrorTextFor / ParamErrorTextFor; nothing else makes texts.
namespace code {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t NoLink = -1;          // no device connected, or the link failed
inline constexpr int32_t BadParameter = -3;    // a parameter was refused (see ParamErrorCode)
inline constexpr int32_t NoDisplay = -4;       // the settings dialog cannot be shown here
inline constexpr int32_t BadSettings = -5;     // the device address or a setting is wrong
inline constexpr int32_t BadReply = -6;        // the device's reply is too short for its layout
inline constexpr int32_t SumTooLarge = -7;     // QueryReceiptSum: the sum does not fit 32 bits
inline constexpr int32_t NoSuchBlock = -3902;  // ReadBlockVersion past the last block
// A refusal by the device with its result code c (1 to 255) is DeviceBase - c, except "no such
// block", which is NoSuchBlock wherever it comes from. The end-of-data answer (218) is success:
// its byte 1 tells the reader that the report is over.
inline constexpr int32_t DeviceBase = -4000;
}  // namespace code

namespace param {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t CommandText = 1;    // CommandText is not groups of three digits 000-255
inline constexpr int32_t CommandLength = 2;  // CommandText is empty or too long
inline constexpr int32_t ModeNumber = 3;
inline constexpr int32_t RegisterNumber = 4;
inline constexpr int32_t RegisterParam = 5;
inline constexpr int32_t BlockNumber = 6;
inline constexpr int32_t LineText = 7;
inline constexpr int32_t Password = 8;
}  // namespace param

// The code for a device result byte (0 gives Ok).
int32_t CodeForDeviceResult(int deviceResult);

std::string ErrorTextFor(int32_t code);
// The table's own text of a result code, or nullptr for one that has none (a register's
// error number past the table, an unknown code).
const char* KnownErrorText(int32_t code);
std::string ParamErrorTextFor(int32_t code);
// The parameter text of a code the table has, without a copy; null for any other code.
const char* KnownParamErrorText(int32_t code);

// The text of code::NoLink for a link that failed: the known text, then where, why and what to
// do about it ("Нет связи с ККМ: /dev/ttyUSB0: нет доступа; добавьте пользователя в группу …").
std::string NoLinkTextFor(const transport::LinkFailure& failure);

// "не поддерживается; возможные скорости: 50, 75, …" for a line speed the system has not.
std::string BadSpeedText(int baud);

}  // namespace fiskolan
