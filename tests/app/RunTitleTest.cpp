// SPDX-License-Identifier: MIT
// What the window's title says of a report being taken.
#include <gmock/gmock.h>

#include "app/RunTitle.h"

namespace apptest {
namespace {

using app::RunTitle;
using std::chrono::seconds;

TEST(RunTitleTest, DurationsInSecondsMinutesRoundedUpAndHours) {
  const std::pair<int, const char*> cases[] = {
      {0, "0 с"},           {45, "45 с"},     {59, "59 с"},         {60, "1 мин"},
      {61, "2 мин"},        {3599, "60 мин"}, {3600, "1 ч 00 мин"}, {7500, "2 ч 05 мин"},
      {7501, "2 ч 06 мин"}, {-5, "0 с"}};
  for (auto [span, text] : cases) EXPECT_EQ(RunTitle::Duration(seconds(span)), text) << span;
}

TEST(RunTitleTest, SaysThePerCentThePrintingAndTheTimeLeftOnlyWhenItHasThem) {
  const RunTitle::Clock::time_point t0{};
  RunTitle title;
  EXPECT_EQ(title.Prefix(), "");
  title.SetPosition(37);
  EXPECT_EQ(title.Prefix(), "37% — ");
  title.SetPrinting(true);
  EXPECT_EQ(title.Prefix(), "ККМ печатает отчет, 37% — ");
  title.SetPrinting(false);
  title.SetPosition(0);
  EXPECT_EQ(title.Prefix(), "");

  // The count starts: under way, nothing taken yet, no pace to tell the time left by.
  title.SetDocumentCount(0, 100, t0);
  EXPECT_EQ(title.Prefix(), "0% — ");
  // Ten documents in 20 s: 90 more at 2 s each.
  title.SetDocumentCount(10, 100, t0 + seconds(20));
  title.SetPosition(9);
  EXPECT_EQ(title.Prefix(), "9%, осталось 3 мин — ");
  title.SetDocumentCount(99, 100, t0 + seconds(198));
  EXPECT_EQ(title.Prefix(), "9%, осталось 2 с — ");
  // The last document taken: nothing left to tell.
  title.SetDocumentCount(100, 100, t0 + seconds(200));
  title.SetPosition(100);
  EXPECT_EQ(title.Prefix(), "100% — ");

  title.Reset();
  EXPECT_EQ(title.Prefix(), "");
}

TEST(RunTitleTest, ANewCountTakesItsPaceFromItsOwnStart) {
  const RunTitle::Clock::time_point t0{};
  RunTitle title;
  // A slow first count, then a new range that starts over at its own pace.
  title.SetDocumentCount(0, 10, t0);
  title.SetDocumentCount(5, 10, t0 + seconds(500));
  EXPECT_EQ(title.Prefix(), "0%, осталось 9 мин — ");
  title.SetDocumentCount(0, 700, t0 + seconds(600));
  title.SetDocumentCount(100, 700, t0 + seconds(610));
  EXPECT_EQ(title.Prefix(), "0%, осталось 1 мин — ");  // 600 more at 0.1 s
  // A document that takes no measurable time still leaves a second to go.
  title.SetDocumentCount(0, 3, t0);
  title.SetDocumentCount(1, 3, t0);
  EXPECT_EQ(title.Prefix(), "0%, осталось 1 с — ");
}

}  // namespace
}  // namespace apptest
