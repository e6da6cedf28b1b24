// SPDX-License-Identifier: MIT
// Reports as data through zorvel-cli on the real driver component and the emulated register:
// report --json, decode back, the report file in UTF-8, a part of the run over all documents
// and its resumption, --json of the state requests. Expected values come from the register's
// own journal (its fragments and text lines), not from what the utility decoded.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/text/CodePages.h"
#include "reports/Catalogue.h"
#include "reports/ReportDecode.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/workflow/CliFixture.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using testsupport::ProcessResult;

constexpr const char* kScenario = kSmallRegister;

// Money as the schema has it: hundredths with two places, from the integer.
std::string Money(int64_t hundredths) {
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

std::string Iso(const emulator::DateTime& t, bool date) {
  char text[24];
  if (date)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.date.year, t.date.month, t.date.day);
  else
    std::snprintf(text, sizeof text, "%02d:%02d", t.time.hour, t.time.minute);
  return text;
}

// The typed fields of a fragment, from the register's values.
Json ExpectedFields(const emulator::Fragment& f) {
  Json j = Json::object();
  auto sums = [&](const emulator::Sums& s) {
    j["sales"] = Money(s.sales);
    j["purchases"] = Money(s.purchases);
    j["saleReturns"] = Money(s.saleReturns);
    j["purchaseReturns"] = Money(s.purchaseReturns);
  };
  switch (f.code) {
    case 1:
      j["commandCode"] = f.commandCode, j["date"] = Iso(f.when, true);
      j["time"] = Iso(f.when, false), j["cashier"] = f.cashier;
      break;
    case 2: {
      char q[32];
      std::snprintf(q, sizeof q, "%lld.%03lld", static_cast<long long>(f.quantity / 1000),
                    static_cast<long long>(f.quantity % 1000));
      j["quantity"] = q, j["sum"] = Money(f.sum), j["department"] = f.department;
      break;
    }
    case 3:
    case 4:
    case 6:
      j["sum"] = Money(f.sum);
      break;
    case 5:
      j["text"] = f.text;
      break;
    case 7:
      j["factoryNumber"] = std::stoll(f.factoryNumber), j["eklzNumber"] = f.eklzNumber;
      j["inn"] = f.inn;
      break;
    case 8:
      j["date"] = Iso(f.when, true), j["time"] = Iso(f.when, false), j["rnm"] = f.rnm;
      j["shift"] = f.shift;
      break;
    case 9:
    case 10:
      sums(f.sums);
      break;
    case 11:
      j["kpkNumber"] = f.kpkNumber, j["kpkValue"] = f.kpkValue;
      break;
    case 14:
      j["date"] = Iso(f.when, true), j["time"] = Iso(f.when, false);
      j["operator"] = f.operatorNumber, j["shift"] = f.shift;
      break;
    case 16:
      sums(f.sums), j["shift"] = f.shift;
      break;
    default:
      break;
  }
  return j;
}

// The code and fields of each fragment, without where it stood in the file.
Json Fields(const Json& digital) {
  Json out = Json::array();
  for (const Json& f : digital) out.push_back(Json::array({f["code"], f["fields"]}));
  return out;
}
Json ExpectedDigital(const std::vector<emulator::Fragment>& fragments) {
  Json out = Json::array();
  for (const auto& f : fragments) out.push_back(Json::array({f.code, ExpectedFields(f)}));
  return out;
}

// A document without its place in the file: what two runs of one journal must agree on.
Json Content(Json document) {
  document.erase("line");
  document.erase("offset");
  for (Json& f : document["digital"]) f.erase("line");
  return document;
}

