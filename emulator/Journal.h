// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Fragments.h"
#include "emulator/Scenario.h"

namespace emulator {

enum class DocumentKind { Activation, Sale, SaleReturn, XReport, ShiftClosing };

struct Item {
  int department = 1;
  int64_t quantity = 1000;  // thousandths
  int64_t sum = 0;          // hundredths
  std::string name;         // UTF-8; empty: the item has no text line
};

// One document of the EKLZ, with its KPK number and value.
struct Document {
  DocumentKind kind = DocumentKind::Sale;
  uint32_t kpkNumber = 0;
  uint32_t kpkValue = 0;
  DateTime when;
  int cashier = 1;
  int shift = 0;            // the shift it belongs to (activation: the activation shift)
  std::vector<Item> items;  // receipts
  int64_t discount = 0;     // receipts
  int64_t markup = 0;       // receipts
  int64_t total = 0;        // receipts: items - discount + markup
  int payment = 1;          // receipts: payment type 1 to 4
  Sums sums;                // X report: the shift so far; shift closing: the whole shift
  std::string rnm;          // activation: the register's RNM
};

// What a shift adds up to, kept for every shift; its documents are made again on demand.
struct ShiftSummary {
  int number = 0;
  DateTime opened;  // time of its first document (or of its opening)
  DateTime closed;  // time of its closing document, when closed
  bool isClosed = false;
  int operatorNumber = 1;
  uint32_t firstKpk = 0;
  uint32_t documents = 0;  // receipts, X reports and the closing
  Sums sums;
  int receipts[3] = {0, 0, 0};    // by type: sales, returns, annulments
  int64_t payments[3][4] = {};    // by type and payment type 1 to 4
  int64_t storno[3] = {0, 0, 0};  // cancelled items by receipt type
  int stornoCount[3] = {0, 0, 0};
  DateTime lastDocument;  // time of its last document
  int64_t lastTotal = 0;  // total of its last receipt, 0 when it ended with a report
  DocumentKind lastKind = DocumentKind::Sale;
  uint64_t seed = 0;
};

// The EKLZ journal generated from a seed: an activation, then shifts of receipts (sales and
// returns with departments, quantities, discounts and markups), X reports and closings. Only
// the shift summaries are kept; a shift's documents are made again, identically, when asked for,
// so a journal of 100000 documents stays small.
class Journal {
 public:
  Journal(const DeviceSettings& device, const JournalSettings& settings);

  const std::vector<ShiftSummary>& Shifts() const { return shifts_; }
  const ShiftSummary* FindShift(int number) const;
  const Document& Activation() const { return activation_; }
  // Every document of the shift at index in Shifts(), in order.
  std::vector<Document> ShiftDocuments(std::size_t index) const;
  std::optional<Document> FindDocument(uint32_t kpkNumber) const;

  const Tamper& Tampering() const { return settings_.tamper; }

  uint32_t FirstKpk() const { return activation_.kpkNumber; }
  uint32_t LastKpk() const { return lastKpk_; }
  uint64_t DocumentCount() const { return static_cast<uint64_t>(lastKpk_ - FirstKpk()) + 1; }
  Document LastDocument() const;
  // The shift still open, if the journal ends with one.
  const ShiftSummary* OpenShift() const;
  const ShiftSummary* LastClosedShift() const;
  // Sales of every shift, and of the closed ones only.
  int64_t AllSales() const { return allSales_; }
  int64_t ClosedSales() const { return closedSales_; }

 private:
  // The document as the EKLZ stores it, whatever a tamper hides from its reports.
  std::optional<Document> StoredDocument(uint32_t kpkNumber) const;
  std::vector<Document> Generate(std::size_t index, ShiftSummary& summary) const;
  // The documents of the shift last asked for: reading a range of documents one by one asks
  // for the same shift again and again.
  const std::vector<Document>& CachedShift(std::size_t index) const;

  DeviceSettings device_;
  JournalSettings settings_;
  Document activation_;
  std::vector<ShiftSummary> shifts_;
  uint32_t lastKpk_ = 0;
  int64_t allSales_ = 0;
  int64_t closedSales_ = 0;
  mutable std::size_t cachedIndex_ = static_cast<std::size_t>(-1);
  mutable std::vector<Document> cachedDocs_;
};

// The fragments of a document's digital form (1, items, 3/4, 6, 11 and so on), as a journal
// tampered so gives them.
std::vector<Fragment> DocumentFragments(const Document& document, const Tamper& tamper = {});

}  // namespace emulator
