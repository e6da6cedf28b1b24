// SPDX-License-Identifier: MIT
#include "emulator/Journal.h"

#include <algorithm>

#include "emulator/Calendar.h"

namespace emulator {
namespace {

// Makes up a register's journal from a seed and settings, the same one each time. The constructor
// builds the activation document, then runs Generate for each shift and keeps the summaries, not
// the documents. Lookups run Generate again from a summary's stored seed and hold the latest shift
// in a cache, which const methods also change. Document numbers follow on without gaps from the
// activation, and the searches rely on that. DocumentFragments turns a document into report
// records.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The state is a plain counter and Mix scatters it, so a seed fixes the whole sequence. Adding,
// dropping or moving a draw changes everything drawn after it.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() { return Mix(state_++); }
  // A whole number from lo to hi, both included.
  int64_t Range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Range(1, 100) <= percent; }

 private:
  uint64_t state_;
};

const char* const kNames[] = {
    "ХЛЕБ БЕЛЫЙ",    "МОЛОКО 3.2%",      "САХАР 1КГ",       "ЧАЙ ЧЕРНЫЙ",
    "КОФЕ МОЛОТЫЙ",  "МАСЛО СЛИВОЧНОЕ",  "СЫР РОССИЙСКИЙ",  "КОЛБАСА ВАРЕНАЯ",
    "ЯЙЦА 10 ШТ",    "ВОДА МИНЕРАЛЬНАЯ", "Ёлочная игрушка", "ПАКЕТ",
    "Мёд цветочный", "ГРЕЧКА 900Г",      "ПЕЧЕНЬЕ",         "Сок яблочный 1л",
};

uint32_t KpkValue(uint64_t seed, uint32_t kpk, int64_t total) {
  return static_cast<uint32_t>(
      Mix(seed ^ (static_cast<uint64_t>(kpk) << 20) ^ static_cast<uint64_t>(total)) % 1000000);
}

DateTime Later(const DateTime& when, int64_t seconds) {
  return FromSeconds(ToSeconds(when) + seconds);
}

}  // namespace

Journal::Journal(const DeviceSettings& device, const JournalSettings& settings)
    : device_(device), settings_(settings) {
  activation_.kind = DocumentKind::Activation;
  activation_.kpkNumber = settings_.firstKpk;
  activation_.when = device_.activation;
  activation_.cashier = device_.cashier;
  activation_.shift = device_.activationShift;
  activation_.rnm = device_.rnm;
  activation_.kpkValue = KpkValue(settings_.seed, activation_.kpkNumber, 0);

  uint32_t nextKpk = activation_.kpkNumber + 1;
  shifts_.reserve(static_cast<std::size_t>(std::max(0, settings_.shifts)));
  for (int i = 0; i < settings_.shifts; ++i) {
    ShiftSummary summary;
    summary.number = device_.activationShift + 1 + i;
    summary.firstKpk = nextKpk;
    // Just the last shift can be open, which OpenShift relies on.
    summary.isClosed = !(settings_.lastShiftOpen && i == settings_.shifts - 1);
    // A seed of its own lets a shift be made again without making the ones before it.
    summary.seed = Mix(settings_.seed * 0x100000001B3ull + static_cast<uint64_t>(i));
    shifts_.push_back(summary);
    // Generate reads number, firstKpk, isClosed and seed, so they are set before this call. It
    // fills in the totals and the document count of the stored summary; the returned documents are
    // dropped.
    Generate(shifts_.size() - 1, shifts_.back());
    nextKpk += shifts_.back().documents;
    allSales_ += shifts_.back().sums.sales;
    if (shifts_.back().isClosed) closedSales_ += shifts_.back().sums.sales;
  }
  lastKpk_ = nextKpk - 1;
}

