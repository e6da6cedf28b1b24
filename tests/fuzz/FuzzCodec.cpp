// SPDX-License-Identifier: MIT
// The decimal-byte codec and both register reads on any reply text a driver might give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "ScriptedDriver.h"
#include "driver/DecimalBytes.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"

using fuzzsupport::Check;

// Feeds the input through the decoders at successive offsets, round-trips its first four bytes
// through the formatter, then uses the whole input as the default reply for the register reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Runs three positions beyond the end, so reads that start inside the text but run out of
  // digits, or start past it, are covered too.
  for (std::size_t pos = 0; pos <= size + 3; ++pos) {
    int32_t plain = driver::ReadDecimalByte(text, pos);
    Check(plain >= 0 && plain <= 999);
    Check(driver::ReadBcdByte(text, pos) >= 0);
  }
  if (size >= 4) {
    // The top byte is widened to unsigned before shifting, since 128 or more would overflow int;
    // FF FF FF FF gives -1.
    int32_t value = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                         static_cast<uint32_t>(data[3]) << 24);
    std::string plain = driver::FormatDecimalByte(value);
    std::string bcd = driver::FormatBcdByte(value);
    Check(plain.size() == 3 && bcd.size() == 3);
    // Bytes 2C 01 00 00 make 300, expected back as 255; -1 comes back as 0.
    int32_t clamped = value < 0 ? 0 : value > 255 ? 255 : value;
    Check(driver::ReadDecimalByte(plain, 0) == clamped);
  }

  fuzzsupport::RunInput([&] {
    static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
    fake.Reset();
    driver::FiscalDriver client;
    client.Attach(fake.Ref());
    fake.DefaultReply(text);
    int64_t raw = driver::ReadRegisterRaw(client, data ? (size % 256) : 0, 0, 0);
    Check(raw >= 0);
    // Starting at -1 makes an output left unwritten fail the check below.
    int64_t a = -1, b = -1, c = -1;
    driver::ReadRegisterTriple(client, 25, 1, 2, a, b, c);
    Check(a >= 0 && b >= 0 && c >= 0);
    return std::to_string(raw) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c);
  });
  return 0;
}
