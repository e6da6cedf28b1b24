// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/ZorvelDlgAutoProxy.h"
#include "driver/FiscalDriver.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/Host.h"

namespace app {

class CZorvelDlg;

// The application object: start-up, the main window's run, and the way out.
class CZorvelApp : public ProxyOwner {
 public:
  static constexpr const char* kProgId = "Zorvel.Application";
  // Ours, the same in every build.
  static constexpr const char* kClassId = "{3F6B2C1E-8D47-4A95-B0E2-7C5D19A4E863}";
  static constexpr const char* kRuntimeFailedMessage =
      "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";
  static constexpr const char* kDriverFailedMessage =
      "Не удалось создать объект общего драйвера ККМ!";

  explicit CZorvelApp(platform::dialogs::Host& host);
  ~CZorvelApp();
  CZorvelApp(const CZorvelApp&) = delete;
  CZorvelApp& operator=(const CZorvelApp&) = delete;

  // Start-up to the end; args are the command line without the program name. Returns the
  // exit status: 0 after the main window ran, 1 when start-up ended without it.
  int Run(const std::vector<std::string>& args);

  // "/Automation", "-Automation", "/Embedding", "-Embedding", in this case exactly.
  static bool IsAutomationOption(const std::string& arg);

  CZorvelDlg* MainWindow() const { return mainWindow_; }
  bool StartedByUser() const { return startedByUser_; }
  driver::FiscalDriver& Driver() { return driver_; }
  platform::automation::ClassFactoryRegistration& Factory() { return factory_; }

  // The program's lifetime locks, one per automation object a client holds.
  void Lock() override { ++locks_; }
  void Unlock() override { --locks_; }
  CZorvelDlg* LinkProxy(CZorvelDlgAutoProxy* proxy) override;
  void UnlinkProxy(CZorvelDlgAutoProxy* proxy, CZorvelDlg* dialog) override;
  int LockCount() const { return locks_; }

  // The program written into the registry as the server; this program unless set.
  std::string serverPath;
  // Why registering the automation server failed, when it did (start-up goes on).
  std::string registrationError;
  // Told what start-up noticed but went on after (never a password).
  std::function<void(const std::string&)> onWarning;

 private:
  platform::dialogs::Host& host_;
  platform::automation::ClassFactoryRegistration factory_;
  driver::FiscalDriver driver_;
  CZorvelDlg* mainWindow_ = nullptr;
  bool startedByUser_ = true;
  std::atomic<int> locks_{0};
};

// The absolute path of the running program.
std::string ThisProgramPath();

}  // namespace app
