// SPDX-License-Identifier: MIT
// The page writer on its own: number, date and text formats, escaping of every register text,
// no request outside the file, the size of a large archive's page, and writing index.html.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "PageFixture.h"
#include "tests/support/TempRegistry.h"

namespace {

using archive::OverviewPageHtml;
using archive::PageModel;

const std::string kNb = "\xC2\xA0";  // the space between thousands

TEST(PageFormats, MoneyFromWholeUnits) {
  const struct {
    int64_t units;
    int places;
    std::string text;
  } cases[] = {
      {0, 2, "0,00"},
      {5, 2, "0,05"},
      {100, 2, "1,00"},
      {99'999, 2, "999,99"},
      {100'000, 2, "1" + kNb + "000,00"},
      {123'456'789, 2, "1" + kNb + "234" + kNb + "567,89"},
      // 2^53 + 1 hundredths: a double would end in ,92.
      {9'007'199'254'740'993, 2, "90" + kNb + "071" + kNb + "992" + kNb + "547" + kNb + "409,93"},
      {-150, 2, "-1,50"},
      {INT64_MIN, 2,
       "-92" + kNb + "233" + kNb + "720" + kNb + "368" + kNb + "547" + kNb + "758,08"},
      {12'345, 3, "12,345"},
      {12'345, 0, "12" + kNb + "345"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(archive::PageMoney(c.units, c.places), c.text) << c.units << " places " << c.places;
}

TEST(PageFormats, CountsAndDates) {
  EXPECT_EQ(archive::PageCount(0), "0");
  EXPECT_EQ(archive::PageCount(999), "999");
  EXPECT_EQ(archive::PageCount(1000), "1" + kNb + "000");
  EXPECT_EQ(archive::PageCount(100'000), "100" + kNb + "000");
  EXPECT_EQ(archive::PageCount(1'234'567), "1" + kNb + "234" + kNb + "567");

  const std::pair<std::string, std::string> dates[] = {
      {"2004-06-16", "16.06.2004"},
      {"2027-01-02T20:15:00Z", "02.01.2027 20:15 UTC"},
      {"", ""},
      {"2004-6-16", "2004-6-16"},  // not a date of ours: shown as it is, not guessed at
      {"2004-06-16T", "2004-06-16T"},
      {"abcd-ef-gh", "abcd-ef-gh"},
  };
  for (const auto& [iso, shown] : dates) EXPECT_EQ(archive::PageDate(iso), shown) << iso;
}

TEST(PageFormats, EscapesMarkupAndReplacesWhatIsNotText) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"a & b 'c'", "a &amp; b &#39;c&#39;"},
      {"&amp;", "&amp;amp;"},
      {"ПРОДАЖА №5\tитог\n", "ПРОДАЖА №5\tитог\n"},
      {"🙂", "🙂"},
      {"a\xFF"
       "b",
       "a" + bad + "b"},                            // not UTF-8
      {"end\xD0", "end" + bad},                     // a sequence cut short
      {"\xC0\xAF", bad + bad},                      // overlong "/"
      {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond U+10FFFF
      {"a\x01\x7F"
       "b",
       "a" + bad + bad + "b"},  // control characters
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(archive::HtmlEscape(text), escaped) << text;
}

// Every text of the model that comes from the register or the files lands escaped, wherever
// the page puts it (content, attributes, link texts).
TEST(OverviewPage, EveryRegisterTextIsEscaped) {
  const std::string markup = "<zz onclick=\"x()\">'&</zz>";
  const std::string escaped = "&lt;zz onclick=&quot;x()&quot;&gt;&#39;&amp;&lt;/zz&gt;";
  PageModel m = pagetest::SmallArchive();
  m.factoryNumber = m.eklzNumber = m.inn = m.rnm = markup;
  m.programVersion = m.driverVersion = markup;
  m.checks[1].title = m.checks[1].summary = markup;
  m.checks[1].discrepancies[0].where = m.checks[1].discrepancies[0].what = markup;
  m.shifts[2].problem = markup;
  m.shifts[2].firstDate = markup;
  m.parts[2].id = m.parts[2].title = m.parts[2].ending = markup;
  m.days[0].date = markup;
  const std::string page = OverviewPageHtml(m);
  EXPECT_EQ(page.find("<zz"), std::string::npos);
  EXPECT_EQ(page.find("x()\""), std::string::npos);
  // Every place shows it whole and escaped: the identity four, the title, the two versions and
  // the footer, the check's four texts, the shift's hint, cell and sort key, the part's id,
  // title and ending, the day's bar (its axis label shows the first five characters).
  std::size_t copies = 0;
  for (std::size_t at = page.find(escaped); at != std::string::npos;
       at = page.find(escaped, at + 1))
    ++copies;
  EXPECT_EQ(copies, 19u);
}

TEST(OverviewPage, AsksForNothingOutsideItsFolder) {
  PageModel m = pagetest::SmallArchive();
  m.parts.push_back(
      {"x", "Чужая ссылка", "http://example.invalid/a.txt", "../../etc/passwd", false, "", ""});
  m.parts.push_back({"y", "Еще одна", "//example.invalid/a", "C:\\a.json", false, "", ""});
  const std::string page = OverviewPageHtml(m);
  for (const char* request :
       {"src=", "url(", "@import", "<link", "<iframe", "<object", "<embed", "<img", "<form"})
    EXPECT_EQ(page.find(request), std::string::npos) << request;
  // The only addresses are the folder's own files, named bare.
  const std::regex href("href=\"([^\"]*)\"");
  std::set<std::string> targets;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator();
       ++it)
    targets.insert((*it)[1].str());
  EXPECT_EQ(targets, (std::set<std::string>{"device.txt", "device.json", "shifts.txt",
                                            "shifts.json", "documents.txt", "documents.json"}));
  // The foreign names are still shown, as text.
  EXPECT_NE(page.find("http://example.invalid/a.txt"), std::string::npos);
  EXPECT_NE(page.find("../../etc/passwd"), std::string::npos);
}

TEST(OverviewPage, AnArchiveWithNothingYetStillMakesAPage) {
  PageModel m;  // no range query taken, no checks run
  const std::string page = OverviewPageHtml(m);
  EXPECT_NE(page.find("</html>"), std::string::npos);
  EXPECT_NE(page.find("Проверки архива не выполнялись"), std::string::npos);
  for (const char* broken : {"nan", "inf", "NaN"})
    EXPECT_EQ(page.find(std::string("\"") + broken), std::string::npos) << broken;
  EXPECT_NE(page.find("<dd id=\"factory-number\">—</dd>"), std::string::npos);
}

// 100,000 documents in 2,500 shifts over 2,500 days, every shift with its two parts: the page
// holds aggregates only, so it stays a few megabytes.
TEST(OverviewPage, ALargeArchiveKeepsASmallPage) {
  PageModel m = pagetest::SmallArchive();
  m.shifts.clear();
  m.days.clear();
  m.parts.clear();
  m.documentCount = 100'000;
  m.shiftCount = 2'500;
  for (int i = 0; i < 2'500; ++i) {
    m.shifts.push_back({i + 1, "2010-01-01", "2010-01-02", 40, 99'999'999'99, 1'234'567'89, false,
                        i % 100 != 0,
                        i % 100 ? "" : "смена: продажи: по документам 1, в итогах смены 2"});
    m.days.push_back({"2010-01-01", 40});
    m.parts.push_back({"shift-" + std::to_string(i + 1) + "-totals", "Итоги смены", "shifts.txt",
                       "shifts.json", true, "целиком", "2027-01-02T20:16:40Z"});
    m.parts.push_back({"shift-" + std::to_string(i + 1) + "-tape", "Контрольная лента смены",
                       "shifts.txt", "shifts.json", true, "целиком", "2027-01-02T20:16:40Z"});
  }
  const std::string page = OverviewPageHtml(m);
  EXPECT_LT(page.size(), 5u << 20) << page.size();
  EXPECT_NE(page.find("id=\"shift-2500\""), std::string::npos);
}

TEST(OverviewPage, WrittenWholeIntoItsFolder) {
  testsupport::TempDir dir;
  const PageModel m = pagetest::SmallArchive();
  std::string problem;
  ASSERT_TRUE(archive::WriteOverviewPage(dir.Path().string(), m, problem)) << problem;
  std::ifstream in(dir.Path() / "index.html", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, OverviewPageHtml(m));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}),
            1);  // no temporary left

  problem.clear();
  EXPECT_FALSE(archive::WriteOverviewPage((dir.Path() / "missing").string(), m, problem));
  EXPECT_NE(problem.find("missing"), std::string::npos) << problem;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

}  // namespace
