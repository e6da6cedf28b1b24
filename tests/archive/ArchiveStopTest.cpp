// SPDX-License-Identifier: MIT
// The archive cut at chosen points of its run, in process on the real driver component and the
// emulated register: at every boundary between two parts and inside every part, by a stop asked
// for (what SIGTERM and SIGINT ask), by a kill (the folder as it stands at that moment) and by
// the link lost for good. The points are found in an uncut run of the same register, so each
// lands where it is aimed, every time: a signal sent from outside once the manifest says a part
// is whole nearly always lands inside the next part, as between the last look for a stop of one
// part and the first of the next there is no exchange with the register to wait on. After each,
// the run that stopped says so, its manifest is true, and a resumption gives, part for part,
// what the uncut run gave.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "archive/Archive.h"
#include "archive/Manifest.h"
#include "archive/Verify.h"
#include "cli/Data.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportDecode.h"
#include "reports/ReportFile.h"
#include "tests/archive/ArchiveContent.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempRegistry.h"

namespace archivestoptest {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using testsupport::ReadAll;

// Three shifts, the last one open: 121 and 122 closed, eight documents. Small, so that a run
// costs a few milliseconds and every point of it can be tried.
constexpr const char* kJournal =
    R"("journal": {"seed": 3, "shifts": 3, "receipts_per_shift": [1, 2]},
  "clock": {"start": "2005-02-03 12:00:00"})";

