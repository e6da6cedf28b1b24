// SPDX-License-Identifier: MIT
// The page of a real archive: zorvel-cli archive and verify --html on the driver component and
// the emulated register, the page read back in headless Chromium against the manifest, the
// report files' own figures and verify's checks; a tampered register's crosses on the page.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/page/Browser.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::ReadAll;
namespace fs = std::filesystem;

const std::string kNb = "\xC2\xA0";

// "1234567.89" as a Russian reader writes it: "1 234 567,89".
std::string Russian(const std::string& decimal) {
  const std::size_t dot = decimal.find('.');
  std::string whole = decimal.substr(0, dot), out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i != 0 && (whole.size() - i) % 3 == 0) out += kNb;
    out += whole[i];
  }
  return dot == std::string::npos ? out : out + "," + decimal.substr(dot + 1);
}

// "2005-02-03" as "03.02.2005".
std::string RussianDate(const std::string& iso) {
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

class ArchivePage : public ::testing::Test {
 protected:
  ArchivePage() {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
  }
  void SetUp() override {
    ASSERT_FALSE(pagetest::FindChromium().empty()) << "no chromium: run scripts/deps.sh";
  }
  // Four shifts, the last one open: 121 to 123 closed, about 25 documents.
  void UseRegister(const std::string& tamper) {
    fiskolantest::WriteFile(
        scenario, R"({"journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [2, 4])" +
                      (tamper.empty() ? std::string() : R"(, "tamper": {)" + tamper + "}") +
                      R"(}, "clock": {"start": "2005-02-03 12:00:00"}})");
  }
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVEL_CLI);
    ProcessResult r =
        testsupport::RunProcess(args,
                                {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
                                 {"XDG_CONFIG_HOME", dir.Path().string()},
                                 {"FISKOLAN_DEVICE", "emulator:" + scenario.string()},
                                 {"FISKOLAN_TRACE", std::nullopt},
                                 {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}},
                                240);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  std::string Dom() {
    const std::string dom = browser.DumpDom(pagetest::FileUrl(archive / "index.html"));
    EXPECT_EQ(browser.Problem(), "");
    return dom;
  }
  // Each check's mark on the page is verify's.
  void ExpectMarksOf(const Json& verify, const std::string& dom) {
    ASSERT_EQ(verify["checks"].size(), 7u);
    for (const Json& c : verify["checks"]) {
      const std::string id = "check-" + c["number"].dump();
      const std::vector<std::string> cells = pagetest::CellsOfRow(dom, id);
      ASSERT_EQ(cells.size(), 4u) << id;
      EXPECT_EQ(cells[0], c["holds"].get<bool>() ? "✓" : "✗") << id;
      EXPECT_EQ(cells[2], c["title"].get<std::string>());
      for (const Json& d : c["disagreements"])
        EXPECT_THAT(cells[3],
                    HasSubstr(d["where"].get<std::string>() + ": " + d["what"].get<std::string>()));
    }
  }
  // The closing totals (fragment 9) of a shift's totals report in shifts.json, and its date.
  Json ShiftTotals(int shift, std::string* date = nullptr) {
    const Json shifts = Json::parse(ReadAll(archive / "shifts.json"));
    for (const Json& run : shifts["runs"]) {
      bool mine = false;
      for (const Json& f : run["digital"]) {
        if (f["code"] == 14 && f["fields"]["shift"] == shift) {
          mine = true;
          if (date) *date = f["fields"]["date"];
        }
        if (f["code"] == 9 && mine) return f["fields"];
      }
    }
    return Json();
  }
  std::vector<std::string> ShiftRows(const std::string& dom) {
    std::vector<std::string> ids;
    const std::regex row("<tr id=\"shift-([0-9]+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
         ++it)
      ids.push_back((*it)[1].str());
    return ids;
  }

  testsupport::TempDir dir, work;
  testsupport::TempRegistry registry;
  fs::path scenario = dir.Path() / "register.json";
  fs::path archive = dir.Path() / "archive";
  pagetest::Browser browser{work.Path()};
};

