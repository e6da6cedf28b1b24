// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace driver {
class FiscalDriver;
}

namespace reports {

class RequestView;

// "  Запрос диапазонов": fills the report parameters with the widest ranges the EKLZ holds —
// dates from its activation to today, shifts from the one after the activation to the last
// closed one, KPK number 1 — from one status refresh and one read of register 28. Reads
// nothing and writes no field when the register is not fiscalised. It does not take the
// window's values first, so the fields it does not write show again as last taken.
void RangeQuery(RequestView& view, driver::FiscalDriver& driver);

// The two-digit year of the window from a year with its century: 1999 gives 99, 2005 gives 5.
int32_t TwoDigitYear(int32_t year);

}  // namespace reports
