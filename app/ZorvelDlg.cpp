// SPDX-License-Identifier: MIT
#include "app/ZorvelDlg.h"

#include "app/AboutDlg.h"
#include "app/FileExistsDlg.h"
#include "app/Resource.h"
#include "app/Templates.h"
#include "app/ZorvelDlgAutoProxy.h"
#include "devinfo/DeviceDump.h"
#include "devinfo/DeviceInfo.h"
#include "driver/Dispids.h"
#include "driver/StatusLine.h"
#include "reports/RangeQuery.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace app {

using platform::dialogs::ExchangeField;
using platform::dialogs::Notification;
namespace dispid = driver::dispid;

namespace {
constexpr int kPasswordMaxChars = 8;
const platform::clock::SystemClock kSystemClock;
}  // namespace

CZorvelDlg::CZorvelDlg(driver::FiscalDriver& driver, std::string defaultPassword)
    : Dialog(MainWindowTemplate()), driver_(driver), clock_(&kSystemClock) {
  fields_.PasswordText = std::move(defaultPassword);
  // The append mode is kept outside the dialog, so a new window has to reset it explicitly.
  reports::ReportFile().AppendMode = false;
}

// The automation object is told here, in the destructor's body, while the members of this class
// are still alive.
CZorvelDlg::~CZorvelDlg() {
  if (AutoProxy) AutoProxy->DialogDestroyed();
  reports::CloseReportStream();
}

// Ties control ids to addresses inside fields_, which stay valid as long as the dialog does. The
// journal, the progress bar and the report type are not exchanged: they go through the window
// directly, the last by ReportTypeIndex.
std::vector<ExchangeField> CZorvelDlg::ExchangeFields() {
  using namespace res;
  auto& f = fields_;
  return {
      ExchangeField::BoolField(IDC_DEVICE_ON, &f.DeviceOnChecked),
      ExchangeField::TextField(IDC_PASSWORD, &f.PasswordText, kPasswordMaxChars),
      ExchangeField::TextField(IDC_PARAM_LINE, &f.ParamLine),
      ExchangeField::TextField(IDC_RESULT_LINE, &f.ResultLine),
      ExchangeField::IntField(IDC_DATE_FROM_DAY, &f.DateFromDay),
      ExchangeField::IntField(IDC_DATE_TO_DAY, &f.DateToDay),
      ExchangeField::IntField(IDC_KPK_NUMBER, &f.KpkNumber),
      ExchangeField::IntField(IDC_DATE_FROM_MONTH, &f.DateFromMonth),
      ExchangeField::IntField(IDC_DATE_TO_MONTH, &f.DateToMonth),
      ExchangeField::IntField(IDC_SHIFT_FROM, &f.ShiftFrom),
      ExchangeField::IntField(IDC_SHIFT_TO, &f.ShiftTo),
      ExchangeField::IntField(IDC_DATE_FROM_YEAR, &f.DateFromYear),
      ExchangeField::IntField(IDC_DATE_TO_YEAR, &f.DateToYear),
      ExchangeField::BoolField(IDC_PRINT_REPORT, &f.PrintReport),
      ExchangeField::BoolField(IDC_ALL_DOCUMENTS, &f.AllDocuments),
  };
}

// Opens the base class's exchange to the report code: true copies the controls into fields_, false
// copies fields_ to the controls.
bool CZorvelDlg::UpdateData(bool saveAndValidate) { return DoUpdateData(saveAndValidate); }

// Covers the settings, About and exit buttons too, so whoever passes false must enable those again
// on every path, failures included.
void CZorvelDlg::SetControlsEnabled(bool enable) {
  for (int id : kRequestControls) Window().Enable(id, enable);
}

void CZorvelDlg::JournalClear() { Window().ListClear(res::IDC_JOURNAL); }

void CZorvelDlg::JournalAppend(const std::string& line) {
  Window().ListAppend(res::IDC_JOURNAL, line);
}

void CZorvelDlg::SetProgress(int position) {
  Window().SetPosition(res::IDC_PROGRESS, position);
  if (!reportRunning_) return;
  runTitle_.SetPosition(position);
  ShowTitle();
}

void CZorvelDlg::SetDocumentCount(int64_t done, int64_t total) {
  if (!reportRunning_) return;
  runTitle_.SetDocumentCount(done, total, RunTitle::Clock::now());
  ShowTitle();
}

void CZorvelDlg::SetPrinting(bool printing) {
  if (!reportRunning_) return;
  runTitle_.SetPrinting(printing);
  ShowTitle();
}

