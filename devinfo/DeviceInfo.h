// SPDX-License-Identifier: MIT
#pragma once

#include "driver/FiscalDriver.h"
#include "reports/RequestView.h"

// The device information requests of the main window. Each is the whole button handler: it
// takes the window's values, runs its exchanges, fills the journal and the status lines and
// gives the window back its controls on every way out.
namespace devinfo {

// "Cостояние ККМ": the register's state and its printer flags.
void KkmStateReport(reports::RequestView& view, driver::FiscalDriver& driver);

// "Состояние ЭКЛЗ": the EKLZ's last document, serial number, flags and shift.
void EklzStateReport(reports::RequestView& view, driver::FiscalDriver& driver);

// "Регистры ККМ": every money and counter register, read in full before the journal changes.
void RegistersReport(reports::RequestView& view, driver::FiscalDriver& driver);

// "Версии блоков": the firmware version of every block, block 1 upwards until the device has
// no such block.
void BlockVersionsReport(reports::RequestView& view, driver::FiscalDriver& driver);

// Result code of ReadBlockVersion for a block the register does not have.
inline constexpr int32_t kNoSuchBlock = -3902;
// Block lists stop here even if the device never says there are no more.
inline constexpr int kMaxBlocks = 64;

}  // namespace devinfo
