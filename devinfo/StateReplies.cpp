// SPDX-License-Identifier: MIT
#include "devinfo/StateReplies.h"

#include "driver/DecimalBytes.h"

namespace devinfo {

using driver::ReadBcdByte;
using driver::ReadDecimalByte;

namespace {

// Big-endian packed BCD over `bytes` reply bytes from byte `first`; the caller has checked
// the length.
int64_t BcdNumber(std::string_view reply, std::size_t first, int bytes) {
  int64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Each byte appends two digits, so BCD bytes 12 and 34 give 12 * 100 + 34 = 1234. The factor 3
    // turns a byte index into a character position.
    value = value * 100 + ReadBcdByte(reply, (first + static_cast<std::size_t>(i)) * 3);
  }
  return value;
}

}  // namespace

std::optional<int64_t> DecodeReceiptSum(std::string_view reply) {
  // Byte 27 ends at character 83, hence the minimum of 84. The check has to come first, because
  // ReadBcdByte gives 0 for a missing byte and that would pass for a real sum.
  if (reply.size() < kStateReplyMinLength) return std::nullopt;
  return BcdNumber(reply, 23, 5);
}

std::optional<int32_t> DecodePrinterFlags(std::string_view reply) {
  if (reply.size() < kPrinterFlagsReplyMinLength) return std::nullopt;
  // The 6 is a character position, byte 2 times 3, whereas BcdNumber takes byte indexes.
  return ReadDecimalByte(reply, 6);
}

PrinterFlags SplitPrinterFlags(int32_t flags) {
  PrinterFlags out;
  // The bits are tested independently: flags 5 sets noPaper and printerError but not
  // noPrinterLink.
  out.noPaper = (flags & 1) != 0;
  out.noPrinterLink = (flags & 2) != 0;
  out.printerError = (flags & 4) != 0;
  return out;
}

std::optional<EklzState> DecodeEklzState(std::string_view reply) {
  if (reply.size() < kEklzStateReplyMinLength) return std::nullopt;
  auto bcd = [&](std::size_t byte) { return static_cast<uint32_t>(ReadBcdByte(reply, byte * 3)); };
  EklzState s;
  s.documentTotal = BcdNumber(reply, 2, 5);
  s.year = bcd(7);
  s.month = bcd(8);
  s.day = bcd(9);
  s.hour = bcd(10);
  s.minute = bcd(11);
  s.kpkNumber = BcdNumber(reply, 12, 5);
  s.serialNumber = BcdNumber(reply, 17, 5);
  // Read as a plain byte because BCD decoding would change the bits: 16 would become 10.
  s.flags = static_cast<uint32_t>(ReadDecimalByte(reply, 22 * 3));
  s.shiftNumber = bcd(23) * 100 + bcd(24);
  return s;
}

std::optional<int32_t> DecodeRegisterByte(std::string_view reply) {
  if (reply.size() < kRegisterByteReplyMinLength) return std::nullopt;
  return ReadBcdByte(reply, 6);
}

std::optional<int32_t> DecodePacketLength(std::string_view reply) {
  if (reply.size() < kPacketLengthReplyMinLength) return std::nullopt;
  // The first byte is the high pair of digits: "002" and "086" decode to 2 and 56, giving 256.
  return ReadBcdByte(reply, 6) * 100 + ReadBcdByte(reply, 9);
}

}  // namespace devinfo
