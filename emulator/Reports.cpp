// SPDX-License-Identifier: MIT
#include "emulator/Reports.h"

#include "emulator/Bytes.h"

namespace emulator {
namespace {

// Answers EKLZ report requests from the journal. A command's bytes are read into a ReportRequest
// through the Params cursor, and the request is then turned into fragments by BuildFragments and
// into text lines by BuildReport. Print commands and reading commands carry the same reports in
// different encodings, and both end in the same request type. Failures travel as the result codes
// below, with 0 for success, and a refused report carries no fragments.
constexpr int kOk = 0;
constexpr int kBadLength = 2;
constexpr int kBadValue = 3;
constexpr int kNoDocument = 7;
constexpr int kNoShift = 8;
constexpr int kShiftOpen = 13;

// A cursor over the parameter bytes that fails once a read goes past the end.
class Params {
 public:
  Params(std::span<const uint8_t> bytes, std::size_t start) : bytes_(bytes), pos_(start) {}
  // Every other read ends up here, which keeps the bounds check in one place.
  bool Plain(int& out) {
    if (pos_ >= bytes_.size()) return Fail(kBadLength);
    out = bytes_[pos_++];
    return true;
  }
  bool Bcd(int& out) {
    int raw = 0;
    if (!Plain(raw)) return false;
    auto v = BcdValue(static_cast<uint8_t>(raw));
    if (!v) return Fail(kBadValue);
    out = *v;
    return true;
  }
  bool BcdShift(int& out) {  // two BCD bytes, hundreds first
    int hi = 0, lo = 0;
    if (!Bcd(hi) || !Bcd(lo)) return false;
    out = hi * 100 + lo;
    return true;
  }
  // Bytes 1 and 44 give 1 * 256 + 44 = 300.
  bool PlainShift(int& out) {  // two plain bytes, high byte first
    int hi = 0, lo = 0;
    if (!Plain(hi) || !Plain(lo)) return false;
    out = hi * 256 + lo;
    return true;
  }
  // Four BCD bytes hold eight digits, the leading pair first: 0x00 0x01 0x23 0x45 becomes 12345.
  // The largest value, 99999999, fits in 32 bits.
  bool Kpk(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int v = 0;
      if (!Bcd(v)) return false;
      out = out * 100 + static_cast<uint32_t>(v);
    }
    return true;
  }
  bool DateDMY(Date& out) {
    int d = 0, m = 0, y = 0;
    if (!Bcd(d) || !Bcd(m) || !Bcd(y)) return false;
    return Check(out, d, m, y);
  }
  bool DateYMD(Date& out) {
    int d = 0, m = 0, y = 0;
    if (!Bcd(y) || !Bcd(m) || !Bcd(d)) return false;
    return Check(out, d, m, y);
  }
  // Called after the last parameter, so that surplus bytes are refused as a wrong length just as
  // missing ones are.
  bool AtEnd() {
    if (pos_ != bytes_.size()) return Fail(kBadLength);
    return true;
  }
  int code() const { return code_; }