TEST_F(ArchivePage, AgreesWithTheManifestTheReportsAndVerify) {
  UseRegister("");
  const ProcessResult a = Cli({"archive", archive.string()});
  ASSERT_EQ(a.exitStatus, 0) << a.err;
  EXPECT_THAT(a.err, HasSubstr("Страница архива: " + (archive / "index.html").string() + "\n"));
  const Json manifest = Json::parse(ReadAll(archive / "manifest.json"));
  const std::string dom = Dom();

  for (const auto& [id, key] : {std::pair{"factory-number", "factoryNumber"},
                                {"eklz-number", "eklzNumber"},
                                {"inn", "inn"},
                                {"rnm", "rnm"}}) {
    EXPECT_EQ(pagetest::TextOfId(dom, id), manifest["identity"][key].get<std::string>()) << id;
    EXPECT_FALSE(manifest["identity"][key].get<std::string>().empty()) << key;
  }
  int64_t whole = -1;
  std::vector<std::string> closed;
  for (const Json& p : manifest["parts"]) {
    if (p["id"] == "documents") whole = p["counts"]["wholeDocuments"].get<int64_t>();
    if (p["kind"] == "shift-totals") closed.push_back(p["shift"].dump());
    // Every part, whole, with its file.
    const std::vector<std::string> cells =
        pagetest::CellsOfRow(dom, "part-" + p["id"].get<std::string>());
    ASSERT_EQ(cells.size(), 5u) << p["id"];
    EXPECT_EQ(cells[0], "✓");
    EXPECT_EQ(cells[2], "целиком");
    EXPECT_THAT(cells[4], HasSubstr(p["file"].get<std::string>()));
  }
  EXPECT_EQ(pagetest::TextOfId(dom, "document-count"), std::to_string(whole));
  EXPECT_EQ(closed, (std::vector<std::string>{"121", "122", "123"}));
  // The closed shifts and the open one after them.
  EXPECT_EQ(ShiftRows(dom), (std::vector<std::string>{"121", "122", "123", "124"}));
  EXPECT_EQ(pagetest::TextOfId(dom, "shift-count"), "4");
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-124").back(), "открыта");

  // Shift 122 as its own totals report says it, in shifts.json.
  std::string closing;
  const Json totals = ShiftTotals(122, &closing);
  ASSERT_FALSE(totals.is_null());
  ASSERT_EQ(closing.size(), 10u);
  const std::vector<std::string> row = pagetest::CellsOfRow(dom, "shift-122");
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[2], RussianDate(closing));
  EXPECT_EQ(row[4], Russian(totals["sales"].get<std::string>()));
  EXPECT_EQ(row[5], Russian(totals["saleReturns"].get<std::string>()));
  EXPECT_EQ(row[6], "✓");

  const ProcessResult v = Cli({"verify", archive.string(), "--json"});
  ASSERT_EQ(v.exitStatus, 0) << v.err;
  ExpectMarksOf(Json::parse(v.out), dom);

  // verify --html gives an archive without a page (an older one) the same page.
  const std::string page = ReadAll(archive / "index.html");
  fs::remove(archive / "index.html");
  const ProcessResult h = Cli({"verify", archive.string(), "--html"});
  EXPECT_EQ(h.exitStatus, 0) << h.err;
  EXPECT_THAT(h.out, HasSubstr("✓ 7."));
  EXPECT_EQ(ReadAll(archive / "index.html"), page);
}

TEST_F(ArchivePage, ATamperedRegisterShowsItsCrosses) {
  // The document with KPK 6 is a sale of shift 122 in this journal; its total is off by 1.50.
  UseRegister(R"("total_off": {"kpk": 6, "by": 150})");
  ASSERT_EQ(Cli({"archive", archive.string()}).exitStatus, 0);
  const ProcessResult v = Cli({"verify", archive.string(), "--json"});
  ASSERT_EQ(v.exitStatus, 1) << v.out;
  const Json verify = Json::parse(v.out);
  const std::string dom = Dom();
  ExpectMarksOf(verify, dom);
  EXPECT_EQ(pagetest::CellsOfRow(dom, "check-5")[0], "✗");
  EXPECT_EQ(pagetest::CellsOfRow(dom, "check-6")[0], "✗");
  EXPECT_EQ(pagetest::CellsOfRow(dom, "check-3")[0], "✓");
  EXPECT_THAT(pagetest::TextOfId(dom, "verdict"), HasSubstr("✗"));
  // The shift it names is marked, with the first disagreement as its hint; the others are not.
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-122").back(), "✗");
  EXPECT_THAT(pagetest::Unescape(dom),
              ::testing::ContainsRegex("<tr id=\"shift-122\" class=\"fails\""));
  EXPECT_THAT(
      pagetest::Unescape(dom),
      ::testing::ContainsRegex("title=\"documents.txt, строка [0-9]+, КПК 6: итог документа"));
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-121").back(), "✓");
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-123").back(), "✓");
}

