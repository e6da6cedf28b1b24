// SPDX-License-Identifier: MIT
// The overview page in the real headless Chromium: what its DOM shows against the model, the
// charts in a screenshot and in the print preview, sorting, and register texts with markup.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "PageFixture.h"
#include "tests/page/Browser.h"
#include "tests/support/TempRegistry.h"

namespace {

using pagetest::Browser;

const std::string kNb = "\xC2\xA0";
constexpr unsigned kSales = 0x1f5fa8, kReturns = 0xe07b00, kDays = 0x2e8b57;

class PageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pagetest::FindChromium().empty())
        << "no chromium on PATH: scripts/deps.sh installs it (or set ZORVEL_CHROMIUM)";
  }
  // Writes the page of m into the folder and gives its address.
  std::string Page(const archive::PageModel& m) {
    std::string problem;
    EXPECT_TRUE(archive::WriteOverviewPage(dir_.Path().string(), m, problem)) << problem;
    return pagetest::FileUrl(dir_.Path() / "index.html");
  }
  testsupport::TempDir dir_, work_;
  Browser browser_{work_.Path()};
};

TEST_F(PageInBrowser, ItsDomShowsTheArchive) {
  const archive::PageModel m = pagetest::SmallArchive();
  const std::string dom = browser_.DumpDom(Page(m));
  ASSERT_EQ(browser_.Problem(), "");
  EXPECT_EQ(pagetest::TextOfId(dom, "factory-number"), "000012345678");
  EXPECT_EQ(pagetest::TextOfId(dom, "eklz-number"), "0123456789");
  EXPECT_EQ(pagetest::TextOfId(dom, "inn"), "007712345678");
  EXPECT_EQ(pagetest::TextOfId(dom, "rnm"), "0000123456");
  EXPECT_EQ(pagetest::TextOfId(dom, "period"), "14.06.2004 — 18.06.2004");
  EXPECT_EQ(pagetest::TextOfId(dom, "shift-count"), "7");
  EXPECT_EQ(pagetest::TextOfId(dom, "document-count"), "123" + kNb + "456");
  EXPECT_EQ(pagetest::TextOfId(dom, "taken"), "02.01.2027 20:15 UTC — 02.01.2027 20:47 UTC");
  EXPECT_EQ(pagetest::TextOfId(dom, "program-version"), "1.0.0");
  EXPECT_EQ(pagetest::TextOfId(dom, "driver-version"), "AddIn.Fiskolan 1.0.0");

  // One shift's figures, to the kopeck.
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-121"),
            (std::vector<std::string>{"121", "14.06.2004", "15.06.2004", "30",
                                      "1" + kNb + "234" + kNb + "567,89", "450,50", "✓"}));
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-122").back(), "✗");

  // Every check with its mark, the failing one with each discrepancy and where it is.
  EXPECT_EQ(pagetest::CellsOfRow(dom, "check-1").front(), "✓");
  const std::vector<std::string> failing = pagetest::CellsOfRow(dom, "check-6");
  ASSERT_EQ(failing.size(), 4u);
  EXPECT_EQ(failing[0], "✗");
  for (const auto& d : m.checks[1].discrepancies) {
    EXPECT_NE(failing[3].find(d.where + ": " + d.what), std::string::npos) << d.where;
  }
  EXPECT_NE(failing[3].find("и еще расхождений: 3"), std::string::npos);
  EXPECT_NE(pagetest::TextOfId(dom, "verdict").find("✗"), std::string::npos);

  // The parts, how each ended and their files.
  EXPECT_EQ(pagetest::CellsOfRow(dom, "part-documents"),
            (std::vector<std::string>{"✗", "Все документы",
                                      "Отчет снят не полностью: нет связи с устройством",
                                      "02.01.2027 20:47 UTC", "documents.txt, documents.json"}));
  EXPECT_NE(dom.find("<a href=\"documents.json\">documents.json</a>"), std::string::npos);

  // Both charts name their axes.
  const std::string shifts = pagetest::TextOfId(dom, "chart-shifts"),
                    days = pagetest::TextOfId(dom, "chart-days");
  for (const char* title : {"Сумма, руб.", "Номер смены", "120", "126",
                            "1"
                            "\xC2\xA0"
                            "000"
                            "\xC2\xA0"
                            "000"})
    EXPECT_NE(shifts.find(title), std::string::npos) << title;
  for (const char* title : {"Документов", "Дата (14.06.2004 — 18.06.2004)", "14.06", "18.06"})
    EXPECT_NE(days.find(title), std::string::npos) << title;
}

