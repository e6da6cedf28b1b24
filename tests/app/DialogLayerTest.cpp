// SPDX-License-Identifier: MIT
// The toolkit-free parts of the dialog layer.
#include <gmock/gmock.h>

#include <algorithm>

#include "app/Resource.h"
#include "app/Templates.h"
#include "platform/dialogs/Collate.h"
#include "platform/dialogs/DataExchange.h"
#include "platform/dialogs/DialogUnits.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/headless/MemoryWindow.h"

namespace apptest {
namespace {

using namespace platform::dialogs;
using ::testing::ElementsAre;

// Checks the parts of the dialog layer that need no real window, by feeding them plain values and
// comparing the results. Font measurements become base units, base units turn dialog units into
// pixels, and separate tests cover list collation, integer parsing, file filters and default
// extensions. The last test builds an in-memory window from the main window's template to see what
// its lists keep and what they pass on. The tests share no state, so each can run alone.
TEST(DialogUnits, BaseUnitsAreTheRoundedHalfOfTheLettersPerThirteen) {
  // 52 letters 312 px wide: 12 per 26 letters, halved: 6.
  EXPECT_EQ(BaseUnitsFromFont(312, 13).x, 6);
  EXPECT_EQ(BaseUnitsFromFont(312, 13).y, 13);
  EXPECT_EQ(BaseUnitsFromFont(338, 16).x, 7);  // 13 per 26: 6.5 rounds up
  // 364 / 26 is 14, whose half is exactly 7, so this width and the rounded 338 meet at the same
  // base unit.
  EXPECT_EQ(BaseUnitsFromFont(364, 16).x, 7);
}

// Horizontal values scale by x / 4 and vertical ones by y / 8, and a half rounds up. For the main
// window 327 * 6 / 4 = 490.5 gives 491, and 290 * 13 / 8 = 471.25 gives 471.
TEST(DialogUnits, RectanglesScaleByQuartersAndEighthsRoundedEach) {
  BaseUnits u{6, 13};
  const std::pair<DluRect, PixelRect> cases[] = {
      {{0, 0, 327, 290}, {0, 0, 491, 471}},   // the main window
      {{271, 7, 46, 12}, {407, 11, 69, 20}},  // the password field
      {{3, 248, 220, 6}, {5, 403, 330, 10}},  // the progress bar
      {{1, 1, 1, 1}, {2, 2, 2, 2}},
  };
  for (const auto& [dlu, px] : cases) {
    PixelRect r = ToPixels(dlu, u);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(px.x, px.y, px.width, px.height))
        << dlu.x << "," << dlu.y << "," << dlu.width << "," << dlu.height;
  }
  // Twice the font, twice the window: proportions hold.
  PixelRect big = ToPixels({0, 0, 327, 290}, {12, 26});
  // 327 * 12 / 4 is exactly 981, while doubling the already rounded 491 would give 982. Sizes must
  // come from the dialog units, not from earlier pixels.
  EXPECT_EQ(big.width, 981);
  EXPECT_EQ(big.height, 943);
}

TEST(Collate, ReportTypesSortAsTheWindowListsThem) {
  std::vector<std::string> sorted;
  for (const char* e : app::kReportTypes)
    sorted.insert(sorted.begin() + static_cast<long>(SortedInsertIndex(sorted, e)), e);
  EXPECT_THAT(sorted,
              ElementsAre("Документ по номеру КПК", "Итоги активизации", "Итоги смены",
                          "Контрольная лента смены", "По датам краткий по итогам смен",
                          "По датам полный по итогам смен", "По сменам краткий по итогам смен",
                          "По сменам полный по итогам смен"));
}

TEST(Collate, CaseIsIgnoredAndYoComesAfterYe) {
  EXPECT_TRUE(CollateLess("абв", "Абг"));
  // The two keys are equal once case is dropped, and equal is not less.
  EXPECT_FALSE(CollateLess("Абв", "абв"));
  EXPECT_TRUE(CollateLess("ель", "ёлка"));
  // By code point "ё" comes after "я", so a plain character comparison would fail here.
  EXPECT_TRUE(CollateLess("ёлка", "жук"));
  EXPECT_TRUE(CollateLess("Zebra", "абв"));
  EXPECT_TRUE(CollateLess("ab", "abc"));
  // Equal keys keep their order: the newcomer goes after.
  std::vector<std::string> items = {"Abc", "b"};
  // The answer is 1, behind "Abc" and before "b"; an index of 0 would put the newcomer ahead of
  // its equal.
  EXPECT_EQ(SortedInsertIndex(items, "abc"), 1u);
}

TEST(DataExchange, WholeNumbersOnly) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {{"1", 1},
                                                                  {"  42 ", 42},
                                                                  {"-7", -7},
                                                                  {"+3", 3},
                                                                  {"0004", 4},
                                                                  {"2147483647", 2147483647},
                                                                  {"-2147483648", INT32_MIN},
                                                                  {"", {}},
                                                                  {"  ", {}},
                                                                  {"12x", {}},
                                                                  {"x12", {}},
                                                                  {"1 2", {}},
                                                                  {"-", {}},
                                                                  {"2147483648", {}},
                                                                  {"99999999999999999999", {}},
                                                                  {"1.5", {}}};
  for (auto [text, want] : cases) {
    int32_t v = -99;
    bool ok = ParseInteger(text, &v);
    EXPECT_EQ(ok, want.has_value()) << "'" << text << "'";
    if (want && ok) {
      EXPECT_EQ(v, *want) << text;
    }
  }
}

