// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialogs/Host.h"

namespace reports {

// The values of the main window that requests read and write, in the order of its data
// exchange.
struct MainWindowFields {
  bool DeviceOnChecked = false;
  std::string PasswordText;
  std::string ParamLine = "(0) Ошибок в параметрах нет";
  std::string ResultLine = "(0) Ошибок нет";
  int32_t DateFromDay = 1;
  int32_t DateToDay = 1;
  int32_t KpkNumber = 1;
  int32_t DateFromMonth = 1;
  int32_t DateToMonth = 1;
  int32_t ShiftFrom = 1;
  int32_t ShiftTo = 1;
  int32_t DateFromYear = 4;
  int32_t DateToYear = 4;
  bool PrintReport = true;
  bool AllDocuments = false;
};

// What the request handlers see of whatever runs them: the main window's fields, journal,
// progress and status lines, and its dialog host, shown by the Qt window, the command line or a
// test. The main window implements it; handlers know nothing else of it.
class RequestView {
 public:
  virtual ~RequestView() = default;

  virtual MainWindowFields& Fields() = 0;
  // true: the controls into the fields (a number field holding no number shows "Введите целое
  // число.", takes the focus and stops the transfer); false: the fields into the controls.
  virtual bool UpdateData(bool saveAndValidate) = 0;
  virtual void SetControlsEnabled(bool enable) = 0;

  virtual void JournalClear() = 0;
  virtual void JournalAppend(const std::string& line) = 0;
  virtual void SetProgress(int position) = 0;  // 0 to 100
  // What a view may say of a long run beside its bar (the window, in its title). The run over
  // all documents counts them: done of total, from 0 done when the count starts.
  virtual void SetDocumentCount(int64_t done, int64_t total) {
    (void)done;
    (void)total;
  }
  // Whether the run is waiting for the register to print what it was sent.
  virtual void SetPrinting(bool printing) { (void)printing; }

  // The chosen entry of the report type list (its index in the sorted list), if any.
  virtual std::optional<int> ReportTypeIndex() const = 0;

  // Runs the file-exists dialog modally; returns its Choice: 1 append, 2 overwrite, 3 choose
  // another file.
  virtual int AskFileExists() = 0;

  virtual platform::dialogs::Host& DialogHost() = 0;

  // Whether the running request has been asked to stop; looked at between exchanges.
  virtual bool StopRequested() { return DialogHost().StopRequested(); }
};

}  // namespace reports