class CliDataTest : public CliProcessTest {
 protected:
  CliDataTest() : CliProcessTest(kScenario, 120) {}
  static Json Load(const std::filesystem::path& path) {
    std::ifstream in(path);
    return Json::parse(in);
  }
  static Json Parse(const std::string& text) { return Json::parse(text); }
  // Validates with python3-jsonschema against the schema in docs/; the message when invalid.
  std::string SchemaProblem(const Json& document, const char* schema = ZORVEL_SCHEMA) {
    const auto path = dir.Path() / "to-validate.json";
    std::ofstream(path) << document.dump();
    ProcessResult r = testsupport::RunProcess(
        {"/usr/bin/python3", "-c",
         "import json, sys, jsonschema\n"
         "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         path.string(), schema},
        {}, 60);
    return r.exitStatus == 0 ? std::string()
           : r.err.empty()   ? "exit " + std::to_string(r.exitStatus)
                             : r.err;
  }

  std::filesystem::path json = dir.Path() / "report.json";
};

// Every report type: the export holds the register's typed values, the text lines, the
// request and the dump, is valid against the schema, and decode gives it back.
TEST_F(CliDataTest, ExportOfEveryReportTypeHoldsTheRegistersValues) {
  const emulator::Device twin = Twin();
  const auto& shifts = twin.GetJournal().Shifts();
  const int shift = shifts.at(1).number, lastShift = shifts.at(2).number;
  struct Case {
    int type;
    std::vector<std::string> args;
    Json parameters;
  };
  reports::MainWindowFields f;
  f.KpkNumber = 4, f.ShiftFrom = shift, f.ShiftTo = lastShift;
  f.DateFromDay = 15, f.DateFromMonth = 6, f.DateFromYear = 4;
  f.DateToDay = 3, f.DateToMonth = 2, f.DateToYear = 5;
  const std::string s = std::to_string(shift), s2 = std::to_string(lastShift);
  const Json dates = {{"dateFrom", "2004-06-15"}, {"dateTo", "2005-02-03"}};
  const Json shiftRange = {{"shiftFrom", shift}, {"shiftTo", lastShift}};
  const Case cases[] = {
      {0, {"--type", "document", "--kpk", "4"}, {{"kpk", 4}}},
      {1, {"--type", "activation"}, Json::object()},
      {2, {"--type", "shift", "--shift-from", s}, {{"shift", shift}}},
      {3, {"--type", "tape", "--shift-from", s}, Json::object()},
      {4, {"--type", "dates-short", "--date-from", "15.6.04", "--date-to", "3.2.05"}, dates},
      {5, {"--type", "dates-full", "--date-from", "15.6.04", "--date-to", "3.2.05"}, dates},
      {6, {"--type", "shifts-short", "--shift-from", s, "--shift-to", s2}, shiftRange},
      {7, {"--type", "shifts-full", "--shift-from", s, "--shift-to", s2}, shiftRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::filesystem::remove(file);
    std::filesystem::remove(json);  // an existing one is replaced only when asked
    std::vector<std::string> args = {"--file",     file.string(), "report",
                                     "--no-print", "--json",      json.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Json exported = Load(json);
    EXPECT_EQ(SchemaProblem(exported), "");
    ASSERT_EQ(exported["runs"].size(), 1u);
    const Json& run = exported["runs"][0];

    const reports::ReportRequests requests = reports::BuildReportRequests(c.type, f);
    EXPECT_EQ(run["request"]["title"], requests.title);
    EXPECT_EQ(run["request"]["parameters"], c.parameters);
    EXPECT_EQ(run["request"]["printed"], false);
    const auto fragments = twin.ExpectedFragments(requests.digital);
    ASSERT_FALSE(fragments.empty());
    EXPECT_EQ(Fields(run["digital"]), ExpectedDigital(fragments));
    EXPECT_EQ(run["text"], Json(twin.ExpectedTextLines(requests.text)));
    EXPECT_EQ(run["ending"], Json({{"whole", true}}));
    EXPECT_EQ(run["skipped"], Json::array());
    // The dump at the top of the new file, typed.
    EXPECT_EQ(run["register"]["kkm"]["decimalPlaces"], 2);
    EXPECT_EQ(run["register"]["kkm"]["currentDate"], "2005-02-03");
    EXPECT_EQ(run["register"]["kkm"]["fiscalized"], true);
    EXPECT_EQ(run["register"]["eklz"]["lastKpk"], twin.GetJournal().LastKpk());
    EXPECT_FALSE(run["register"]["blocks"].empty());

    // decode gives the same, but cannot know from the file whether the tape was printed.
    Json again = exported;
    again["runs"][0]["request"]["printed"] = nullptr;
    const ProcessResult d = Cli({"decode", file.string()});
    EXPECT_EQ(d.exitStatus, 0) << d.err;
    EXPECT_EQ(Parse(d.out), again);
  }
}

// The run over all documents: every document with its KPK number, its fragments and lines;
// the schema refuses what breaks its rules (money as a number), so the check above can fail.
TEST_F(CliDataTest, AllDocumentsExportHasEveryDocumentAndTheSchemaHoldsItsRules) {
  const emulator::Device twin = Twin();
  const ProcessResult r = Cli({"--yes", "--file", file.string(), "report", "--all-documents",
                               "--no-print", "--json", json.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Json exported = Load(json);
  EXPECT_EQ(SchemaProblem(exported), "");
  const Json& run = exported["runs"][0];
  const uint32_t first = twin.GetJournal().FirstKpk(), last = twin.GetJournal().LastKpk();
  EXPECT_EQ(run["request"]["parameters"], Json({{"kpkFrom", first}, {"kpkTo", last}}));
  ASSERT_EQ(run["documents"].size(), last - first + 1);
  const std::string bytes = ReadBytes(file);
  for (uint32_t n = first; n <= last; ++n) {
    SCOPED_TRACE(n);
    const Json& d = run["documents"][n - first];
    EXPECT_EQ(d["kpk"], n);
    const reports::ReportRequests requests =
        reports::BuildDocumentRequests(static_cast<int32_t>(n));
    EXPECT_EQ(Fields(d["digital"]), ExpectedDigital(twin.ExpectedFragments(requests.digital)));
    EXPECT_EQ(d["text"], Json(twin.ExpectedTextLines(requests.text)));
    EXPECT_EQ(d["ending"], Json({{"whole", true}}));
    // Its offset is where its "Номер КПК" line starts in the file.
    const std::string at = platform::text::Utf8ToCp1251("Номер КПК: " + std::to_string(n) + "\r\n");
    EXPECT_EQ(bytes.substr(d["offset"].get<std::size_t>(), at.size()), at);
  }

  struct Broken {
    const char* what;
    Json::json_pointer where;
    Json value;
  };
  const Broken broken[] = {
      {"money as a number", Json::json_pointer("/runs/0/documents/1/digital/1/fields/quantity"),
       1.5},
      {"a date not in ISO form", Json::json_pointer("/runs/0/documents/0/digital/1/fields/date"),
       "15/6/4"},
      {"an unknown field", Json::json_pointer("/runs/0/documents/0/digital/0/fields/guessed"), 1},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    Json bad = exported;
    bad[b.where] = b.value;
    EXPECT_NE(SchemaProblem(bad), "");
  }
}

// A file of several runs: a new file in code page 1251, a part of the range in UTF-8, the
// rest resumed from the last whole document. decode gives each run's export back, in order;
// the CSV has one row per document with its place in the file.
TEST_F(CliDataTest, AppendedRunsDecodeAsTheirExportsAndResumeTakesTheRest) {
  const emulator::Device twin = Twin();
  const uint32_t first = twin.GetJournal().FirstKpk(), last = twin.GetJournal().LastKpk();
  ASSERT_GE(last - first, 6u);
  std::vector<Json> exports;
  auto run = [&](std::vector<std::string> args) {
    const auto out = dir.Path() / ("run" + std::to_string(exports.size()) + ".json");
    args.push_back("--json");
    args.push_back(out.string());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    exports.push_back(Load(out));
    return r;
  };
  run({"--file", file.string(), "report", "--type", "activation", "--no-print"});
  run({"--yes", "--file", file.string(), "--if-exists", "append", "report", "--all-documents",
       "--encoding", "utf-8", "--from-kpk", std::to_string(first + 1), "--to-kpk",
       std::to_string(first + 3), "--no-print"});
  const ProcessResult resumed = run({"--yes", "--file", file.string(), "--if-exists", "append",
                                     "report", "--all-documents", "--resume", "--no-print"});
  EXPECT_THAT(resumed.err,
              HasSubstr("последний целый документ в файле — КПК " + std::to_string(first + 3)));

  const ProcessResult d = Cli({"decode", file.string()});
  ASSERT_EQ(d.exitStatus, 0) << d.err;
  const Json decoded = Parse(d.out);
  ASSERT_EQ(decoded["runs"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Json expected = exports[i]["runs"][0];
    expected["request"]["printed"] = nullptr;
    EXPECT_EQ(decoded["runs"][i], expected);
  }
  EXPECT_EQ(decoded["runs"][1]["encoding"], "utf-8");
  EXPECT_EQ(
      decoded["runs"][1]["request"]["title"],
      reports::AllDocumentsTitle(static_cast<int32_t>(first + 1), static_cast<int32_t>(first + 3)));
  EXPECT_EQ(
      decoded["runs"][2]["request"]["title"],
      reports::AllDocumentsTitle(static_cast<int32_t>(first + 4), static_cast<int32_t>(last)));
  EXPECT_EQ(decoded["runs"][2]["register"], nullptr);  // an appended run writes no dump

  const ProcessResult csv = Cli({"decode", "--csv", file.string()});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  std::vector<std::string> rows;
  std::istringstream in(csv.out);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 1 + (last - first));  // the header, then documents first+1 to last
  EXPECT_EQ(rows[0],
            "\xEF\xBB\xBFНомер КПК;Дата;Время;Вид документа;Итог;Строка файла;Байт файла\r");
  const Json& second = decoded["runs"][1]["documents"][0];
  std::string date, time, kind, total;
  for (const Json& f : second["digital"]) {
    if (f["code"] == 1) {
      date = f["fields"]["date"], time = f["fields"]["time"];
      kind = reports::data::DocumentKindName(f["fields"]["commandCode"].get<int64_t>());
    }
    if (f["code"] == 6) total = f["fields"]["sum"];
  }
  std::replace(total.begin(), total.end(), '.', ',');
  EXPECT_EQ(rows[1], std::to_string(first + 1) + ";" + date + ";" + time + ";" + kind + ";" +
                         total + ";" + std::to_string(second["line"].get<int>()) + ";" +
                         std::to_string(second["offset"].get<int>()) + "\r");
}

// A run cut by a lost link, resumed on a register that answers: the documents taken whole,
// document for document, are those of one uncut run of the same journal.
TEST_F(CliDataTest, CutRunResumedGivesTheDocumentsOfAnUncutRun) {
  const auto uncut = dir.Path() / "uncut.txt";
  ASSERT_EQ(Cli({"--yes", "--file", uncut.string(), "report", "--all-documents", "--no-print"})
                .exitStatus,
            0);
  const std::string lost = fiskolantest::WriteFile(dir.Path() / "lost.json",
                                                   R"({"device": {"password": "30",
                     "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
          "journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [1, 2]},
          "clock": {"start": "2005-02-03 12:00:00"},
          "faults": {"link": [{"kind": "lost", "at": 400, "count": 0}]}})");
  const ProcessResult cut = Cli({"--device", "emulator:" + lost, "--yes", "--file", file.string(),
                                 "report", "--all-documents", "--no-print"});
  ASSERT_EQ(cut.exitStatus, 1) << cut.err;
  const ProcessResult resumed = Cli({"--yes", "--file", file.string(), "--if-exists", "append",
                                     "report", "--all-documents", "--resume", "--no-print"});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;

  auto wholeDocuments = [&](const std::filesystem::path& path, std::vector<Json>& cutOnes) {
    const ProcessResult d = Cli({"decode", path.string()});
    EXPECT_EQ(d.exitStatus, 0) << d.err;
    std::vector<Json> whole;
    const Json decoded = Parse(d.out);
    for (const Json& run : decoded["runs"])
      for (const Json& doc : run["documents"])
        (doc["ending"]["whole"] == true ? whole : cutOnes).push_back(Content(doc));
    return whole;
  };
  std::vector<Json> cutOnes, none;
  const std::vector<Json> got = wholeDocuments(file, cutOnes);
  const std::vector<Json> expected = wholeDocuments(uncut, none);
  ASSERT_EQ(cutOnes.size(), 1u) << cut.out
                                << cut.err;  // the one the link went during, taken again after
  EXPECT_EQ(cutOnes[0]["ending"]["code"], -1);
  EXPECT_EQ(got, expected);
}

// --resume appends only the connected register's documents, and only those the file lacks:
// a file of another register (another factory number, EKLZ and INN) and a file that holds
// every document already are refused, each with what it is, and keep every byte.
TEST_F(CliDataTest, ResumeRefusesAnotherRegistersFileAndAFileThatIsWhole) {
  const std::string other = fiskolantest::WriteFile(
      dir.Path() / "other.json",
      R"({"device": {"password": "30", "factory_number": "000099999999", "inn": "005555555555",
                     "eklz_number": "0987654321",
                     "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
          "journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [1, 2]},
          "clock": {"start": "2005-02-03 12:00:00"}})");
  const emulator::Device twin = Twin();
  const uint32_t first = twin.GetJournal().FirstKpk(), last = twin.GetJournal().LastKpk();
  const std::vector<std::string> resume = {"--yes",           "--file",   file.string(),
                                           "--if-exists",     "append",   "report",
                                           "--all-documents", "--resume", "--no-print"};
  ASSERT_EQ(Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print",
                 "--to-kpk", std::to_string(first + 2)})
                .exitStatus,
            0);
  const std::string part = ReadBytes(file);

  std::vector<std::string> onOther = {"--device", "emulator:" + other};
  onOther.insert(onOther.end(), resume.begin(), resume.end());
  const ProcessResult refused = Cli(onOther);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, HasSubstr("--resume: файл " + file.string() +
                                     " снят с другой ККМ "
                                     "(заводской номер 000012345678, ЭКЛЗ 0123456789, ИНН "
                                     "007712345678), а подключена ККМ (заводской номер "
                                     "000099999999, ЭКЛЗ 0987654321); документы другой ККМ в "
                                     "файл не дописываются, файл не изменен\n"));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(ReadBytes(file), part);