// The small script sorts by the address's #sort=; without it the page is all there, in the
// order of the shifts (headless Chromium dumps the DOM through script, so the copy read
// without script is the page with its script taken out).
TEST_F(PageInBrowser, SortsWithItsScriptAndReadsWithoutIt) {
  const std::string url = Page(pagetest::SmallArchive());
  auto order = [](const std::string& dom) {
    std::vector<std::string> ids;
    const std::regex row("<tr id=\"(shift-[0-9]+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
         ++it)
      ids.push_back((*it)[1].str());
    return ids;
  };
  const std::string bySales = browser_.DumpDom(url + "#sort=-sales");
  ASSERT_EQ(browser_.Problem(), "");
  EXPECT_EQ(order(bySales),
            (std::vector<std::string>{"shift-121", "shift-122", "shift-125", "shift-123",
                                      "shift-124", "shift-126", "shift-120"}));
  EXPECT_NE(bySales.find("data-sorted=\"-sales\""), std::string::npos);
  EXPECT_NE(bySales.find("<th data-key=\"sales\" role=\"button\""), std::string::npos);
  const std::string byReturns = browser_.DumpDom(url + "#sort=returns");
  EXPECT_EQ(order(byReturns),
            (std::vector<std::string>{"shift-122", "shift-120", "shift-121", "shift-126",
                                      "shift-124", "shift-123", "shift-125"}));

  std::string page;
  {
    std::ifstream in(dir_.Path() / "index.html", std::ios::binary);
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t from = page.find("<script>"), to = page.find("</script>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  page.erase(from, to + 9 - from);
  std::ofstream(dir_.Path() / "plain.html", std::ios::binary) << page;
  const std::string plain =
      browser_.DumpDom(pagetest::FileUrl(dir_.Path() / "plain.html") + "#sort=-sales");
  ASSERT_EQ(browser_.Problem(), "");
  EXPECT_EQ(order(plain),
            (std::vector<std::string>{"shift-120", "shift-121", "shift-122", "shift-123",
                                      "shift-124", "shift-125", "shift-126"}));
  EXPECT_EQ(plain.find("role=\"button\""), std::string::npos);
  EXPECT_EQ(pagetest::CellsOfRow(plain, "shift-121"), pagetest::CellsOfRow(bySales, "shift-121"));
}

// The picture, not only the file: a bar of each colour per shift (shift 122 has no returns),
// one per day, and a page that is not blank.
TEST_F(PageInBrowser, ScreenshotShowsABarPerShiftAndPerDay) {
  const QImage shot = browser_.Screenshot(Page(pagetest::SmallArchive()), 1200, 2600);
  ASSERT_EQ(browser_.Problem(), "");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(pagetest::MostRunsInARow(shot, kSales), 7);
  EXPECT_EQ(pagetest::MostRunsInARow(shot, kReturns), 6);
  EXPECT_EQ(pagetest::MostRunsInARow(shot, kDays), 5);
  EXPECT_GT(pagetest::InkShare(shot), 0.03);
  EXPECT_GT(pagetest::DistinctColours(shot), 50);
}

// The print preview keeps each chart whole on one page, with every bar.
TEST_F(PageInBrowser, PrintPreviewKeepsTheChartsOnThePage) {
  const std::vector<QImage> pages = browser_.PrintPreview(Page(pagetest::SmallArchive()), 90);
  ASSERT_EQ(browser_.Problem(), "");
  ASSERT_FALSE(pages.empty());
  int sales = 0, returns = 0, days = 0;
  for (const QImage& page : pages) {
    EXPECT_EQ(page.width(), 744);  // A4 at 90 dpi: 210 mm
    sales = std::max(sales, pagetest::MostRunsInARow(page, kSales));
    returns = std::max(returns, pagetest::MostRunsInARow(page, kReturns));
    days = std::max(days, pagetest::MostRunsInARow(page, kDays));
  }
  EXPECT_EQ(sales, 7);
  EXPECT_EQ(returns, 6);
  EXPECT_EQ(days, 5);
  EXPECT_GT(pagetest::InkShare(pages.front()), 0.02);
}

// A long table prints its headings again on every page it spans, and all its rows.
TEST_F(PageInBrowser, PrintedTablesRepeatTheirHeadings) {
  archive::PageModel m = pagetest::SmallArchive();
  m.shifts.clear();
  for (int n = 1; n <= 150; ++n)
    m.shifts.push_back({n, "2010-03-01", "2010-03-02", 40, 100'000 + n, 500, false, true, ""});
  const std::vector<std::string> pages = browser_.PrintText(Page(m));
  ASSERT_EQ(browser_.Problem(), "");
  int withRows = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].find("01.03.2010") == std::string::npos) continue;
    ++withRows;
    // The heading's cells wrap in the text; their single words stand for them.
    for (const char* heading : {"Смена", "Документов", "Проверка"})
      EXPECT_NE(pages[i].find(heading), std::string::npos) << heading << " on page " << i + 1;
  }
  EXPECT_GE(withRows, 3);
  std::string all;
  for (const std::string& p : pages) all += p;
  // The last row, shift 150 (the text gives a no-break space as a plain one).
  EXPECT_TRUE(all.find("1" + kNb + "001,50") != std::string::npos ||
              all.find("1 001,50") != std::string::npos);
}

// Register texts with markup show as the text they are, and none of it runs.
TEST_F(PageInBrowser, RegisterMarkupShowsAsTextAndRunsNothing) {
  archive::PageModel m = pagetest::SmallArchive();
  const std::string script = "<script>document.title='pwned'</script>";
  const std::string img = "\"><img src=x onerror=\"document.body.setAttribute('data-pwned','1')\">";
  const std::string element = "<b id=\"injected\">ЧАЙ \"Высший\" & сахар</b>";
  m.checks[1].discrepancies[0].what = script;
  m.checks[1].discrepancies[1].what = element;
  m.shifts[1].problem = img;
  m.shifts[1].holds = false;
  m.parts[2].ending = "</td></tr></table>" + script;
  const std::string dom = browser_.DumpDom(Page(m));
  ASSERT_EQ(browser_.Problem(), "");
  EXPECT_EQ(pagetest::TextOfId(dom, "factory-number"), "000012345678");  // the page is whole
  EXPECT_NE(dom.find("<title>Архив ЭКЛЗ — ККМ 000012345678</title>"), std::string::npos);
  EXPECT_EQ(dom.find("pwned\""), std::string::npos);
  EXPECT_EQ(dom.find("data-pwned=\""), std::string::npos);
  EXPECT_EQ(dom.find("<b id=\"injected\""), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<b "), std::string::npos);
  const std::string failing = pagetest::CellsOfRow(dom, "check-6")[3];
  EXPECT_NE(failing.find(script), std::string::npos);
  EXPECT_NE(failing.find(element), std::string::npos);
  EXPECT_EQ(pagetest::CellsOfRow(dom, "part-documents")[2], "</td></tr></table>" + script);
  EXPECT_NE(pagetest::Unescape(dom).find("title=\"" + img + "\""), std::string::npos);
}

}  // namespace
