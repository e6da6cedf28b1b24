// SPDX-License-Identifier: MIT
#include "app/ZorvelDlgAutoProxy.h"

namespace app {

CZorvelDlgAutoProxy::CZorvelDlgAutoProxy(ProxyOwner& owner) : owner_(owner) {
  owner_.Lock();
  dialog_ = owner_.LinkProxy(this);
}

CZorvelDlgAutoProxy::~CZorvelDlgAutoProxy() {
  owner_.UnlinkProxy(this, dialog_);
  owner_.Unlock();
}

int32_t CZorvelDlgAutoProxy::Invoke(int32_t, platform::automation::Kind,
                                    const platform::automation::Variant&,
                                    platform::automation::Variant&) {
  return ZV_E_MEMBER_NOT_FOUND;
}

}  // namespace app