TEST(FileDialog, FilterAndDefaultExtension) {
  auto f = ParseFilter("Text file (*.txt)|*.txt|All Files (*.*)|*.*||");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].description, "Text file (*.txt)");
  EXPECT_THAT(f[0].patterns, ElementsAre("*.txt"));
  EXPECT_THAT(f[1].patterns, ElementsAre("*.*"));
  // Only a dot inside the last path component, and not at its start, counts as an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"report", "report.txt"},
      {"/tmp/report", "/tmp/report.txt"},
      {"/tmp/report.log", "/tmp/report.log"},
      {"/tmp/a.b/report", "/tmp/a.b/report.txt"},
      {"/tmp/.hidden", "/tmp/.hidden.txt"},
      {"17122005_114045.txt", "17122005_114045.txt"}};
  for (auto [in, out] : cases) EXPECT_EQ(WithDefaultExtension(in, "txt"), out) << in;
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// A journal handed on as it comes keeps nothing, so a long run does not grow the window; the
// sorted report type list is kept whatever is asked.
TEST(MemoryWindow, ListsHandedOnOnlyKeepNothing) {
  platform::dialogs::headless::MemoryWindow w(app::MainWindowTemplate(), 1);
  std::vector<std::string> handed;
  w.onListAppend = [&](int, const std::string& item) { handed.push_back(item); };
  w.handOnOnly = {app::res::IDC_JOURNAL, app::res::IDC_REPORT_TYPE};
  for (const char* line : {"первая", "вторая"}) w.ListAppend(app::res::IDC_JOURNAL, line);
  w.ListAppend(app::res::IDC_REPORT_TYPE, "Итоги смены");
  w.ListAppend(app::res::IDC_REPORT_TYPE, "Итоги активизации");

  // The callback sees the items in the order they were appended, before any sorting.
  EXPECT_THAT(handed, ElementsAre("первая", "вторая", "Итоги смены", "Итоги активизации"));
  EXPECT_TRUE(w.ListItems(app::res::IDC_JOURNAL).empty());
  EXPECT_THAT(w.ListItems(app::res::IDC_REPORT_TYPE),
              ElementsAre("Итоги активизации", "Итоги смены"));
}

}  // namespace
}  // namespace apptest
