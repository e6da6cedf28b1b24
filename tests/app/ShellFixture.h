// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/Resource.h"
#include "app/ZorvelDlg.h"
#include "driver/FiscalDriver.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "tests/support/FakeDriver.h"

namespace apptest {

using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;

// The main window run by the headless host on a fake driver; the test body runs while the
// window is open, as the user would act on it.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() { driver.Attach(fake.Ref()); }

  void RunWindow(const std::function<void(app::CZorvelDlg&, MemoryWindow&)>& body) {
    app::CZorvelDlg dlg(driver, "30");
    host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog&,
                                                       MemoryWindow& w) { body(dlg, w); };
    result = host.RunModal(dlg);
  }

  // The device switched on successfully, from the start state.
  static void SwitchOn(app::CZorvelDlg& dlg) { dlg.Click(app::res::IDC_DEVICE_ON); }

  testsupport::FakeDriver fake;
  driver::FiscalDriver driver;
  HeadlessHost host;
  int result = 0;
};

}  // namespace apptest
