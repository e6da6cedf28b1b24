// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/RunTitle.h"
#include "driver/FiscalDriver.h"
#include "platform/clock/Clock.h"
#include "platform/dialogs/Dialog.h"
#include "reports/RequestView.h"
#include "reports/TakeReport.h"

namespace app {

class CZorvelDlgAutoProxy;

// Asked when the window is closed (or Escape pressed) while a report is being taken.
inline constexpr const char* kStopReportQuestion = "Прервать снятие отчета?";
// Added to the window's title while the device switched on is the driver's emulated register,
// so that its reports are never taken for a real EKLZ's.
inline constexpr const char* kEmulatedTitleSuffix = " [эмулятор]";

// The main window: its bound fields, its controls and its handlers. It knows no toolkit; the
// host that runs it (the Qt window, the command line, a test) builds its controls.
class CZorvelDlg : public platform::dialogs::Dialog, public reports::RequestView {
 public:
  CZorvelDlg(driver::FiscalDriver& driver, std::string defaultPassword);
  ~CZorvelDlg() override;

  // The automation object linked to this window, if a client holds one.
  CZorvelDlgAutoProxy* AutoProxy = nullptr;

  // reports::RequestView
  reports::MainWindowFields& Fields() override { return fields_; }
  bool UpdateData(bool saveAndValidate) override;
  void SetControlsEnabled(bool enable) override;
  void JournalClear() override;
  void JournalAppend(const std::string& line) override;
  void SetProgress(int position) override;
  void SetDocumentCount(int64_t done, int64_t total) override;
  void SetPrinting(bool printing) override;
  std::optional<int> ReportTypeIndex() const override;
  int AskFileExists() override;
  platform::dialogs::Host& DialogHost() override { return OwnerHost(); }

  // platform::dialogs::Dialog
  bool OnInitDialog() override;
  void OnCommand(int id) override;
  void OnNotify(int id, platform::dialogs::Notification code) override;
  void OnDestroy() override;

  // The request buttons.
  void OnKkmState();
  void OnEklzState();
  void OnRegisters();
  void OnBlockVersions();
  void OnTakeReport();
  void OnRangeQuery();
  // The shell's own handlers.
  void OnAbout();
  void OnSettings();
  void OnDeviceOn();
  void OnTabChanged();

  driver::FiscalDriver& Driver() { return driver_; }
  // Whether the device switched on is one the driver says it emulates; false while none is on
  // and for a driver that does not say.
  bool DeviceEmulated() const { return deviceEmulated_; }
  // How the last "Снять отчет" ended (Failed before the first).
  reports::RunEnd LastReportEnd() const { return lastReportEnd_; }
  // The clock that names a run's default report file (the system's unless a test sets one).
  void SetClock(const platform::clock::Clock* clock) { clock_ = clock; }

 protected:
  // Enter with no push button focused: the window stays open.
  void OnOK() override {}
  std::vector<platform::dialogs::ExchangeField> ExchangeFields() override;

 private:
  // Runs a handler that talks to the device; never two at once.
  // A handler run with a stopQuestion can be stopped by closing the window (see Host::RunBusy).
  void RunHandler(const std::function<void()>& handler, bool busy = true,
                  const std::string& stopQuestion = {});
  void SetStatusLinesFromDriver();
  void SwitchDevice();
  // Keeps DeviceEmulated and the title's suffix to the device now on (emulated or not).
  void ShowDeviceEmulated(bool emulated);
  // The caption, after what the running report has to say and before the emulator's suffix.
  void ShowTitle();
  int32_t ErrorCode();

  driver::FiscalDriver& driver_;
  const platform::clock::Clock* clock_;
  reports::MainWindowFields fields_;
  bool inHandler_ = false;
  bool deviceEmulated_ = false;
  reports::RunEnd lastReportEnd_ = reports::RunEnd::Failed;
  // While a report is taken: what the title says of it.
  bool reportRunning_ = false;
  RunTitle runTitle_;
  std::string shownTitle_;
};

}  // namespace app