// Totals that disagree with the documents: the page shows the register's own totals, as the
// reports do, and marks the shift.
TEST_F(ArchivePage, AShiftsFiguresAreItsTotalsReports) {
  UseRegister(R"("shift_total_off": {"shift": 122, "by": -70})");
  ASSERT_EQ(Cli({"archive", archive.string()}).exitStatus, 0);
  const ProcessResult v = Cli({"verify", archive.string(), "--json"});
  ASSERT_EQ(v.exitStatus, 1) << v.out;
  const std::string dom = Dom();
  ExpectMarksOf(Json::parse(v.out), dom);
  const Json totals = ShiftTotals(122);
  ASSERT_FALSE(totals.is_null());
  const std::vector<std::string> row = pagetest::CellsOfRow(dom, "shift-122");
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[4], Russian(totals["sales"].get<std::string>()));
  EXPECT_EQ(row[6], "✗");
}

// A line of a shift's report that cannot be read marks that shift on the page, not the shift
// of the report before it.
TEST_F(ArchivePage, AnUnreadableLineMarksTheShiftWhoseReportHoldsIt) {
  UseRegister("");
  ASSERT_EQ(Cli({"archive", archive.string()}).exitStatus, 0);
  const Json manifest = Json::parse(ReadAll(archive / "manifest.json"));
  uint64_t start = 0, end = 0;
  for (const Json& p : manifest["parts"])
    if (p["id"] == "shift-122-totals") start = p["start"], end = p["end"];
  ASSERT_LT(start, end);
  // The shift number of its totals' header, of no form now (the file's length kept): the run
  // before it is shift 121's tape.
  std::string shifts = ReadAll(archive / "shifts.txt");
  const std::string label = "\xD1\xEC\xE5\xED\xE0: ";  // "Смена: " in code page 1251
  const std::size_t at = shifts.find(label, start);
  ASSERT_LT(at, end);
  shifts[at + label.size()] = 'x';
  std::ofstream(archive / "shifts.txt", std::ios::binary | std::ios::trunc) << shifts;

  const ProcessResult h = Cli({"verify", archive.string(), "--html"});
  EXPECT_EQ(h.exitStatus, 1) << h.out;
  EXPECT_THAT(h.out, HasSubstr("строка не прочитана: значение поля не прочитано"));
  const std::string dom = Dom();
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-122").back(), "✗");
  EXPECT_THAT(pagetest::Unescape(dom),
              ::testing::ContainsRegex("title=\"shifts.txt, строка [0-9]+: строка не прочитана"));
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-121").back(), "✓");
  EXPECT_EQ(pagetest::CellsOfRow(dom, "shift-123").back(), "✓");
}

// verify --html on a folder of many archives writes each one's page.
TEST_F(ArchivePage, VerifyOfManyArchivesWritesEachPage) {
  UseRegister("");
  const fs::path shop = dir.Path() / "shop";
  for (const char* name : {"front", "back"}) {
    ASSERT_EQ(Cli({"archive", (shop / name).string()}).exitStatus, 0);
    fs::remove(shop / name / "index.html");
  }
  const ProcessResult v = Cli({"verify", shop.string(), "--html"});
  EXPECT_EQ(v.exitStatus, 0) << v.err;
  for (const char* name : {"front", "back"}) {
    EXPECT_THAT(v.err, HasSubstr("Страница архива: " + (shop / name / "index.html").string()));
    EXPECT_THAT(ReadAll(shop / name / "index.html"), HasSubstr("<h1>Архив ЭКЛЗ</h1>")) << name;
  }
}

TEST_F(ArchivePage, APageThatCannotBeWrittenIsSaidAndFailsTheRun) {
  UseRegister("");
  ASSERT_EQ(Cli({"archive", archive.string()}).exitStatus, 0);
  fs::remove(archive / "index.html");
  fs::create_directories(archive / "index.html" / "in-the-way");
  const ProcessResult h = Cli({"verify", archive.string(), "--html"});
  EXPECT_EQ(h.exitStatus, 1);
  EXPECT_THAT(h.out, HasSubstr("✓ 7."));  // the checks are still told
  EXPECT_THAT(h.err, HasSubstr("zorvel-cli: страница архива не записана: "));
  EXPECT_TRUE(fs::is_directory(archive / "index.html" / "in-the-way"));
  // And archive --resume of the whole archive: nothing to take, but the page is not there.
  const ProcessResult r = Cli({"archive", archive.string(), "--resume"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zorvel-cli: страница архива не записана: "));
}

}  // namespace