int Exchanges(const fs::path& trace) {
  std::ifstream in(trace);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(" > ") != std::string::npos;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a run of the archive ended with and told.
struct Taken {
  archive::ArchiveEnd end = archive::ArchiveEnd::Failed;
  std::vector<std::string> said;
};

// A point of the run: the stop looked for this many times before it, the exchanges before it.
struct Point {
  std::string where;
  int looks = 0;
  int exchanges = 0;
};

class StoppedArchive : public ::testing::Test {
 protected:
  // One run of the archive into `into`, as zorvel-cli runs it, with a register of its own.
  // `stop` is asked at every look for a stop; `onPart` hears each part as its turn comes.
  Taken Take(const fs::path& into, bool resume, const std::string& faults = {},
             const std::function<bool()>& stop = {},
             const std::function<void(const std::string& part)>& onPart = {}) {
    const fs::path scenario = work.Path() / "register.json";
    fiskolantest::WriteFile(scenario, std::string("{") + kJournal +
                                          (faults.empty() ? "" : ", \"faults\": " + faults) + "}");
    fs::remove(trace);
    // The program-wide values of the report file and the readings, as a new process has them.
    reports::ReportFile() = reports::ReportFileValues{};
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingLeftOpen() = false;
    fiskolantest::DriverUnderTest driver("emulator:" + scenario.string(), trace.string());
    Taken taken;
    archive::ArchiveRun run;
    run.dir = into.string();
    run.resume = resume;
    run.password = app::DefaultAccessPassword().value;
    run.programVersion = "test";
    run.stateJson = [](const std::string& request, const std::string& journal) {
      return cli::StateJson(request, journal);
    };
    run.stopRequested = stop;
    // A part's turn is told once, as the run comes to it; the documents are told again for
    // every document taken.
    int lastStage = 0;
    run.onProgress = [&](const archive::Progress& p) {
      if (!onPart || (p.stageNumber == lastStage && p.stageNumber != 4 && p.stageNumber != 5))
        return;
      lastStage = p.stageNumber;
      onPart(p.stage + " " + std::to_string(p.done));
    };
    run.say = [&](const std::string& line) { taken.said.push_back(line); };
    taken.end = archive::TakeArchive(*driver, run);
    driver->Release();
    return taken;
  }

  // The uncut run, and the points of it: where each part begins, and the middle of each part.
  void TakeUncut() {
    int looks = 0;
    std::vector<Point> starts;
    const Taken t = Take(
        uncut, false, {},
        [&] {
          ++looks;
          return false;
        },
        [&](const std::string& part) {
          starts.push_back({part, looks, Exchanges(trace)});
        });
    ASSERT_EQ(t.end, archive::ArchiveEnd::Whole) << Joined(t.said);
    const Point end{"end", looks, Exchanges(trace)};
    // device, ranges, activation, two shifts of two parts each, two totals, the documents.
    ASSERT_EQ(starts.size(), 10u);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const Point& from = starts[i];
      const Point& to = i + 1 < starts.size() ? starts[i + 1] : end;
      boundaries.push_back(from);
      inside.push_back({from.where + " inside", (from.looks + to.looks) / 2,
                        (from.exchanges + to.exchanges) / 2});
    }
  }

  Json Decoded(const fs::path& file) {
    std::ostringstream out;
    reports::data::JsonWriter writer(out);
    std::string problem;
    EXPECT_TRUE(reports::data::DecodeReportFile(file.string(), 0, writer, problem))
        << file << ": " << problem;
    writer.End();
    return Json::parse(out.str(), nullptr, false);
  }
  // The runs of a report file without where things stand in it, and of the register's dump
  // only whether it is there: a new file begins with it, and it tells the register's mode of
  // that moment, not what the EKLZ holds.
  Json Content(const fs::path& file) {
    const Json decoded = Decoded(file);
    EXPECT_TRUE(decoded["runs"].is_array()) << file;
    Json runs = archivetest::RunsWithoutPlaces(decoded);
    for (Json& run : runs) run["register"] = !run["register"].is_null();
    return runs;
  }
  // The documents of a documents.txt, run after run, as one list.
  Json Documents(const fs::path& file) {
    Json all = Json::array();
    for (const Json& run : Content(file))
      for (const Json& d : run["documents"]) all.push_back(d);
    return all;
  }

  // The folder's files agree with what its manifest vouches for.
  void ExpectManifestTrue(const fs::path& folder) {
    archive::Manifest m;
    std::string problem;
    ASSERT_EQ(archive::ReadManifest(folder.string(), m, problem), archive::ManifestRead::Read)
        << problem;
    std::string growing;
    for (const archive::Part& p : m.parts)
      if (growing.empty() && p.state != archive::PartState::Whole) growing = p.file;
    EXPECT_EQ(archive::CheckFiles(folder.string(), m, growing, nullptr), "");
  }

  // Resumed, the folder holds part for part what the uncut run gave, and passes every check.
  void ExpectResumedAsUncut(const fs::path& folder) {
    const Taken resumed = Take(folder, true);
    ASSERT_EQ(resumed.end, archive::ArchiveEnd::Whole) << Joined(resumed.said);
    const Json a = Json::parse(ReadAll(uncut / "manifest.json"));
    const Json b = Json::parse(ReadAll(folder / "manifest.json"));
    ASSERT_EQ(a["parts"].size(), b["parts"].size());
    for (std::size_t i = 0; i < a["parts"].size(); ++i) {
      EXPECT_EQ(b["parts"][i]["id"], a["parts"][i]["id"]);
      EXPECT_EQ(b["parts"][i]["state"], "whole") << b["parts"][i].dump();
      EXPECT_EQ(b["parts"][i]["counts"].value("fragments", -1),
                a["parts"][i]["counts"].value("fragments", -1))
          << a["parts"][i]["id"];
    }
    for (const char* name : {"device.txt", "ranges.txt"})
      EXPECT_EQ(ReadAll(folder / name), ReadAll(uncut / name)) << name;
    for (const char* name : {"activation.txt", "shifts.txt", "totals.txt"})
      EXPECT_EQ(Content(folder / name), Content(uncut / name)) << name;
    // A resumption goes on after the last whole document, in a run of its own.
    EXPECT_EQ(Documents(folder / "documents.txt"), Documents(uncut / "documents.txt"));
    EXPECT_EQ(Content(folder / "documents.txt")[0]["register"],
              Content(uncut / "documents.txt")[0]["register"]);
    EXPECT_TRUE(archive::VerifyArchive({folder.string(), {}}).AllHold());
  }

  static std::string LostAt(int exchange) {
    return R"({"link": [{"kind": "lost", "at": )" + std::to_string(exchange) + R"(, "count": 0}]})";
  }

  // A run stopped from its look `look` on, and what a kill at that look would have left (the
  // folder as it stands then, copied): each tells the truth, and each resumed is the uncut run.
  void StopAndKillAt(const std::string& where, int look) {
    SCOPED_TRACE(where + ", look " + std::to_string(look));
    const std::string name = std::to_string(look);
    const fs::path stopped = work.Path() / ("stopped-" + name);
    const fs::path killed = work.Path() / ("killed-" + name);
    int looks = 0;
    const Taken t = Take(stopped, false, {}, [&] {
      if (++looks == look) fs::copy(stopped, killed, fs::copy_options::recursive);
      return looks >= look;
    });
    EXPECT_EQ(t.end, archive::ArchiveEnd::Stopped) << Joined(t.said);
    EXPECT_THAT(Joined(t.said), Not(HasSubstr("Невозможно")));
    if (!fs::exists(stopped / "manifest.json")) {
      // Stopped before the register said who it is: nothing is in the folder to resume.
      EXPECT_TRUE(!fs::exists(stopped) || fs::is_empty(stopped));
      return;
    }
    EXPECT_THAT(Joined(t.said), HasSubstr("снятие архива остановлено"));
    ExpectManifestTrue(stopped);
    ExpectResumedAsUncut(stopped);
    if (fs::exists(killed / "manifest.json")) {
      SCOPED_TRACE("killed");
      ExpectResumedAsUncut(killed);
    }
  }

  testsupport::TempDir work;
  const fs::path trace = work.Path() / "trace.txt";
  const fs::path uncut = work.Path() / "uncut";
  std::vector<Point> boundaries, inside;
};

