// The device-information reply decoders and the four journal requests on any reply a driver
// might give: nothing is read past a reply's end, and every request gives the window back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devinfo/DeviceInfo.h"
#include "devinfo/StateReplies.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Input: byte 0 picks the result code of every exchange, the rest is the reply text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int32_t kCodes[] = {0, 0, 0, 1, -1, devinfo::kNoSuchBlock};
  int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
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

  using Report = void (*)(reports::MainWindowView&, driver::FiscalDriver&);
  for (Report report : {devinfo::KkmStateReport, devinfo::EklzStateReport, devinfo::RegistersReport,
                        devinfo::BlockVersionsReport}) {
    testsupport::FakeDriver fake;
    fake.DefaultReply(reply, testsupport::Result{code});
    fake.OnMethod(
        driver::dispid::ReadBlockVersion,
        {testsupport::Result{0}, testsupport::Result{code == 0 ? devinfo::kNoSuchBlock : code}});
    fake.SetText(driver::dispid::FirmwareVersion, reply);  // device text through "%s" only
    driver::FiscalDriver client;
    client.Attach(fake.Ref());
    testsupport::FakeWindow window;
    report(window, client);
    Check(window.controlsEnabled);
    Check(!window.progress.empty() && window.progress.back() == 0);
  }
  return 0;
}
