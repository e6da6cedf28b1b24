// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Decoders of the device's state replies (DecimalByteStrings). Each reads fixed positions and
// gives nullopt when the reply is too short to hold them, so nothing is read past its end and
// a short reply can be shown as such instead of as a made-up number.
namespace devinfo {

// "063": the current receipt sum, reply bytes 23 to 27 as ten BCD digits, in hundredths.
inline constexpr std::size_t kStateReplyMinLength = 84;
std::optional<int64_t> DecodeReceiptSum(std::string_view reply);

// "069": the printer flags, reply byte 2 as a plain byte.
inline constexpr std::size_t kPrinterFlagsReplyMinLength = 9;
std::optional<int32_t> DecodePrinterFlags(std::string_view reply);

struct PrinterFlags {
  bool noPaper = false;        // bit 0
  bool noPrinterLink = false;  // bit 1
  bool printerError = false;   // bit 2; higher bits mean nothing here
};
PrinterFlags SplitPrinterFlags(int32_t flags);

// "174": the EKLZ state.
inline constexpr std::size_t kEklzStateReplyMinLength = 75;
struct EklzState {
  int64_t documentTotal = 0;  // hundredths, ten BCD digits
  uint32_t year = 0;          // two digits as the device sends them; 2000 + year is shown
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
  int64_t kpkNumber = 0;     // ten BCD digits, beyond 32 bits
  int64_t serialNumber = 0;  // ten BCD digits, beyond 32 bits
  uint32_t flags = 0;        // plain byte
  uint32_t shiftNumber = 0;  // four BCD digits
};
std::optional<EklzState> DecodeEklzState(std::string_view reply);

// The document type in the EKLZ flags, the two ways it is shown: the journal takes bit 0 as
// the high bit, the device dump takes flags AND 3.
inline uint32_t JournalDocumentType(uint32_t flags) {
  return 2 * (flags & 1u) + ((flags >> 1) & 1u);
}
inline uint32_t DumpDocumentType(uint32_t flags) { return flags & 3u; }
inline uint32_t FlagBit(uint32_t flags, int bit) { return (flags >> bit) & 1u; }

// "145015000000" and "145026000000": one BCD byte at reply byte 2.
inline constexpr std::size_t kRegisterByteReplyMinLength = 9;
std::optional<int32_t> DecodeRegisterByte(std::string_view reply);

// "145025000000": reply bytes 2 and 3, BCD, as one four-digit number.
inline constexpr std::size_t kPacketLengthReplyMinLength = 12;
std::optional<int32_t> DecodePacketLength(std::string_view reply);

}  // namespace devinfo