// The cast is needed because the window is reached through non-const members; nothing is changed.
// No window and no selection (a negative index) both give nullopt.
std::optional<int> CZorvelDlg::ReportTypeIndex() const {
  auto& self = const_cast<CZorvelDlg&>(*this);
  if (!self.HasWindow()) return std::nullopt;
  int i = self.Window().SelectedIndex(res::IDC_REPORT_TYPE);
  if (i < 0) return std::nullopt;
  return i;
}

// The modal result carries no information here; the answer is in Choice, which starts as "choose
// again".
int CZorvelDlg::AskFileExists() {
  CFileExistsDlg dlg;
  OwnerHost().RunModal(dlg);
  return dlg.Choice;
}

bool CZorvelDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  for (const char* entry : kReportTypes) Window().ListAppend(res::IDC_REPORT_TYPE, entry);
  // The driver's first call: its own dialogs need an owner.
  driver_.SetOwner(Window().Handle());
  Window().SetIcon(res::IDR_MAINFRAME);
  Window().ListAppend(res::IDC_PAGE_TABS, "Журнал");
  Window().ListAppend(res::IDC_PAGE_TABS, "Параметры");
  // Agrees with the template, where the journal is visible and the parameter controls are hidden,
  // so no page switch is needed at the start.
  Window().SetSelectedIndex(res::IDC_PAGE_TABS, 0);
  Window().SetRange(res::IDC_PROGRESS, 0, 100);
  Window().SetPosition(res::IDC_PROGRESS, 0);
  return true;
}

void CZorvelDlg::OnCommand(int id) {
  if (inHandler_) return;
  switch (id) {
    case res::IDC_KKM_STATE:
      OnKkmState();
      break;
    case res::IDC_EKLZ_STATE:
      OnEklzState();
      break;
    case res::IDC_REGISTERS:
      OnRegisters();
      break;
    case res::IDC_BLOCK_VERSIONS:
      OnBlockVersions();
      break;
    case res::IDC_TAKE_REPORT:
      OnTakeReport();
      break;
    case res::IDC_RANGE_QUERY:
      OnRangeQuery();
      break;
    case res::IDC_ABOUT:
      OnAbout();
      break;
    case res::IDC_SETTINGS:
      OnSettings();
      break;
    case res::IDC_DEVICE_ON:
      OnDeviceOn();
      break;
    default:
      Dialog::OnCommand(id);
      break;
  }
}

void CZorvelDlg::OnNotify(int id, Notification code) {
  if (id == res::IDC_PAGE_TABS && code == Notification::SelectionChanged) OnTabChanged();
}

void CZorvelDlg::OnDestroy() {
  // Whatever state the device is in; the result is not looked at.
  driver_.PutBool(dispid::DeviceOn, false);
}

void CZorvelDlg::RunHandler(const std::function<void()>& handler, bool busy,
                            const std::string& stopQuestion) {
  if (inHandler_) return;
  inHandler_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inHandler_};
  if (busy)
    OwnerHost().RunBusy(handler, stopQuestion);
  else
    handler();
}

// The report gets this dialog as its MainWindowView and writes to the journal, fields and progress
// bar through that interface; the next three handlers work the same way.
void CZorvelDlg::OnKkmState() {
  RunHandler([this] { devinfo::KkmStateReport(*this, driver_); });
}

void CZorvelDlg::OnEklzState() {
  RunHandler([this] { devinfo::EklzStateReport(*this, driver_); });
}

void CZorvelDlg::OnRegisters() {
  RunHandler([this] { devinfo::RegistersReport(*this, driver_); });
}

void CZorvelDlg::OnBlockVersions() {
  RunHandler([this] { devinfo::BlockVersionsReport(*this, driver_); });
}

void CZorvelDlg::OnTakeReport() {
  RunHandler(
      [this] {
        runTitle_.Reset();
        reportRunning_ = true;
        // The plain title again on every way out.
        struct Plain {
          CZorvelDlg& dlg;
          ~Plain() {
            dlg.reportRunning_ = false;
            dlg.runTitle_.Reset();
            dlg.ShowTitle();
          }
        } plain{*this};
        lastReportEnd_ =
            reports::TakeReport(*this, driver_, clock_->Now(), &devinfo::WriteDeviceDump);
      },
      /*busy=*/true, kStopReportQuestion);
}

void CZorvelDlg::OnRangeQuery() {
  RunHandler([this] { reports::RangeQuery(*this, driver_); });
}

// Does not use RunHandler, although the dialog asks the driver for its version; the test in
// OnCommand keeps it from opening while a handler is running.
void CZorvelDlg::OnAbout() {
  CAboutDlg dlg(driver_);
  OwnerHost().RunModal(dlg);
}

