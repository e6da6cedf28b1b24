// SPDX-License-Identifier: MIT
#include "driver/RawChannel.h"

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
  CheckedReply out;
  ExchangeChecked(driver, command, out);
  return out;
}

void ExchangeChecked(FiscalDriver& driver, const std::string& command, CheckedReply& out) {
  SendCommand(driver, command);
  out.errorCode = driver.GetI4(dispid::ErrorCode);
  driver.GetTextInto(dispid::ReplyText, out.reply);
}

std::string RegisterCommand(int32_t reg, int32_t first, int32_t second) {
  return "145" + FormatDecimalByte(reg) + FormatDecimalByte(first) + FormatDecimalByte(second);
}

namespace {

void DriverReadRegister(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  driver.PutI4(dispid::RegisterFirstParam, first);
  driver.PutI4(dispid::RegisterSecondParam, second);
  driver.PutI4(dispid::RegisterIndex, reg);
  driver.Call(dispid::ReadRegister);
}

// A register's reply, read only to take its digits: into the driver object's own buffer, as
// the device dump reads some sixty registers.
const std::string& RegisterReply(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  SendCommand(driver, RegisterCommand(reg, first, second));
  return driver.GetTextKept(dispid::ReplyText);
}

int64_t ReadBcdNumber(const std::string& reply, std::size_t firstByte, int bytes) {
  int64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value * 100 + ReadBcdByte(reply, (firstByte + i) * 3);
  return value;
}

}  // namespace

int64_t ReadRegisterRaw(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second) {
  driver.Call(dispid::RefreshStatus);
  driver.GetI4(dispid::ErrorCode);  // read as the exchange rules ask; it changes nothing here
  const std::string& reply = RegisterReply(driver, reg, first, second);
  int64_t value = ReadBcdByte(reply, 6);
  for (std::size_t pos = 9; pos <= 24; pos += 3) {
    if (HasByteAt(reply, pos)) value = value * 100 + ReadBcdByte(reply, pos);
  }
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

}  // namespace driver
