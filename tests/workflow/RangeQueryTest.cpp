// SPDX-License-Identifier: MIT
#include "reports/RangeQuery.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeDriver;
using testsupport::Result;

class RangeQueryTest : public WorkflowTest {
 protected:
  // The register's clock and last closed shift after a status refresh, and the EKLZ
  // activation after a read of register 28.
  void Register(int day, int month, int year, int shift, int aDay, int aMonth, int aYear,
                int aShift, Result readResult = {}) {
    fake.SetBool(dispid::Fiscalized, true);
    fake.OnMethod(dispid::RefreshStatus, [=](FakeDriver& f) {
      f.Set(dispid::DateDay, day);
      f.Set(dispid::DateMonth, month);
      f.Set(dispid::DateYear, year);
      f.Set(dispid::ShiftNumber, shift);
      return Result();
    });
    fake.OnMethod(dispid::ReadRegister, [=](FakeDriver& f) {
      if (f.Value(dispid::RegisterIndex).AsI4() == 28) {
        f.Set(dispid::DateDay, aDay);
        f.Set(dispid::DateMonth, aMonth);
        f.Set(dispid::DateYear, aYear);
        f.Set(dispid::ShiftNumber, aShift);
      }
      return readResult;
    });
  }
  std::vector<int32_t> Shown() const {
    const auto& c = window.controls;
    return {c.DateFromDay, c.DateFromMonth, c.DateFromYear, c.DateToDay, c.DateToMonth,
            c.DateToYear,  c.ShiftFrom,     c.ShiftTo,      c.KpkNumber};
  }
};

TEST_F(RangeQueryTest, FillsTheWidestRangesFromTheActivationToToday) {
  Register(3, 2, 2005, 250, 15, 6, 2004, 120);
  window.fields.KpkNumber = 555;

  reports::RangeQuery(window, driver);

  EXPECT_THAT(Shown(), ElementsAre(15, 6, 4, 3, 2, 5, 121, 250, 1));
  // One refresh, then register 28 with both parameters 0, put in this order; no password, no
  // taking of the window's values, no journal, bar or controls.
  EXPECT_THAT(fake.LogLines(),
              ElementsAre("get Fiscalized BOOL true", "method RefreshStatus I4 0",
                          "get DateDay I4 3", "get DateMonth I4 2", "get DateYear I4 2005",
                          "get ShiftNumber I4 250", "put RegisterFirstParam I4 0",
                          "put RegisterSecondParam I4 0", "put RegisterIndex I4 28",
                          "method ReadRegister I4 0", "get DateDay I4 15", "get DateMonth I4 6",
                          "get DateYear I4 2004", "get ShiftNumber I4 120", "get ErrorCode I4 0",
                          "get ErrorText BSTR \"Ошибок нет\"", "get ParamErrorCode I4 0",
                          "get ParamErrorText BSTR \"Ошибок в параметрах нет\""));
  EXPECT_THAT(window.events, ElementsAre("UpdateData(false)"));
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
}

TEST_F(RangeQueryTest, TwoDigitYearsOnBothSidesOfTheCentury) {
  Register(31, 12, 2000, 1, 1, 1, 1999, 0);

  reports::RangeQuery(window, driver);

  EXPECT_THAT(Shown(), ElementsAre(1, 1, 99, 31, 12, 0, 1, 1, 1));
  for (auto [year, two] : std::vector<std::pair<int32_t, int32_t>>{
           {1999, 99}, {1900, 0}, {2000, 0}, {2005, 5}, {2099, 99}, {2100, 100}}) {
    EXPECT_EQ(reports::TwoDigitYear(year), two) << year;
  }
}

TEST_F(RangeQueryTest, NotFiscalisedWritesNoFieldAndShowsTheLastResult) {
  fake.SetBool(dispid::Fiscalized, false);
  fake.OnMethod(dispid::RefreshStatus, {Result(-3, "Касса не фискализирована", 1, "Параметр")});
  driver.Call(dispid::RefreshStatus);  // an earlier request's result
  fake.ClearLog();
  window.fields.ShiftFrom = 40;    // last taken from the window
  window.controls.ShiftFrom = 41;  // edited since, not taken

  reports::RangeQuery(window, driver);

  EXPECT_FALSE(fake.CallsTo(dispid::RefreshStatus).size() > 0);
  EXPECT_TRUE(fake.CallsTo(dispid::ReadRegister).empty());
  EXPECT_EQ(window.controls.ShiftFrom, 40);
  EXPECT_THAT(Shown(), ElementsAre(1, 1, 4, 1, 1, 4, 40, 1, 1));
  EXPECT_EQ(window.controls.ResultLine, "(-3) Касса не фискализирована");
  EXPECT_EQ(window.controls.ParamLine, "(1) Параметр");
}

TEST_F(RangeQueryTest, FailingReadsStillWriteTheFieldsAndTheLastCodeShows) {
  Register(3, 2, 2005, 250, 0, 0, 0, 0, Result(-1, "Нет связи"));

  reports::RangeQuery(window, driver);

  // What the driver's members held after the failed read (here: its zeros), as the register
  // gave them.
  EXPECT_THAT(Shown(), ElementsAre(0, 0, -1900, 3, 2, 5, 1, 250, 1));
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи");
}

}  // namespace
}  // namespace workflowtest
