// SPDX-License-Identifier: MIT
#include "app/ZorvelApp.h"

#include <unistd.h>

#include <filesystem>

#include "app/Settings.h"
#include "app/ZorvelDlg.h"
#include "reports/Readers.h"

namespace app {

namespace automation = platform::automation;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;

// Follows the Linux link to the running executable. On failure the result is an empty string and
// the reason is dropped, so a caller has to treat empty as unknown.
std::string ThisProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

CZorvelApp::CZorvelApp(platform::dialogs::Host& host) : host_(host) {}

// Repeats the last steps of Run for the case that Run was never called or left early. The factory
// goes first because its callback uses this object.
CZorvelApp::~CZorvelApp() {
  factory_.Revoke();
  driver_.Release();
}

CZorvelDlg* CZorvelApp::LinkProxy(CZorvelDlgAutoProxy* proxy) {
  if (mainWindow_) mainWindow_->AutoProxy = proxy;
  return mainWindow_;
}

void CZorvelApp::UnlinkProxy(CZorvelDlgAutoProxy* proxy, CZorvelDlg* dialog) {
  if (dialog && dialog->AutoProxy == proxy) dialog->AutoProxy = nullptr;
}

// A lone "/" or "-" is too short to be an option. "/Embedding" gives the name "Embedding" and
// matches; "--Embedding" gives "-Embedding" and does not.
bool CZorvelApp::IsAutomationOption(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string name = arg.substr(1);
  return name == "Automation" || name == "Embedding";
}

int CZorvelApp::Run(const std::vector<std::string>& args) {
  std::string why;
  if (!automation::Runtime::Initialize(&why)) {
    host_.MessageBox(kRuntimeFailedMessage, MessageButtons::Ok, MessageIcon::Stop);
    return 1;
  }
  struct Uninit {
    ~Uninit() { automation::Runtime::Uninitialize(); }
  } uninit;

  bool automationStart = false;
  for (const auto& a : args)
    if (IsAutomationOption(a)) automationStart = true;
  if (automationStart) {
    // A client waits for our object: serve it from this process. Each create gets a new
    // object; a client that wants another program starts another copy.
    startedByUser_ = false;
    if (!factory_.RegisterRunning(
            kProgId, kClassId,
            [this] {
              auto* proxy = new CZorvelDlgAutoProxy(*this);
              return automation::DispatchRef::Adopt(proxy->Abi());
            },
            &registrationError))
      registrationError = "регистрация работающего сервера автоматизации: " + registrationError;
  } else {
    std::string path = serverPath.empty() ? ThisProgramPath() : serverPath;
    if (!automation::ClassFactoryRegistration::RegisterServer(kProgId, kClassId, path,
                                                              &registrationError))
      registrationError = "запись в реестр компонентов: " + registrationError;
  }

  if (!registrationError.empty() && onWarning) onWarning(registrationError);

  // A bound of the report readings that cannot be used is said, and the default stands.
  std::string boundsProblem;
  reports::ReadingSettings() = reports::ReaderSettingsFromEnvironment(&boundsProblem);
  if (!boundsProblem.empty() && onWarning) onWarning(boundsProblem);

  int status = 0;
  {
    PasswordSetting password = DefaultAccessPassword();
    if (!password.warning.empty() && onWarning) onWarning(password.warning);
    CZorvelDlg dlg(driver_, password.value);
    mainWindow_ = &dlg;
    const bool created = driver_.Create(&why);
    if (onWarning)
      for (const std::string& refusal : driver_.RefusedEntries()) onWarning(refusal);
    if (!created) {
      host_.MessageBox(kDriverFailedMessage, MessageButtons::Ok, MessageIcon::Stop);
      status = 1;
    } else {
      host_.RunModal(dlg);
      driver_.Release();
    }
    mainWindow_ = nullptr;
  }
  factory_.Revoke();
  driver_.Release();
  return status;
}

}  // namespace app
