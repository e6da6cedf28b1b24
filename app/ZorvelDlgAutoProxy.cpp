// SPDX-License-Identifier: MIT
#include "app/ZorvelDlgAutoProxy.h"

#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"

namespace app {

// Ties the proxy's lifetime to the program's: construction locks it and links proxy and window
// both ways, destruction undoes both.
CZorvelDlgAutoProxy::CZorvelDlgAutoProxy(CZorvelApp& app) : app_(app) {
  app_.Lock();
  dialog_ = app_.MainWindow();
  if (dialog_) dialog_->AutoProxy = this;
}

CZorvelDlgAutoProxy::~CZorvelDlgAutoProxy() {
  // The window may have gone first, or may point to another proxy whose link must stay.
  if (dialog_ && dialog_->AutoProxy == this) dialog_->AutoProxy = nullptr;
  app_.Unlock();
}

int32_t CZorvelDlgAutoProxy::Invoke(int32_t, platform::automation::Kind,
                                    const platform::automation::Variant&,
                                    platform::automation::Variant&) {
  return ZV_E_MEMBER_NOT_FOUND;
}

}  // namespace app
