// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "devinfo/DeviceLines.h"
#include "devinfo/RegisterRecord.h"

namespace devinfo {

// A register read by number and parameters, as one key.
constexpr int RegisterKey(int reg, int p, int q) { return reg * 100 + p * 10 + q; }

// How the registers' lines are written: by whom, how many groups before the cash a receipt open
// replaces (the dump counts group 10 among them, the journal does not), and why a read failed
// (nullptr for a read that did not: the dump alone has reads that may fail and go on).
struct RegisterLinesForm {
  Writer writer = Writer::Dump;
  int openGroupsBeforeCash = 10;
  std::function<const std::string*(int key)> unread;
};

// The lines of the registers from r, in their order, each handed to out with the key of the read
// it shows and without its line end. With a receipt open, groups 1 to 9 (or 10) and 11 to 14 are
// each one line that says so.
void RegisterLines(const RegisterRecord& r, bool receiptOpen, const RegisterLinesForm& form,
                   const std::function<void(int key, const std::string& line)>& out);

}  // namespace devinfo