std::vector<Document> Journal::Generate(std::size_t index, ShiftSummary& s) const {
  Rng rng(s.seed);
  std::vector<Document> docs;
  // One shift a day: index 0 falls on the day after activation.
  Date day = AddDays(device_.activation.date, static_cast<int64_t>(index) + 1);
  // Braces evaluate left to right, so the minute is drawn before the second; that order is part of
  // the sequence.
  DateTime cursor{day, {8, static_cast<int>(rng.Range(0, 59)), static_cast<int>(rng.Range(0, 59))}};
  s.opened = cursor;
  s.operatorNumber = static_cast<int>(rng.Range(1, 3));
  s.sums = Sums{};
  std::fill(std::begin(s.receipts), std::end(s.receipts), 0);
  for (auto& row : s.payments) std::fill(std::begin(row), std::end(row), 0);
  std::fill(std::begin(s.storno), std::end(s.storno), 0);
  std::fill(std::begin(s.stornoCount), std::end(s.stornoCount), 0);

  int receipts = static_cast<int>(rng.Range(settings_.minReceipts, settings_.maxReceipts));
  // An X report falls halfway through about 35 of 100 shifts: with 7 receipts, before the fourth.
  // The -1 matches no pass of the loop.
  int xAt = rng.Chance(35) ? receipts / 2 : -1;
  // Spread the receipts over about twelve hours, however many there are.
  int64_t gap = std::max<int64_t>(20, 12 * 3600 / std::max(1, receipts + 1));
  uint32_t kpk = s.firstKpk;
  // Call once per document, in journal order: it takes the next number and moves the clock on by
  // gap / 2 to gap seconds, at least 10, so times always increase.
  auto stamp = [&](Document& d) {
    d.kpkNumber = kpk++;
    d.cashier = s.operatorNumber;
    d.shift = s.number;
    cursor = Later(cursor, rng.Range(gap / 2, gap));
    d.when = cursor;
  };

  // The extra pass at r == receipts lets a shift without receipts still get its X report, as xAt
  // is then 0.
  for (int r = 0; r <= receipts; ++r) {
    if (r == xAt) {
      Document x;
      x.kind = DocumentKind::XReport;
      stamp(x);
      x.sums = s.sums;
      x.kpkValue = KpkValue(settings_.seed, x.kpkNumber, x.sums.sales);
      docs.push_back(std::move(x));
    }
    if (r == receipts) break;
    Document d;
    d.kind = rng.Chance(7) ? DocumentKind::SaleReturn : DocumentKind::Sale;
    stamp(d);
    int items = d.kind == DocumentKind::Sale ? static_cast<int>(rng.Range(1, 4)) : 1;
    int64_t subtotal = 0;
    for (int k = 0; k < items; ++k) {
      Item item;
      item.department = static_cast<int>(rng.Range(1, 8));
      item.quantity = rng.Chance(70) ? rng.Range(1, 5) * 1000 : rng.Range(100, 2500);
      int64_t price = rng.Range(500, 60000);
      // Thousandths times hundredths, with 500 added to round to the nearest: 1250 x 999 gives
      // 1248750, then 1249, which is 12.49.
      item.sum = (item.quantity * price + 500) / 1000;
      if (item.sum == 0) item.sum = 1;
      if (rng.Chance(70)) item.name = kNames[rng.Range(0, std::size(kNames) - 1)];
      subtotal += item.sum;
      d.items.push_back(std::move(item));
    }
    // The markup is drawn when the discount draw fails, so a sale never has both. Division rounds
    // down: 7 percent of 1999 is 139.
    if (d.kind == DocumentKind::Sale && rng.Chance(15)) {
      d.discount = subtotal * rng.Range(1, 10) / 100;
    } else if (d.kind == DocumentKind::Sale && rng.Chance(5)) {
      d.markup = subtotal * rng.Range(1, 5) / 100;
    }
    d.total = subtotal - d.discount + d.markup;
    int type = d.kind == DocumentKind::Sale ? 0 : 1;
    if (type == 0) {
      int64_t p = rng.Range(1, 100);
      // Of the 100 possible draws, 75 give type 1, 20 type 2, 4 type 3 and 1 type 4.
      d.payment = p <= 75 ? 1 : p <= 95 ? 2 : p <= 99 ? 3 : 4;
      if (rng.Chance(10)) {
        s.storno[0] += rng.Range(1000, 50000);
        s.stornoCount[0] += 1;
      }
      s.sums.sales += d.total;
    } else {
      d.payment = 1;
      s.sums.saleReturns += d.total;
    }
    s.receipts[type] += 1;
    s.payments[type][d.payment - 1] += d.total;
    d.kpkValue = KpkValue(settings_.seed, d.kpkNumber, d.total);
    docs.push_back(std::move(d));
  }

  if (s.isClosed) {
    Document z;
    z.kind = DocumentKind::ShiftClosing;
    stamp(z);
    z.sums = s.sums;
    z.kpkValue = KpkValue(settings_.seed, z.kpkNumber, z.sums.sales);
    s.closed = z.when;
    docs.push_back(std::move(z));
  }
  s.documents = static_cast<uint32_t>(docs.size());
  if (!docs.empty()) {
    s.lastDocument = docs.back().when;
    s.lastKind = docs.back().kind;
    s.lastTotal = docs.back().total;
    // The opening time becomes that of the first document; the time drawn at the start stays only
    // for a shift with no documents.
    s.opened = docs.front().when;
  }
  return docs;
}

std::vector<Document> Journal::ShiftDocuments(std::size_t index) const {
  if (index >= shifts_.size()) return {};
  return CachedShift(index);
}

// The reference holds until another shift is asked for, which replaces the cached documents. The
// index must be in range.
const std::vector<Document>& Journal::CachedShift(std::size_t index) const {
  if (index != cachedIndex_) {
    // Generate writes to its summary, so it gets a copy and the stored one stays as it was.
    ShiftSummary copy = shifts_[index];
    cachedDocs_ = Generate(index, copy);
    cachedIndex_ = index;
  }
  return cachedDocs_;
}

