// SPDX-License-Identifier: MIT
#include "driver/RawChannel.h"

#include <optional>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"

namespace driver {

namespace {

// The command into CommandText and ExecuteCommand called: what every exchange of the raw
// channel begins with; the callers differ in how they take the reply.
void SendCommand(FiscalDriver& driver, const std::string& command) {
  driver.PutText(dispid::CommandText, command);
  driver.Call(dispid::ExecuteCommand);
}

}  // namespace

std::string Exchange(FiscalDriver& driver, const std::string& command) {
  SendCommand(driver, command);
  return driver.GetText(dispid::ReplyText);
}

CheckedReply ExchangeChecked(FiscalDriver& driver, const std::string& command) {
  SendCommand(driver, command);
  CheckedReply out;
  out.errorCode = driver.GetI4(dispid::ErrorCode);
  out.reply = driver.GetText(dispid::ReplyText);
  return out;
}

std::string RegisterCommand(int32_t reg, int32_t first, int32_t second) {
  return "145" + FormatDecimalByte(reg) + FormatDecimalByte(first) + FormatDecimalByte(second);
}

namespace {

void DriverReadRegister(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  // Call passes no arguments, so the register and its parameters have to be in place before
  // ReadRegister runs.
  driver.PutI4(dispid::RegisterFirstParam, first);
  driver.PutI4(dispid::RegisterSecondParam, second);
  driver.PutI4(dispid::RegisterIndex, reg);
  driver.Call(dispid::ReadRegister);
}

std::string RegisterReply(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  SendCommand(driver, RegisterCommand(reg, first, second));
  return driver.GetText(dispid::ReplyText);
}

int64_t ReadBcdNumber(const std::string& reply, std::size_t firstByte, int bytes) {
  int64_t value = 0;
  // Each byte adds two decimal digits: reply bytes "018" and "052" are 0x12 and 0x34, giving 12
  // and then 12 * 100 + 34 = 1234.
  for (int i = 0; i < bytes; ++i) value = value * 100 + ReadBcdByte(reply, (firstByte + i) * 3);
  return value;
}

// Bytes 2 to 8 of a register's reply, packed BCD, most significant first; bytes the reply does
// not hold are skipped.
int64_t RegisterDigits(const std::string& reply) {
  int64_t value = ReadBcdByte(reply, 6);
  for (std::size_t pos = 9; pos <= 24; pos += 3) {
    if (HasByteAt(reply, pos)) value = value * 100 + ReadBcdByte(reply, pos);
  }
  return value;
}

}  // namespace

int64_t ReadRegisterRaw(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  driver.Call(dispid::RefreshStatus);
  driver.GetI4(dispid::ErrorCode);  // read as the exchange rules ask; it changes nothing here
  const int64_t value = RegisterDigits(RegisterReply(driver, reg, first, second));
  DriverReadRegister(driver, reg, first, second);
  return value;
}

void ReadRegisterTriple(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second,
                        int64_t& a, int64_t& b, int64_t& c) {
  driver.Call(dispid::RefreshStatus);
  if (driver.GetI4(dispid::ErrorCode) == -1) return;
  const std::string& reply = RegisterReply(driver, reg, first, second);
  a = ReadBcdNumber(reply, 2, 5);
  b = ReadBcdNumber(reply, 7, 5);
  c = ReadBcdNumber(reply, 12, 5);
  DriverReadRegister(driver, reg, first, second);
}

namespace {

// Notes the failure of the exchange just made, if it is the read's first.
void NoteFailure(FiscalDriver& driver, RegisterRead& read) {
  const int32_t code = driver.GetI4(dispid::ErrorCode);
  if (code == 0 || read.errorCode != 0) return;
  read.errorCode = code;
  read.errorText = driver.GetText(dispid::ErrorText);
}

bool Closed(const ExchangeGate& gate, RegisterRead& read) {
  if (!gate || gate()) return false;
  read.stopped = true;
  return true;
}

// The register's reply and the driver's ReadRegister, each noted; nothing when the gate closed
// before one of them.
std::optional<std::string> CheckedReplyAndRead(FiscalDriver& driver, int32_t reg, int32_t first,
                                               int32_t second, const ExchangeGate& gate,
                                               RegisterRead& read) {
  if (Closed(gate, read)) return std::nullopt;
  SendCommand(driver, RegisterCommand(reg, first, second));
  NoteFailure(driver, read);
  std::string reply = driver.GetText(dispid::ReplyText);
  if (Closed(gate, read)) return std::nullopt;
  DriverReadRegister(driver, reg, first, second);
  NoteFailure(driver, read);
  return reply;
}

}  // namespace

RegisterRead ReadRegisterChecked(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second,
                                 int64_t& value, const ExchangeGate& gate) {
  RegisterRead read;
  if (Closed(gate, read)) return read;
  driver.Call(dispid::RefreshStatus);
  driver.GetI4(dispid::ErrorCode);  // as in ReadRegisterRaw: a lost refresh alone loses nothing
  if (const std::optional<std::string> reply =
          CheckedReplyAndRead(driver, reg, first, second, gate, read))
    value = RegisterDigits(*reply);
  return read;
}

RegisterRead ReadRegisterTripleChecked(FiscalDriver& driver, int32_t reg, int32_t first,
                                       int32_t second, int64_t& a, int64_t& b, int64_t& c,
                                       const ExchangeGate& gate) {
  RegisterRead read;
  if (Closed(gate, read)) return read;
  driver.Call(dispid::RefreshStatus);
  if (driver.GetI4(dispid::ErrorCode) == -1) {
    NoteFailure(driver, read);
    return read;
  }
  const std::optional<std::string> reply =
      CheckedReplyAndRead(driver, reg, first, second, gate, read);
  if (!reply) return read;
  a = ReadBcdNumber(*reply, 2, 5);
  b = ReadBcdNumber(*reply, 7, 5);
  c = ReadBcdNumber(*reply, 12, 5);
  return read;
}

}  // namespace driver