  ASSERT_EQ(Cli(resume).exitStatus, 0);
  const std::string whole = ReadBytes(file);
  ASSERT_GT(whole.size(), part.size());
  const ProcessResult again = Cli(resume);
  EXPECT_EQ(again.exitStatus, 3);
  EXPECT_THAT(again.err, HasSubstr("--resume: в файле " + file.string() +
                                   " уже есть все "
                                   "документы: последний целый документ — КПК " +
                                   std::to_string(last) + ", последний в ЭКЛЗ — КПК " +
                                   std::to_string(last) + "; снимать нечего, файл не изменен\n"));
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(ReadBytes(file), whole);
}

// A file begun in UTF-8 is resumed in UTF-8 without --encoding, so that one run's text is never
// in the other code page; --encoding still decides when it is given.
TEST_F(CliDataTest, ResumedFileKeepsItsEncoding) {
  const uint32_t first = Twin().GetJournal().FirstKpk();
  ASSERT_EQ(Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print",
                 "--to-kpk", std::to_string(first + 2), "--encoding", "utf-8"})
                .exitStatus,
            0);
  const ProcessResult resumed =
      Cli({"--yes", "--file", file.string(), "--if-exists", "append", "report", "--all-documents",
           "--resume", "--no-print", "--to-kpk", std::to_string(first + 4)});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_TRUE(platform::text::IsValidUtf8(ReadBytes(file)));
  ASSERT_EQ(Cli({"--yes", "--file", file.string(), "--if-exists", "append", "report",
                 "--all-documents", "--resume", "--no-print", "--encoding", "cp1251"})
                .exitStatus,
            0);
  const ProcessResult d = Cli({"decode", file.string()});
  ASSERT_EQ(d.exitStatus, 0) << d.err;
  const Json runs = Parse(d.out)["runs"];
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["encoding"], "utf-8");
  EXPECT_EQ(runs[1]["encoding"], "utf-8");
  EXPECT_EQ(runs[2]["encoding"], "cp1251");
}