const ShiftSummary* Journal::FindShift(int number) const {
  if (shifts_.empty()) return nullptr;
  // Shift numbers are consecutive, so the position is a subtraction: if the first shift is 5,
  // number 7 is at 2. The 64-bit type keeps the difference from overflowing.
  int64_t index = static_cast<int64_t>(number) - shifts_.front().number;
  if (index < 0 || index >= static_cast<int64_t>(shifts_.size())) return nullptr;
  return &shifts_[static_cast<std::size_t>(index)];
}

std::optional<Document> Journal::FindDocument(uint32_t kpk) const {
  if (settings_.tamper.missingKpk != 0 && kpk == settings_.tamper.missingKpk) return std::nullopt;
  return StoredDocument(kpk);
}

std::optional<Document> Journal::StoredDocument(uint32_t kpk) const {
  if (kpk == activation_.kpkNumber) return activation_;
  if (kpk < FirstKpk() || kpk > lastKpk_) return std::nullopt;
  auto it = std::upper_bound(shifts_.begin(), shifts_.end(), kpk,
                             [](uint32_t k, const ShiftSummary& s) { return k < s.firstKpk; });
  if (it == shifts_.begin()) return std::nullopt;
  --it;
  if (kpk >= it->firstKpk + it->documents) return std::nullopt;
  return CachedShift(static_cast<std::size_t>(it - shifts_.begin()))[kpk - it->firstKpk];
}

Document Journal::LastDocument() const {
  if (lastKpk_ == activation_.kpkNumber) return activation_;
  // The EKLZ's state tells its last document even when its reports hide it.
  return *StoredDocument(lastKpk_);
}

const ShiftSummary* Journal::OpenShift() const {
  if (!shifts_.empty() && !shifts_.back().isClosed) return &shifts_.back();
  return nullptr;
}

const ShiftSummary* Journal::LastClosedShift() const {
  for (auto it = shifts_.rbegin(); it != shifts_.rend(); ++it) {
    if (it->isClosed) return &*it;
  }
  return nullptr;
}

std::vector<Fragment> DocumentFragments(const Document& d, const Tamper& tamper) {
  std::vector<Fragment> out;
  Fragment header;
  header.code = 1;
  header.when = d.when;
  if (tamper.dateBackKpk != 0 && d.kpkNumber == tamper.dateBackKpk)
    header.when.date = AddDays(d.when.date, -2);
  header.cashier = d.cashier;
  switch (d.kind) {
    case DocumentKind::Activation:
      header.commandCode = command_code::Activation;
      break;
    case DocumentKind::Sale:
      header.commandCode = command_code::Sale;
      break;
    case DocumentKind::SaleReturn:
      header.commandCode = command_code::SaleReturn;
      break;
    case DocumentKind::XReport:
      header.commandCode = command_code::XReport;
      break;
    case DocumentKind::ShiftClosing:
      header.commandCode = command_code::ShiftClosing;
      break;
  }
  out.push_back(header);
  switch (d.kind) {
    case DocumentKind::Activation: {
      Fragment f;
      f.code = 8;
      f.when = d.when;
      f.rnm = d.rnm;
      f.shift = d.shift;
      out.push_back(f);
      break;
    }
    case DocumentKind::Sale:
    case DocumentKind::SaleReturn:
      for (const Item& item : d.items) {
        if (!item.name.empty()) {
          Fragment t;
          t.code = 5;
          t.text = item.name;
          out.push_back(t);
        }
        Fragment f;
        f.code = 2;
        f.department = item.department;
        f.quantity = item.quantity;
        f.sum = item.sum;
        out.push_back(f);
      }
      if (d.discount > 0) {
        Fragment f;
        f.code = 3;
        f.sum = d.discount;
        out.push_back(f);
      }
      if (d.markup > 0) {
        Fragment f;
        f.code = 4;
        f.sum = d.markup;
        out.push_back(f);
      }
      {
        Fragment f;
        f.code = 6;
        f.sum = d.total;
        if (tamper.totalOffKpk != 0 && d.kpkNumber == tamper.totalOffKpk)
          f.sum += tamper.totalOffBy;
        out.push_back(f);
      }
      break;
    case DocumentKind::XReport: {
      Fragment f;
      f.code = 16;
      f.shift = d.shift;
      f.sums = d.sums;
      out.push_back(f);
      break;
    }
    case DocumentKind::ShiftClosing: {
      Fragment f;
      f.code = 9;
      f.sums = d.sums;
      out.push_back(f);
      break;
    }
  }
  Fragment kpk;
  kpk.code = 11;
  kpk.kpkNumber = d.kpkNumber;
  if (tamper.repeatedKpk != 0 && d.kpkNumber == tamper.repeatedKpk) kpk.kpkNumber = d.kpkNumber - 1;
  kpk.kpkValue = d.kpkValue;
  out.push_back(kpk);
  return out;
}

}  // namespace emulator