void CZorvelDlg::OnSettings() {
  // The driver shows its own dialog, which must run on the user-interface thread.
  RunHandler(
      [this] {
        driver_.Call(dispid::OpenSettings);
        // After success the status lines keep what they showed before; only an error replaces
        // them.
        if (ErrorCode() == 0) return;
        SetStatusLinesFromDriver();
        UpdateData(false);
      },
      /*busy=*/false);
}

void CZorvelDlg::OnDeviceOn() {
  RunHandler([this] { SwitchDevice(); });
}

// Asks the driver anew each time, so it must be called before another driver operation can replace
// the code of interest.
int32_t CZorvelDlg::ErrorCode() { return driver_.GetI4(dispid::ErrorCode); }

// Changes only fields_; the user sees the lines after the next UpdateData(false).
void CZorvelDlg::SetStatusLinesFromDriver() {
  driver::StatusLines lines = driver::ReadStatusLines(driver_);
  fields_.ResultLine = lines.result;
  fields_.ParamLine = lines.param;
}

// Brings the device to the state the user ticked and makes the check box follow what the driver
// reports. Switching on has two stages, connecting and refreshing the status, and the request
// buttons are enabled only when both succeed.
void CZorvelDlg::SwitchDevice() {
  // Must come first: each later UpdateData(false) writes all bound fields back, and without this
  // read it would overwrite what the user has typed.
  UpdateData(true);
  SetProgress(0);
  if (!fields_.DeviceOnChecked) {
    driver_.PutBool(dispid::DeviceOn, false);
    SetStatusLinesFromDriver();
    UpdateData(false);
    if (ErrorCode() != 0) {
      // The device counts as still on: the box is ticked again.
      SetStatusLinesFromDriver();
      fields_.DeviceOnChecked = true;
      UpdateData(false);
      return;
    }
    ShowDeviceEmulated(false);
    // SetControlsEnabled(false) would not do here, as it also disables settings, About and exit,
    // which are needed with the device off.
    for (int id : {res::IDC_KKM_STATE, res::IDC_BLOCK_VERSIONS, res::IDC_REGISTERS,
                   res::IDC_EKLZ_STATE, res::IDC_TAKE_REPORT, res::IDC_RANGE_QUERY})
      Window().Enable(id, false);
    return;
  }
  // Unticked while the device is being switched on.
  fields_.DeviceOnChecked = false;
  UpdateData(false);
  driver_.PutBool(dispid::DeviceOn, true);
  // If connecting fails, the box is left unticked and no button's state is touched.
  if (ErrorCode() != 0) {
    ShowDeviceEmulated(false);
    SetStatusLinesFromDriver();
    UpdateData(false);
    return;
  }
  // Asked in a way that leaves the status lines alone: a driver may not have the member.
  ShowDeviceEmulated(driver_.GetOptionalBool(dispid::DeviceEmulated).value_or(false));
  // Blocks all nine buttons during the refresh. Settings comes back whatever the outcome; after an
  // error About and exit follow, which leaves the six request buttons disabled.
  SetControlsEnabled(false);
  driver_.Call(dispid::RefreshStatus);
  Window().Enable(res::IDC_SETTINGS, true);
  // The box stays unticked on this path although the device is connected, so the user's next tick
  // runs the switching-on branch again.
  if (ErrorCode() != 0) {
    // Half on: the device stays connected, the requests stay disabled.
    SetStatusLinesFromDriver();
    UpdateData(false);
    Window().Enable(res::IDC_ABOUT, true);
    Window().Enable(res::IDC_EXIT, true);
    return;
  }
  SetControlsEnabled(true);
  SetStatusLinesFromDriver();
  fields_.DeviceOnChecked = true;
  UpdateData(false);
}

void CZorvelDlg::ShowDeviceEmulated(bool emulated) {
  deviceEmulated_ = emulated;
  ShowTitle();
}

void CZorvelDlg::ShowTitle() {
  std::string title =
      runTitle_.Prefix() + Template().caption + (deviceEmulated_ ? kEmulatedTitleSuffix : "");
  // Once per change: a run over all documents tells its count after every document.
  if (title == shownTitle_) return;
  shownTitle_ = title;
  Window().SetTitle(title);
}

// Any index other than the two known pages, such as a negative one for no selection, leaves the
// view as it is. Only visibility changes: the range query button keeps its enabled or disabled
// state while it is hidden.
void CZorvelDlg::OnTabChanged() {
  int tab = Window().SelectedIndex(res::IDC_PAGE_TABS);
  if (tab != 0 && tab != 1) return;
  bool journal = tab == 0;
  Window().Show(res::IDC_JOURNAL, journal);
  for (int id : kParameterPage) Window().Show(id, !journal);
}

}  // namespace app
