// SPDX-License-Identifier: MIT
// The device-information reply decoders and the four journal requests on any reply a driver
// might give: nothing is read past a reply's end, and every request gives the window back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "FuzzWindow.h"
#include "ScriptedDriver.h"
#include "devinfo/DeviceInfo.h"
#include "devinfo/StateReplies.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"

using fuzzsupport::Check;

// Input: byte 0 picks the result code of every exchange (its value modulo 6) and the request
// (the value divided by 6, modulo 4), the rest is the reply text. One request per input: the
// register report alone makes some 500 driver calls, four of them a time made each input
// cost as much as four.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int32_t kCodes[] = {0, 0, 0, 1, -1, devinfo::kNoSuchBlock};
  constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
  int32_t code = kCodes[data[0] % kCodeCount];
  std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto sum = devinfo::DecodeReceiptSum(reply);
  Check(sum.has_value() == (reply.size() >= devinfo::kStateReplyMinLength));
  if (sum) Check(*sum >= 0 && *sum <= 99999999999);  // five bytes of at most 99 after BCD
  auto eklz = devinfo::DecodeEklzState(reply);
  Check(eklz.has_value() == (reply.size() >= devinfo::kEklzStateReplyMinLength));
  if (eklz) Check(devinfo::JournalDocumentType(eklz->flags) <= 3);
  devinfo::DecodePrinterFlags(reply);
  devinfo::DecodeRegisterByte(reply);
  devinfo::DecodePacketLength(reply);

  using Report = void (*)(reports::RequestView&, driver::FiscalDriver&);
  static const Report kReports[] = {devinfo::KkmStateReport, devinfo::EklzStateReport,
                                    devinfo::RegistersReport, devinfo::BlockVersionsReport};
  const Report report = kReports[data[0] / kCodeCount % 4];
  fuzzsupport::RunInput([&] {
    static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
    fake.Reset();
    fake.DefaultReply(reply, fuzzsupport::Result{code});
    fake.OnMethod(
        driver::dispid::ReadBlockVersion,
        {fuzzsupport::Result{0}, fuzzsupport::Result{code == 0 ? devinfo::kNoSuchBlock : code}});
    fake.SetText(driver::dispid::FirmwareVersion, reply);  // device text through "%s" only
    driver::FiscalDriver client;
    client.Attach(fake.Ref());
    fuzzsupport::FuzzWindow window;
    report(window, client);
    Check(window.controlsEnabled);
    Check(window.lastProgress == 0);
    std::string outcome = window.Outcome();
    fake.Reset();  // nothing this input scripted outlives it
    return outcome;
  });
  return 0;
}
