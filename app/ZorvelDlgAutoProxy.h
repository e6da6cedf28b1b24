// SPDX-License-Identifier: MIT
#pragma once

#include "platform/automation/Dispatch.h"

namespace app {

class CZorvelDlg;
class CZorvelDlgAutoProxy;

// What a proxy holds while it lives, given by the application object that makes proxies: a lock
// on the program, and the link with the main window. An interface, so that the proxy needs
// neither the application's nor the window's class.
class ProxyOwner {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Links the proxy with the main window, if there is one, and returns that window.
  virtual CZorvelDlg* LinkProxy(CZorvelDlgAutoProxy* proxy) = 0;
  // Undoes the link, if the window still has this proxy.
  virtual void UnlinkProxy(CZorvelDlgAutoProxy* proxy, CZorvelDlg* dialog) = 0;

 protected:
  ~ProxyOwner() = default;
};

// The object a client of "Zorvel.Application" gets: no properties and no methods. While it
// lives it holds one lock on the program and is linked to the main window.
class CZorvelDlgAutoProxy : public platform::automation::DispatchObject {
 public:
  explicit CZorvelDlgAutoProxy(ProxyOwner& owner);
  ~CZorvelDlgAutoProxy() override;

  CZorvelDlg* Dialog() const { return dialog_; }
  // The main window is going first: forget it.
  void DialogDestroyed() { dialog_ = nullptr; }

 protected:
  int32_t Invoke(int32_t dispid, platform::automation::Kind kind,
                 const platform::automation::Variant& in,
                 platform::automation::Variant& out) override;

 private:
  ProxyOwner& owner_;
  CZorvelDlg* dialog_ = nullptr;
};

}  // namespace app
