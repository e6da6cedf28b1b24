// SPDX-License-Identifier: MIT
#include "devinfo/RegisterLines.h"

#include <optional>

namespace devinfo {

void RegisterLines(const RegisterRecord& r, bool receiptOpen, const RegisterLinesForm& form,
                   const std::function<void(int key, const std::string& line)>& out) {
  constexpr Section kRegisters = Section::Registers;
  auto line = [&](int key, const DeviceLine& row, const LineData& value) {
    const std::string* why = form.unread ? form.unread(key) : nullptr;
    out(key, why ? NotReadText(row, *why) : LineText(row, value, form.writer));
  };
  auto date = [](const DeviceDate& v) { return LineData{v.day, v.month, v.year}; };
  auto clock = [](const DeviceTime& v) { return LineData{v.hour, v.minute, v.second}; };
  auto text = [](const std::string& v) { return LineData{.text = v}; };
  auto orShort = [](const std::optional<int32_t>& v) {
    return v ? LineData{.number = *v} : LineData{.shortReply = true};
  };
  auto receiptOpenLine = [&](int group) {
    out(RegisterKey(group, 0, 0),
        LineText(Line(kRegisters, "unavailableGroup", kInBoth), {group}, form.writer));
  };

  if (receiptOpen) {
    for (int group = 1; group <= form.openGroupsBeforeCash; ++group) receiptOpenLine(group);
  } else {
    line(RegisterKey(1, 1, 0), Line(kRegisters, "sales", kInBoth), {r.sums[0]});
    line(RegisterKey(1, 2, 0), Line(kRegisters, "returns", kInBoth), {r.sums[1]});
    line(RegisterKey(1, 3, 0), Line(kRegisters, "annulments", kInBoth), {r.sums[2]});
    line(RegisterKey(2, 1, 0), Line(kRegisters, "stornoSales", kInBoth), {r.stornoSums[0]});
    line(RegisterKey(2, 2, 0), Line(kRegisters, "stornoReturns", kInBoth), {r.stornoSums[1]});
    line(RegisterKey(2, 3, 0), Line(kRegisters, "stornoAnnulments", kInBoth), {r.stornoSums[2]});
    static constexpr const DeviceLine* kPayments[3][4] = {
        {&Line(kRegisters, "salePayment1", kInBoth), &Line(kRegisters, "salePayment2", kInBoth),
         &Line(kRegisters, "salePayment3", kInBoth), &Line(kRegisters, "salePayment4", kInBoth)},
        {&Line(kRegisters, "returnPayment1", kInBoth), &Line(kRegisters, "returnPayment2", kInBoth),
         &Line(kRegisters, "returnPayment3", kInBoth),
         &Line(kRegisters, "returnPayment4", kInBoth)},
        {&Line(kRegisters, "annulmentPayment1", kInBoth),
         &Line(kRegisters, "annulmentPayment2", kInBoth),
         &Line(kRegisters, "annulmentPayment3", kInBoth),
         &Line(kRegisters, "annulmentPayment4", kInBoth)}};
    for (int op = 0; op < 3; ++op) {
      for (int t = 0; t < 4; ++t) {
        line(RegisterKey(3, op + 1, t + 1), *kPayments[op][t], {r.payments[op][t]});
      }
    }
    line(RegisterKey(4, 0, 0), Line(kRegisters, "cashIn", kInBoth), {r.cashIn});
    line(RegisterKey(5, 0, 0), Line(kRegisters, "cashOut", kInBoth), {r.cashOut});
    line(RegisterKey(6, 1, 0), Line(kRegisters, "saleCount", kInBoth), {r.counts[0]});
    line(RegisterKey(6, 2, 0), Line(kRegisters, "returnCount", kInBoth), {r.counts[1]});
    line(RegisterKey(6, 3, 0), Line(kRegisters, "annulmentCount", kInBoth), {r.counts[2]});
    line(RegisterKey(7, 1, 0), Line(kRegisters, "stornoSaleCount", kInBoth), {r.stornoCounts[0]});
    line(RegisterKey(7, 2, 0), Line(kRegisters, "stornoReturnCount", kInBoth), {r.stornoCounts[1]});
    line(RegisterKey(7, 3, 0), Line(kRegisters, "stornoAnnulmentCount", kInBoth),
         {r.stornoCounts[2]});
    line(RegisterKey(8, 0, 0), Line(kRegisters, "cashInCount", kInBoth), {r.cashInCount});
    line(RegisterKey(9, 0, 0), Line(kRegisters, "cashOutCount", kInBoth), {r.cashOutCount});
  }
  line(RegisterKey(10, 0, 0), Line(kRegisters, "cash", kInBoth), {r.cash});
  if (receiptOpen) {
    for (int group = 11; group <= 14; ++group) receiptOpenLine(group);
  } else {
    line(RegisterKey(11, 0, 0), Line(kRegisters, "revenue", kInBoth), {r.revenue});
    line(RegisterKey(12, 0, 0), Line(kRegisters, "shiftTotal", kInBoth), {r.shiftTotal});
    line(RegisterKey(13, 0, 0), Line(kRegisters, "nonResettable", kInBoth), {r.nonResettable});
    line(RegisterKey(14, 0, 0), Line(kRegisters, "lastNonResettable", kInBoth),
         {r.lastNonResettable});
  }
  line(RegisterKey(15, 0, 0), Line(kRegisters, "reregistrationsLeft", kInBoth),
       orShort(r.reregistrationsLeft));
  line(RegisterKey(16, 0, 0), Line(kRegisters, "shiftRecordsLeft", kInBoth), {r.shiftRecordsLeft});
  line(RegisterKey(17, 0, 0), Line(kRegisters, "currentDate", kInBoth), date(r.currentDate));
  line(RegisterKey(17, 0, 0), Line(kRegisters, "currentTime", kInBoth), clock(r.currentTime));
  line(RegisterKey(18, 0, 0), Line(kRegisters, "shiftOpen", kInBoth), {r.shiftOpen ? 1 : 0});
  line(RegisterKey(18, 0, 0), Line(kRegisters, "shiftClosedDate", kInBoth),
       date(r.shiftClosedDate));
  line(RegisterKey(18, 0, 0), Line(kRegisters, "shiftClosedTime", kInBoth),
       clock(r.shiftClosedTime));
  line(RegisterKey(19, 0, 0), Line(kRegisters, "mode", kInBoth), {r.mode, r.subMode});
  line(RegisterKey(19, 0, 0), Line(kRegisters, "receiptState", kInBoth), {r.receiptState});
  line(RegisterKey(19, 0, 0), Line(kRegisters, "receiptNumber", kInBoth), {r.receiptNumber});
  line(RegisterKey(19, 0, 0), Line(kRegisters, "documentNumber", kInBoth), {r.documentNumber});
  line(RegisterKey(20, 0, 0), Line(kRegisters, "receiptSum", kInBoth), {r.receiptSum});
  line(RegisterKey(20, 0, 0), Line(kRegisters, "receiptRest", kInBoth), {r.receiptRest});
  line(RegisterKey(20, 0, 0), Line(kRegisters, "receiptChange", kInBoth), {r.receiptChange});
  line(RegisterKey(21, 0, 0), Line(kRegisters, "lastShift", kInBoth), {r.lastShift});
  line(RegisterKey(22, 0, 0), Line(kRegisters, "factoryNumber", kInBoth), text(r.factoryNumber));
  line(RegisterKey(23, 0, 0), Line(kRegisters, "model", kInBoth), {r.modelCode});
  line(RegisterKey(23, 0, 0), Line(kRegisters, "firmwareVersion", kInBoth),
       text(r.firmwareVersion));
  line(RegisterKey(24, 0, 0), Line(kRegisters, "tapeWidthChars", kInBoth), {r.tapeWidthChars});
  line(RegisterKey(24, 0, 0), Line(kRegisters, "tapeWidthPixels", kInBoth), {r.tapeWidthPixels});
  line(RegisterKey(25, 0, 0), Line(kRegisters, "packetLength", kInBoth), orShort(r.packetLength));
  line(RegisterKey(26, 0, 0), Line(kRegisters, "eklzActivationsLeft", kInBoth),
       orShort(r.eklzActivationsMade ? std::optional(kEklzActivations - *r.eklzActivationsMade)
                                     : std::nullopt));
  line(RegisterKey(27, 0, 0), Line(kRegisters, "fiscalInn", kInBoth), text(r.taxpayerNumber));
  line(RegisterKey(27, 0, 0), Line(kRegisters, "fiscalRnm", kInBoth), text(r.registrationNumber));
  line(RegisterKey(27, 0, 0), Line(kRegisters, "fiscalShift", kInBoth), {r.fiscalShift});
  line(RegisterKey(27, 0, 0), Line(kRegisters, "fiscalDate", kInBoth), date(r.fiscalDate));
  line(RegisterKey(28, 0, 0), Line(kRegisters, "eklzNumber", kInBoth), text(r.eklzNumber));
  line(RegisterKey(28, 0, 0), Line(kRegisters, "eklzActivationDate", kInBoth), date(r.eklzDate));
  line(RegisterKey(28, 0, 0), Line(kRegisters, "eklzActivationShift", kInBoth), {r.eklzShift});
}

}  // namespace devinfo