// --json keeps the report file's rule: an existing file is replaced only with --if-exists
// overwrite, and the refusal comes before the register is asked for anything.
TEST_F(CliDataTest, AnExistingJsonFileIsReplacedOnlyWhenAsked) {
  { std::ofstream(json, std::ios::binary) << "kept"; }
  const std::vector<std::string> args = {"--file",     file.string(), "report", "--type",
                                         "activation", "--no-print",  "--json", json.string()};
  const ProcessResult refused = Cli(args);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_THAT(refused.err,
              HasSubstr("--json: файл " + json.string() +
                        " уже существует; JSON не "
                        "дописывается: задайте другой файл или --if-exists overwrite\n"));
  EXPECT_EQ(ReadBytes(json), "kept");
  EXPECT_FALSE(std::filesystem::exists(file));

  std::vector<std::string> asked = {"--if-exists", "overwrite"};
  asked.insert(asked.end(), args.begin(), args.end());
  const ProcessResult replaced = Cli(asked);
  ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(Load(json)["runs"].size(), 1u);
}

// --encoding utf-8 writes the very text of the default file, in UTF-8, with the same CR LF.
TEST_F(CliDataTest, Utf8ReportFileIsTheDefaultFilesTextInUtf8) {
  const auto utf8 = dir.Path() / "utf8.txt";
  ASSERT_EQ(
      Cli({"--file", file.string(), "report", "--type", "activation", "--no-print"}).exitStatus, 0);
  ASSERT_EQ(Cli({"--file", utf8.string(), "report", "--type", "activation", "--no-print",
                 "--encoding", "utf-8"})
                .exitStatus,
            0);
  const std::string text = ReadBytes(utf8);
  EXPECT_TRUE(platform::text::IsValidUtf8(text));
  EXPECT_THAT(text, HasSubstr("Отчеты из ЭКЛЗ\r\n"));
  EXPECT_EQ(platform::text::Utf8ToCp1251(text), ReadBytes(file));
}

