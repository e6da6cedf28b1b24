// SPDX-License-Identifier: MIT
#pragma once

#include "platform/automation/Dispatch.h"

namespace app {

class CZorvelApp;
class CZorvelDlg;

// The object a client of "Zorvel.Application" gets: no properties and no methods. While it
// lives it holds one lock on the program and is linked to the main window.
class CZorvelDlgAutoProxy : public platform::automation::DispatchObject {
 public:
  explicit CZorvelDlgAutoProxy(CZorvelApp& app);
  ~CZorvelDlgAutoProxy() override;

  CZorvelDlg* Dialog() const { return dialog_; }
  // The main window is going first: forget it.
  void DialogDestroyed() { dialog_ = nullptr; }

 protected:
  int32_t Invoke(int32_t dispid, platform::automation::Kind kind,
                 const platform::automation::Variant& in,
                 platform::automation::Variant& out) override;

 private:
  CZorvelApp& app_;
  CZorvelDlg* dialog_ = nullptr;
};

}  // namespace app