 private:
  // The two-digit year counts from 2000, so 24 becomes 2024; the day is held to 1 to 31 whatever
  // the month.
  bool Check(Date& out, int d, int m, int y) {
    if (d < 1 || d > 31 || m < 1 || m > 12) return Fail(kBadValue);
    out = Date{2000 + y, m, d};
    return true;
  }
  // Keeps the first failure and returns false, so a reader can record the reason and stop in one
  // statement.
  bool Fail(int code) {
    if (code_ == kOk) code_ = code;
    return false;
  }
  std::span<const uint8_t> bytes_;
  std::size_t pos_;
  int code_ = kOk;
};

Fragment KkmHeader(const DeviceSettings& device) {
  Fragment f;
  f.code = 7;
  f.factoryNumber = PadDigits(device.factoryNumber, 12);
  f.eklzNumber = PadDigits(device.eklzNumber, 10);
  f.inn = PadDigits(device.inn, 12);
  return f;
}

Fragment ShiftHeader(const ShiftSummary& s, const DateTime& when) {
  Fragment f;
  f.code = 14;
  f.shift = s.number;
  f.when = when;
  f.operatorNumber = s.operatorNumber;
  return f;
}

Fragment SumsFragment(int code, const Sums& sums) {
  Fragment f;
  f.code = code;
  f.sums = sums;
  return f;
}

Fragment KpkLine(uint32_t number, uint32_t value) {
  Fragment f;
  f.code = 11;
  f.kpkNumber = number;
  f.kpkValue = value;
  return f;
}

void Append(std::vector<Fragment>& out, const std::vector<Fragment>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

int BuildFragments(const ReportRequest& r, const Journal& journal, const DeviceSettings& device,
                   std::vector<Fragment>& out) {
  const Tamper& tamper = journal.Tampering();
  out.push_back(KkmHeader(device));
  // One report naming another register: the last digit of the factory number is not its own.
  if ((tamper.otherFactoryKpk != 0 && r.kind == ReportKind::Document &&
       r.kpkNumber == tamper.otherFactoryKpk) ||
      (tamper.otherFactoryShift != 0 && r.kind == ReportKind::ShiftTotals &&
       r.shift == tamper.otherFactoryShift)) {
    char& last = out.back().factoryNumber.back();
    last = static_cast<char>('0' + (last - '0' + 1) % 10);
  }
  switch (r.kind) {
    case ReportKind::ActivationTotals: {
      const Document& a = journal.Activation();
      std::vector<Fragment> doc = DocumentFragments(a, tamper);
      out.push_back(doc[1]);  // the activation fragment 8
      out.push_back(KpkLine(a.kpkNumber, a.kpkValue));
      return kOk;
    }
    case ReportKind::ShiftTotals: {
      const ShiftSummary* s = journal.FindShift(r.shift);
      if (s == nullptr) return kNoShift;
      if (!s->isClosed) return kShiftOpen;
      out.push_back(ShiftHeader(*s, s->closed));
      Sums sums = s->sums;
      if (tamper.shiftTotalOff != 0 && s->number == tamper.shiftTotalOff)
        sums.sales += tamper.shiftTotalOffBy;
      out.push_back(SumsFragment(9, sums));
      std::vector<Document> docs =
          journal.ShiftDocuments(static_cast<std::size_t>(s - journal.Shifts().data()));
      out.push_back(KpkLine(docs.back().kpkNumber, docs.back().kpkValue));
      return kOk;
    }
    case ReportKind::ControlTape: {
      const ShiftSummary* s = journal.FindShift(r.shift);
      if (s == nullptr) return kNoShift;
      out.push_back(ShiftHeader(*s, s->opened));
      for (const Document& d :
           journal.ShiftDocuments(static_cast<std::size_t>(s - journal.Shifts().data()))) {
        if (tamper.missingKpk != 0 && d.kpkNumber == tamper.missingKpk) continue;
        Append(out, DocumentFragments(d, tamper));
      }
      return kOk;
    }
    case ReportKind::Document: {
      std::optional<Document> d = journal.FindDocument(r.kpkNumber);
      if (!d) return kNoDocument;
      Append(out, DocumentFragments(*d, tamper));
      return kOk;
    }
    case ReportKind::Range: {
      if (r.byDates ? r.dateFrom > r.dateTo : r.shiftFrom > r.shiftTo) return kBadValue;
      std::vector<const ShiftSummary*> taken;
      for (const ShiftSummary& s : journal.Shifts()) {
        if (!s.isClosed) continue;
        bool in = r.byDates ? (s.closed.date >= r.dateFrom && s.closed.date <= r.dateTo)
                            : (s.number >= r.shiftFrom && s.number <= r.shiftTo);
        if (in) taken.push_back(&s);
      }
      if (taken.empty()) return kNoShift;
      Sums total;
      for (const ShiftSummary* s : taken) {
        total.sales += s->sums.sales;
        total.purchases += s->sums.purchases;
        total.saleReturns += s->sums.saleReturns;
        total.purchaseReturns += s->sums.purchaseReturns;
        if (r.full) {
          out.push_back(ShiftHeader(*s, s->closed));
          out.push_back(SumsFragment(9, s->sums));
        }
      }
      if (!r.full) {
        out.push_back(ShiftHeader(*taken.front(), taken.front()->closed));
        if (taken.size() > 1) out.push_back(ShiftHeader(*taken.back(), taken.back()->closed));
      }
      out.push_back(SumsFragment(10, total));
      return kOk;
    }
  }
  return kBadValue;
}

}  // namespace

// Looks at the leading bytes alone, so a true result does not mean the parameters are valid.
// Masking the top bit lets 160 to 164 match as 32 to 36.
bool IsReportRequest(std::span<const uint8_t> command) {
  if (command.empty()) return false;
  if (command[0] >= 168 && command[0] <= 173) return true;
  if (command[0] != 175 || command.size() < 2) return false;
  int code = command[1] & 0x7F;
  return code >= 32 && code <= 36;
}

int ParseReportRequest(std::span<const uint8_t> command, ReportRequest& r) {
  r = ReportRequest{};
  if (command.empty()) return kBadLength;
  Params p(command, 1);
  int kind = 0;
  bool ok = true;
  if (command[0] >= 168 && command[0] <= 173) {
    r.print = true;
    switch (command[0]) {
      case 168:
        r.kind = ReportKind::ActivationTotals;
        break;
      case 169:
        r.kind = ReportKind::ShiftTotals;
        ok = p.BcdShift(r.shift);
        break;
      case 170:
        r.kind = ReportKind::ControlTape;
        ok = p.BcdShift(r.shift);
        break;
      case 171:
        r.kind = ReportKind::Document;
        ok = p.Kpk(r.kpkNumber);
        break;
      case 172:
      case 173:
        r.kind = ReportKind::Range;
        r.byDates = command[0] == 172;
        ok = p.Plain(kind);
        if (ok && kind != 2 && kind != 3) return kBadValue;
        r.full = kind == 3;
        if (ok) {
          ok = r.byDates ? (p.DateDMY(r.dateFrom) && p.DateDMY(r.dateTo))
                         : (p.BcdShift(r.shiftFrom) && p.BcdShift(r.shiftTo));
        }
        break;
    }
  } else if (command[0] == 175) {
    int code = 0;
    if (!p.Plain(code)) return p.code();
    r.text = code >= 128;
    switch (code & 0x7F) {
      case 32:
        r.kind = ReportKind::ControlTape;
        ok = p.PlainShift(r.shift);
        break;
      case 33:
        r.kind = ReportKind::Document;
        ok = p.Kpk(r.kpkNumber);
        break;
      case 35:
        r.kind = ReportKind::ShiftTotals;
        ok = p.PlainShift(r.shift);
        break;
      case 36:
        r.kind = ReportKind::ActivationTotals;
        break;
      case 34:
        r.kind = ReportKind::Range;
        ok = p.Plain(kind);
        if (ok && (kind < 4 || kind > 7)) return kBadValue;
        r.byDates = kind == 4 || kind == 5;
        r.full = kind == 4 || kind == 6;
        if (ok) {
          ok = r.byDates ? (p.DateYMD(r.dateFrom) && p.DateYMD(r.dateTo))
                         : (p.PlainShift(r.shiftFrom) && p.PlainShift(r.shiftTo));
        }
        break;
      default:
        return kBadValue;
    }
  } else {
    return kBadValue;
  }
  if (!ok || !p.AtEnd()) return p.code();
  return kOk;
}

ReportContent BuildReport(const ReportRequest& request, const Journal& journal,
                          const DeviceSettings& device) {
  ReportContent content;
  content.code = BuildFragments(request, journal, device, content.fragments);
  if (content.code != kOk) {
    content.fragments.clear();
    return content;
  }
  for (const Fragment& f : content.fragments) {
    for (std::string& line : FragmentTextLines(f)) content.textLines.push_back(std::move(line));
  }
  return content;
}

}  // namespace emulator
