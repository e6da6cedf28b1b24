// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace driver {

class FiscalDriver;

// One raw exchange: puts command into CommandText, calls ExecuteCommand and reads ReplyText.
// Returns the reply.
std::string Exchange(FiscalDriver& driver, const std::string& command);

struct CheckedReply {
  int32_t errorCode = 0;  // ErrorCode read right after ExecuteCommand
  std::string reply;
};

// The same exchange with ErrorCode read between ExecuteCommand and ReplyText, for requests
// that decide on the exchange's success.
CheckedReply ExchangeChecked(FiscalDriver& driver, const std::string& command);

// "145" followed by the register number and both parameters as FormatDecimalByte writes them.
std::string RegisterCommand(int32_t reg, int32_t first, int32_t second);

// Reads a register through the raw channel and then through the driver's ReadRegister, so
// that the driver's register members describe the same register afterwards. The number is
// built from reply bytes 2 to 8 (packed BCD, most significant first); bytes the reply does
// not hold are skipped, and a reply without byte 2 gives 0. ErrorCode afterwards belongs to
// ReadRegister.
int64_t ReadRegisterRaw(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second);

// Reads three five-byte BCD numbers from reply bytes 2-6, 7-11 and 12-16. When the status
// refresh ends with -1 nothing is sent and a, b, c keep their values. Bytes the reply does not
// hold read as 0 (each number is still shifted by them, so a reply cut inside a number gives
// that number with zeros in its missing places).
void ReadRegisterTriple(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second,
                        int64_t& a, int64_t& b, int64_t& c);

// The same reads for a caller that must know whether a value was read at all, and that may
// have to stop between two exchanges (the device dump).
struct RegisterRead {
  // The first failure among the exchanges that carry the value: the register's reply and the
  // driver's ReadRegister (for the triple also the status refresh, after which nothing is
  // sent). 0 when the value was read; the status refresh before a single read says only
  // whether the link was there and does not count.
  int32_t errorCode = 0;
  std::string errorText;
  // The gate closed before one of the exchanges: nothing more was sent, and nothing was read.
  bool stopped = false;
};
// Asked before each exchange of a read; false keeps that exchange (and the rest) from being sent.
using ExchangeGate = std::function<bool()>;

// ReadRegisterRaw with its exchanges told apart; the value goes into value.
RegisterRead ReadRegisterChecked(FiscalDriver& driver, int32_t reg, int32_t first, int32_t second,
                                 int64_t& value, const ExchangeGate& gate);
// ReadRegisterTriple with its exchanges told apart.
RegisterRead ReadRegisterTripleChecked(FiscalDriver& driver, int32_t reg, int32_t first,
                                       int32_t second, int64_t& a, int64_t& b, int64_t& c,
                                       const ExchangeGate& gate);

}  // namespace driver