// A part of the range: the title names the range really taken, and only its documents are.
TEST_F(CliDataTest, PartOfTheRangeIsWhatTheTitleNames) {
  const emulator::Device twin = Twin();
  const uint32_t last = twin.GetJournal().LastKpk();
  struct Case {
    std::vector<std::string> args;
    int32_t from, to;
  };
  const Case cases[] = {
      {{"--from-kpk", "3", "--to-kpk", "5"}, 3, 5},
      {{"--from-kpk", "0004"}, 4, static_cast<int32_t>(last)},
      {{"--to-kpk", "99999999"},
       static_cast<int32_t>(twin.GetJournal().FirstKpk()),
       static_cast<int32_t>(last)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::filesystem::remove(file);
    std::vector<std::string> args = {"--yes",  "--file",          file.string(),
                                     "report", "--all-documents", "--no-print"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> journal = {reports::AllDocumentsTitle(c.from, c.to)};
    for (int32_t n = c.from; n <= c.to; ++n) {
      journal.push_back("Номер КПК: " + std::to_string(n));
      journal.push_back(reports::kDocumentSeparator);
    }
    std::string expected;
    for (const auto& line : journal) expected += line + "\n";
    EXPECT_EQ(r.out, expected);
  }
}

// A part past the EKLZ's last document: nothing to take, said, no question asked, and 3 as for
// a No. The file says it too, in a line that decode reads as the run's ending. (--resume on a
// file that holds every document is refused before the run and leaves the file as it was:
// ResumeRefusesAnotherRegistersFileAndAFileThatIsWhole.)
TEST_F(CliDataTest, PartPastTheLastDocumentTakesNothingAndEndsWithThree) {
  const uint32_t last = Twin().GetJournal().LastKpk();
  const std::string said =
      "Все документы не сняты: снимать нечего, в ЭКЛЗ нет документов с "
      "номером КПК от " +
      std::to_string(last + 1) + " (последний документ — КПК " + std::to_string(last) + ").";
  ASSERT_EQ(
      Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print"}).exitStatus,
      0);
  const auto part = dir.Path() / "part.txt";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"--from-kpk",
       {"--file", part.string(), "report", "--all-documents", "--no-print", "--from-kpk",
        std::to_string(last + 1)}},
      {"--from-kpk on an existing file",
       {"--file", file.string(), "--if-exists", "append", "report", "--all-documents", "--no-print",
        "--from-kpk", std::to_string(last + 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No --yes: a question asked would be answered No and end with 3 all the same.
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr(said + "\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Продолжить?")));
    EXPECT_THAT(r.err, HasSubstr("Итог: ничего не снято за "));
    EXPECT_EQ(r.out, said + "\n");
    const std::string& path = c.args[1];
    const ProcessResult d = Cli({"decode", path});
    ASSERT_EQ(d.exitStatus, 0) << d.err;
    const Json ending = Parse(d.out)["runs"].back()["ending"];
    EXPECT_EQ(ending["whole"], false);
    EXPECT_EQ(ending["mark"], said);
  }
}

// "decode -" reads standard input, from a pipe or a file, and gives what "decode FILE" gives;
// after "--" a file may begin with a dash, and the request itself may come after it.
TEST_F(CliDataTest, DecodeReadsStandardInputAndDashDashEndsTheOptions) {
  ASSERT_EQ(
      Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print"}).exitStatus,
      0);
  const ProcessResult named = Cli({"decode", file.string()});
  ASSERT_EQ(named.exitStatus, 0) << named.err;
  ASSERT_THAT(named.out, HasSubstr("\"documents\""));
  std::filesystem::copy_file(file, dir.Path() / "-all.txt");
  const std::string folder = dir.Path().string();
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"a pipe", {"/bin/sh", "-c", "cat \"$1\" | \"$0\" decode -", ZORVEL_CLI, file.string()}},
      {"a file", {"/bin/sh", "-c", "exec \"$0\" decode - < \"$1\"", ZORVEL_CLI, file.string()}},
      // Run in the file's folder: without "--", "-all.txt" would be an unknown option.
      {"a dash name after --",
       {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" decode --json -- -all.txt", ZORVEL_CLI, folder}},
      {"the request after --",
       {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" -- decode -all.txt", ZORVEL_CLI, folder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = testsupport::RunProcess(c.command, Env(), 60);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, named.out);
  }
  const ProcessResult lines = Cli({"kkm-state"});
  const ProcessResult after = Cli({"--", "kkm-state"});
  EXPECT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr("Режим: "));
  EXPECT_EQ(after.out.substr(0, after.out.find("Время")),
            lines.out.substr(0, lines.out.find("Время")));
  // Lines on standard input that are no report are skipped and said, as those of a file.
  const ProcessResult junk = testsupport::RunProcess(
      {"/bin/sh", "-c", "printf '\\377\\377' | \"$0\" decode -", ZORVEL_CLI}, Env(), 60);
  EXPECT_EQ(junk.exitStatus, 1);
  EXPECT_THAT(junk.err, HasSubstr("пропущена"));
}