TEST_F(StoppedArchive, AStopOrAKillAtEveryBoundaryBetweenPartsThenResume) {
  ASSERT_NO_FATAL_FAILURE(TakeUncut());
  // Both looks at a boundary: the last one before the part's turn comes, and the first one
  // after it.
  std::set<int> tried;
  for (const Point& point : boundaries)
    for (int look : {point.looks, point.looks + 1})
      if (look > 0 && tried.insert(look).second) StopAndKillAt(point.where, look);
}

TEST_F(StoppedArchive, AStopOrAKillInsideEveryPartThenResume) {
  ASSERT_NO_FATAL_FAILURE(TakeUncut());
  std::set<int> tried;
  for (const Point& point : inside)
    if (tried.insert(point.looks).second) StopAndKillAt(point.where, point.looks);
}

TEST_F(StoppedArchive, TheLinkLostAtEveryBoundaryAndInsideEveryPartThenResume) {
  ASSERT_NO_FATAL_FAILURE(TakeUncut());
  std::vector<Point> points = boundaries;
  points.insert(points.end(), inside.begin(), inside.end());
  // A resumption takes the device and the ranges again, then comes to its first part not whole
  // at the exchange the activation begins at in an uncut run.
  const int resumedPartStarts = boundaries[2].exchanges + 1;
  std::set<int> tried;
  int n = 0;
  for (const Point& point : points) {
    // The first exchange of the part, or of the point inside it.
    const int at = point.exchanges + 1;
    if (!tried.insert(at).second) continue;
    SCOPED_TRACE(point.where + ", exchange " + std::to_string(at));
    const fs::path cut = work.Path() / ("lost-" + std::to_string(++n));
    const Taken t = Take(cut, false, LostAt(at));
    EXPECT_THAT(t.end, AnyOf(archive::ArchiveEnd::Failed, archive::ArchiveEnd::Short));
    // The lost link is what is told, not a file that the part never came to write.
    EXPECT_THAT(Joined(t.said), HasSubstr("Нет связи"));
    EXPECT_THAT(Joined(t.said), Not(HasSubstr("Невозможно")));
    if (!fs::exists(cut / "manifest.json")) continue;
    ExpectManifestTrue(cut);
    // Cut again where the resumption begins its first part, and then resumed whole.
    const Taken again = Take(cut, true, LostAt(resumedPartStarts));
    EXPECT_THAT(again.end, AnyOf(archive::ArchiveEnd::Failed, archive::ArchiveEnd::Short))
        << Joined(again.said);
    EXPECT_THAT(Joined(again.said), Not(HasSubstr("Невозможно")));
    ExpectManifestTrue(cut);
    ExpectResumedAsUncut(cut);
  }
}

}  // namespace
}  // namespace archivestoptest