// What decode has written goes out as it reads on, run after run as document after document: a
// file of many single reports (an archive's shifts.txt) is not held whole. Its output has begun
// while its input has not yet ended.
TEST_F(CliDataTest, DecodeHandsOnRunsAsItReadsThem) {
  ASSERT_EQ(Cli({"--file", file.string(), "report", "--type", "1", "--no-print"}).exitStatus, 0);
  std::ifstream in(file, std::ios::binary);
  const std::string taken((std::istreambuf_iterator<char>(in)), {});
  // The run from its header on (the device's dump opens only the file's first run).
  const std::size_t header = taken.find(
      platform::text::Utf8ToCp1251("\r\n\r\n" + std::string(45, '*') + "\r\nОтчеты из ЭКЛЗ"));
  ASSERT_NE(header, std::string::npos);
  const std::string run = taken.substr(header);
  ASSERT_GT(run.size(), 200u);
  const auto runs = dir.Path() / "runs.txt";
  {
    std::ofstream many(runs, std::ios::binary);
    for (std::size_t bytes = 0; bytes < 1024 * 1024; bytes += run.size()) many << run;
  }
  // The input stays open until the output has begun (or 30 s have passed).
  const std::string out = (dir.Path() / "out.json").string();
  const std::string seen = (dir.Path() / "seen").string();
  const ProcessResult r = testsupport::RunProcess(
      {"/bin/sh", "-c",
       "( cat \"$1\"; i=0; while [ ! -s \"$2\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); "
       "done; [ -s \"$2\" ] && echo early > \"$3\" ) | \"$0\" decode - > \"$2\"",
       ZORVEL_CLI, runs.string(), out, seen},
      Env(), 120);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(seen)) << "no output before the end of the input";
  const ProcessResult named = Cli({"decode", runs.string()});
  std::ifstream written(out, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), {}), named.out);
}

// --json of the state requests: every journal line read as a typed value, on standard output
// in place of the lines, in a named and numbered form that its schema holds.
TEST_F(CliDataTest, StateRequestsGiveTypedValues) {
  const emulator::Device twin = Twin();
  std::map<std::string, Json> documents;
  for (const char* request : {"kkm-state", "eklz-state", "registers", "blocks", "ranges"}) {
    SCOPED_TRACE(request);
    const ProcessResult lines = Cli({request});
    const ProcessResult r = Cli({request, "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Json j = Parse(r.out);
    documents[request] = j;
    EXPECT_EQ(j["format"], "zorvel-state");
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(SchemaProblem(j, ZORVEL_STATE_SCHEMA), "");
    EXPECT_EQ(j["request"], request);
    EXPECT_EQ(j["skipped"], Json::array()) << lines.out;
    const std::string key = std::string(request) == "blocks" ? "blocks" : "values";
    EXPECT_FALSE(j[key].empty());
  }
  const Json kkm = Parse(Cli({"kkm-state", "--json"}).out)["values"];
  EXPECT_EQ(kkm["mode"], Json({{"mode", 1}, {"subMode", 0}}));
  EXPECT_EQ(kkm["currentDate"], "2005-02-03");
  EXPECT_EQ(kkm["receiptSum"], "0.00");
  EXPECT_EQ(kkm["paper"], true);
  const Json eklz = Parse(Cli({"eklz-state", "--json"}).out)["values"];
  EXPECT_EQ(eklz["lastKpk"], twin.GetJournal().LastKpk());
  const Json ranges = Parse(Cli({"ranges", "--json"}).out)["values"];
  EXPECT_EQ(ranges["dateFrom"], "2004-06-15");
  EXPECT_EQ(ranges["kpk"], 1);
  const Json registers = Parse(Cli({"registers", "--json"}).out)["values"];
  EXPECT_TRUE(registers["cash"].is_string());
  EXPECT_TRUE(registers["saleCount"].is_number_integer());

  // The schema holds each request to its own values, so the checks above can fail.
  struct Broken {
    const char* what;
    const char* request;
    Json::json_pointer where;
    Json value;
  };
  const Broken broken[] = {
      {"another format", "kkm-state", Json::json_pointer("/format"), "zorvel-report"},
      {"a later version", "ranges", Json::json_pointer("/version"), 2},
      {"money as a number", "registers", Json::json_pointer("/values/cash"), 1762.64},
      {"a date not in ISO form", "eklz-state", Json::json_pointer("/values/lastDocumentDate"),
       "19.06.04"},
      {"a key of another request", "ranges", Json::json_pointer("/values/lastKpk"), 12},
      {"values in place of blocks", "blocks", Json::json_pointer("/values"), Json::object()},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    Json bad = documents.at(b.request);
    bad[b.where] = b.value;
    EXPECT_NE(SchemaProblem(bad, ZORVEL_STATE_SCHEMA), "");
  }
}

// A hostile report file: escape sequences in a line, and more unreadable lines than are told
// or listed. What reaches the terminal shows control characters as "?", the data lists a
// bounded number of lines and counts the rest, and decode ends with 1.
TEST_F(CliDataTest, DecodeOfAHostileFileReachesNoTerminalAndListsABoundedNumberOfLines) {
  std::string text =
      "\r\n\r\n*********************************************\r\nОтчеты из ЭКЛЗ\r\n"
      "*********************************************\r\n"
      "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 1)\r\n"
      "\x1b]0;owned\x07\x1b[2J строка\r\n";
  for (int i = 0; i < 250; ++i) text += "строка, которой нет ни в одном отчете\r\n";
  text +=
      "Номер КПК: 1\r\nКод фрагмента 6 (Итог документа)\r\nСумма документа: 5.00\r\n"
      "--------------------------------------\r\n";
  std::ofstream(file, std::ios::binary) << platform::text::Utf8ToCp1251(text);

  const ProcessResult r = Cli({"decode", file.string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
  EXPECT_THAT(r.err, HasSubstr("zorvel-cli: строка 7 пропущена (строка между документами не "
                               "прочитана): «?]0;owned??[2J строка»\n"));
  EXPECT_THAT(r.err, HasSubstr("zorvel-cli: и еще строк пропущено или повреждено: 201\n"));
  const Json decoded = Parse(r.out);
  EXPECT_EQ(SchemaProblem(decoded), "");
  const Json& run = decoded["runs"].at(0);
  EXPECT_EQ(run["skipped"].size(), reports::data::kMaxSkippedListed);
  EXPECT_EQ(run["skipped"][0]["text"], "\x1b]0;owned\x07\x1b[2J строка");  // the data keeps it
  EXPECT_EQ(run["skippedNotListed"], 251 - reports::data::kMaxSkippedListed);
  EXPECT_EQ(run["documents"].at(0)["ending"], Json({{"whole", true}}));
  EXPECT_EQ(run["ending"]["reason"], "строка 7: строка между документами не прочитана");
}

TEST_F(CliDataTest, UsageErrorsOfTheDataOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* says;  // nullptr: CLI11's own refusal, told by the command line's usage text
  };
  const Case cases[] = {
      {{"report", "--type", "1", "--from-kpk", "3"}, "только вместе с --all-documents"},
      {{"report", "--all-documents", "--from-kpk", "5", "--to-kpk", "4"}, "--to-kpk: номер КПК по"},
      {{"report", "--all-documents", "--from-kpk", "0"},
       "--from-kpk: Необходимо ввести номер КПК в диапазоне от 1 до 99999999 (задано «0»)"},
      {{"report", "--all-documents", "--to-kpk", "0x10"}, "--to-kpk: Необходимо ввести номер КПК"},
      {{"--file", "a.txt", "report", "--all-documents", "--resume"}, "--if-exists append"},
      {{"--file", "a.txt", "--if-exists", "append", "report", "--all-documents", "--resume",
        "--from-kpk", "3"},
       "--resume: не вместе с --from-kpk"},
      {{"--file", "a.txt", "report", "--type", "1", "--json", "a.txt"},
       "не может быть файлом отчета"},
      {{"report", "--type", "1", "--encoding", "koi8-r"}, nullptr},
      {{"decode"}, nullptr},
      {{"decode", "x.txt", "--json", "--csv"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, 2);
    if (c.says) {
      EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace workflowtest
