// SPDX-License-Identifier: MIT
// zorvel-cli archive and verify as programs, on the real driver component and the emulated
// register (in process, and kkm-emulator over TCP): a whole archive, its files against the single
// requests, runs stopped (a lost link, SIGTERM, SIGKILL) and resumed, refusals, hostile archives,
// and every tamper knob of the register caught by verify at its place.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tests/archive/ArchiveContent.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace archivetest {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::ReadAll;
namespace fs = std::filesystem;

// Four shifts, the last one open: 121 to 123 closed, about 25 documents.
constexpr const char* kJournal =
    R"("journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [2, 4]},
  "clock": {"start": "2005-02-03 12:00:00"})";

std::string Scenario(const std::string& more = {}) {
  return std::string("{") + kJournal + (more.empty() ? "" : ", " + more) + "}";
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_symlink() ? "link to " + fs::read_symlink(entry.path()).string()
                           : ReadAll(entry.path());
  return files;
}

class ArchiveCliTest : public ::testing::Test {
 protected:
  ArchiveCliTest() {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
    UseScenario(Scenario());
  }
  void UseScenario(const std::string& text) { fiskolantest::WriteFile(scenario, text); }
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
            {"XDG_CONFIG_HOME", dir.Path().string()},
            {"FISKOLAN_DEVICE", "emulator:" + scenario.string()},
            {"FISKOLAN_TRACE", std::nullopt},
            {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}};
  }
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVEL_CLI);
    ProcessResult r = testsupport::RunProcess(args, Env(), 240);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  ProcessResult Archive(const fs::path& into, bool resume = false) {
    std::vector<std::string> args = {"archive", into.string()};
    if (resume) args.push_back("--resume");
    return Cli(args);
  }
  Json Manifest(const fs::path& folder) { return Json::parse(ReadAll(folder / "manifest.json")); }
  std::string SchemaProblem(const fs::path& document, const char* schema) {
    ProcessResult r = testsupport::RunProcess(
        {"/usr/bin/python3", "-c",
         "import json, sys, jsonschema\n"
         "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         document.string(), schema},
        {}, 60);
    return r.exitStatus == 0 ? std::string()
           : r.err.empty()   ? "exit " + std::to_string(r.exitStatus)
                             : r.err;
  }
  // What decode gives of a report file, without where things stand in it and without the
  // register's dump (it tells the register's mode of that moment, not what the EKLZ holds).
  Json Content(const fs::path& file) {
    ProcessResult r = Cli({"decode", file.string()});
    EXPECT_EQ(r.exitStatus, 0) << file << ": " << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return Json();
    Json runs = RunsWithoutPlaces(j);
    for (Json& run : runs) run.erase("register");
    return runs;
  }
  // The documents of a documents.txt, run after run, as one list.
  Json Documents(const fs::path& file) {
    Json all = Json::array();
    for (const Json& run : Content(file))
      for (const Json& d : run["documents"]) all.push_back(d);
    return all;
  }
  // An uncut archive of the register to compare with.
  const fs::path& Uncut() {
    if (!uncutTaken_) {
      ProcessResult r = Archive(uncut);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      uncutTaken_ = true;
    }
    return uncut;
  }
  // The archive `cut` is, part for part, what the uncut run gave: the same parts, each whole,
  // the device and the ranges byte for byte, the reports and the documents decoded the same.
  void ExpectSameAsUncut(const fs::path& cut) {
    const Json a = Manifest(Uncut()), b = Manifest(cut);
    ASSERT_EQ(a["parts"].size(), b["parts"].size());
    for (std::size_t i = 0; i < a["parts"].size(); ++i) {
      EXPECT_EQ(b["parts"][i]["id"], a["parts"][i]["id"]);
      EXPECT_EQ(b["parts"][i]["state"], "whole") << b["parts"][i].dump();
    }
    for (const char* name : {"device.txt", "ranges.txt"})
      EXPECT_EQ(ReadAll(cut / name), ReadAll(Uncut() / name)) << name;
    for (const char* name : {"activation.txt", "shifts.txt", "totals.txt"})
      EXPECT_EQ(Content(cut / name), Content(Uncut() / name)) << name;
    const Json documents = Documents(Uncut() / "documents.txt");
    EXPECT_GT(documents.size(), 10u);
    EXPECT_EQ(Documents(cut / "documents.txt"), documents);
  }

  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  fs::path scenario = dir.Path() / "register.json";
  fs::path archive = dir.Path() / "archive";
  fs::path uncut = dir.Path() / "uncut";

 private:
  bool uncutTaken_ = false;
};

// zorvel-cli started in the background, to be stopped by a signal when its manifest says so.
class Background {
 public:
  // With onTerminal, standard error is a pseudo-terminal whose output is kept in `terminal`;
  // else it goes to errFile, or nowhere.
  Background(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, bool onTerminal = false,
             const std::string& errFile = "/dev/null") {
    std::vector<std::string> envText = testsupport::ChildEnvironment(env), argText = {ZORVEL_CLI};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    for (auto& s : argText) argv.push_back(s.data());
    envp.push_back(nullptr), argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int slave = -1;
    if (onTerminal && ::openpty(&master_, &slave, nullptr, nullptr, nullptr) == 0) {
      ::fcntl(master_, F_SETFL, O_NONBLOCK);
      posix_spawn_file_actions_adddup2(&actions, slave, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (slave >= 0) ::close(slave);
  }
  std::string terminal;
  void ReadTerminal() {
    char buffer[4096];
    for (ssize_t got; master_ >= 0 && (got = ::read(master_, buffer, sizeof buffer)) > 0;)
      terminal.append(buffer, static_cast<std::size_t>(got));
  }
  ~Background() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Polls until `ready` holds (true), the program ended, or the bound passed (false).
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      ReadTerminal();
      if (ready()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        ReadTerminal();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Sends the signal and waits for the end; the exit code, or 128 + the signal that killed it.
  int Stop(int signal) {
    if (!status_) {
      ::kill(pid_, signal);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
};

// The field of the part `id` in the manifest now: its text, "set" for a number, "" when it has
// none or the manifest cannot be read.
std::string PartState(const fs::path& archive, const std::string& id, const char* field = "state") {
  std::ifstream in(archive / "manifest.json");
  const Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded()) return {};
  for (const Json& p : j["parts"])
    if (p["id"] == id && p.contains(field))
      return p[field].is_string() ? p[field].get<std::string>() : "set";
  return {};
}

TEST_F(ArchiveCliTest, AWholeArchiveHoldsWhatTheSingleRequestsWriteAndPassesEveryCheck) {
  ProcessResult r = Archive(archive);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Архив снят полностью: " + archive.string()));
  EXPECT_THAT(r.err, Not(HasSubstr("Архив: ")));  // no progress on a pipe
  EXPECT_EQ(r.out, "");

  std::vector<std::string> names;
  for (const auto& [name, bytes] : Contents(archive)) names.push_back(name);
  EXPECT_THAT(names,
              ::testing::ElementsAre("activation.json", "activation.txt", "device.json",
                                     "device.txt", "documents.json", "documents.txt", "index.html",
                                     "manifest.json", "ranges.json", "ranges.txt", "shifts.json",
                                     "shifts.txt", "totals.json", "totals.txt"));
  EXPECT_EQ(SchemaProblem(archive / "manifest.json", ZORVEL_MANIFEST_SCHEMA), "");
  for (const char* json : {"activation.json", "shifts.json", "totals.json", "documents.json"})
    EXPECT_EQ(SchemaProblem(archive / json, ZORVEL_REPORT_SCHEMA), "") << json;

  const Json m = Manifest(archive);
  EXPECT_EQ(m["identity"],
            Json::parse(R"({"factoryNumber": "000012345678", "eklzNumber": "0123456789",
                                            "inn": "007712345678", "rnm": "000056781234"})"));
  EXPECT_EQ(m["ranges"]["shifts"], Json::parse(R"({"from": 121, "to": 123})"));
  EXPECT_EQ(m["ranges"]["dates"]["from"], "15.6.4");
  EXPECT_EQ(m["ranges"]["kpk"]["from"], 1);
  // Every file as the manifest has it, and every part whole, in the order of the plan.
  for (const Json& f : m["files"]) {
    const std::string bytes = ReadAll(archive / f["name"].get<std::string>());
    EXPECT_EQ(f["bytes"], bytes.size()) << f["name"];
  }
  std::vector<std::string> parts;
  for (const Json& p : m["parts"]) {
    parts.push_back(p["id"]);
    EXPECT_EQ(p["state"], "whole") << p["id"];
  }
  EXPECT_THAT(parts, ::testing::ElementsAre("device", "ranges", "activation", "shift-121-totals",
                                            "shift-121-tape", "shift-122-totals", "shift-122-tape",
                                            "shift-123-totals", "shift-123-tape",
                                            "totals-by-shifts", "totals-by-dates", "documents"));
  EXPECT_EQ(m["parts"].back()["counts"]["wholeDocuments"], m["ranges"]["kpk"]["to"]);

  // The single requests, each a run of its own on a register that starts as this one did.
  const fs::path single = dir.Path() / "single";
  fs::create_directory(single);
  std::string device;
  for (const char* request : {"kkm-state", "eklz-state", "registers", "blocks"})
    device += Cli({request}).out;
  EXPECT_EQ(ReadAll(archive / "device.txt"), device);
  EXPECT_EQ(ReadAll(archive / "ranges.txt"), Cli({"ranges"}).out);
  ASSERT_EQ(Cli({"--file", (single / "activation.txt").string(), "report", "--type", "activation",
                 "--no-print"})
                .exitStatus,
            0);
  EXPECT_EQ(ReadAll(archive / "activation.txt"), ReadAll(single / "activation.txt"));
  for (int shift : {121, 122, 123})
    for (const char* type : {"shift", "tape"})
      ASSERT_EQ(Cli({"--file", (single / "shifts.txt").string(), "--if-exists", "append", "report",
                     "--type", type, "--shift-from", std::to_string(shift), "--no-print"})
                    .exitStatus,
                0);
  EXPECT_EQ(Content(archive / "shifts.txt"), Content(single / "shifts.txt"));
  ASSERT_EQ(Cli({"--yes", "--file", (single / "documents.txt").string(), "report",
                 "--all-documents", "--no-print"})
                .exitStatus,
            0);
  EXPECT_EQ(Content(archive / "documents.txt"), Content(single / "documents.txt"));

  ProcessResult v = Cli({"verify", archive.string()});
  EXPECT_EQ(v.exitStatus, 0) << v.out << v.err;
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 7) << v.out;
  EXPECT_THAT(v.out, Not(HasSubstr("✗")));
  EXPECT_THAT(v.out, HasSubstr("✓ 3. Номера КПК идут без пропусков и повторов: документов "));
  EXPECT_THAT(v.out, HasSubstr("✓ 6. Смены: итоги документов равны итогам закрытия, лента — ровно "
                               "ее документы: смен 3"));
  ProcessResult vj = Cli({"verify", archive.string(), "--json"});
  EXPECT_EQ(vj.exitStatus, 0);
  const Json checks = Json::parse(vj.out);
  EXPECT_EQ(checks["holds"], true);
  EXPECT_EQ(checks["checks"].size(), 7u);
}

TEST_F(ArchiveCliTest, VerifyCatchesEveryTamperKnobAtItsPlace) {
  struct Case {
    const char* tamper;
    int check;          // the check that must fail
    const char* place;  // what its line must name
    const char* what;
  };
  // The document with KPK 6 is a sale of shift 122 in this journal.
  const Case cases[] = {
      {R"("missing_kpk": 6)", 3, "КПК 7", "пропущен КПК 6"},
      {R"("missing_kpk": 6)", 6, "смена 122", "по документам"},
      {R"("repeated_kpk": 6)", 3, "documents.txt, строка", "КПК 5 повторяется"},
      {R"("total_off": {"kpk": 6, "by": 150})", 5, "КПК 6", "(разница 1.50)"},
      {R"("total_off": {"kpk": 6, "by": 150})", 6, "смена 122", "(разница 1.50)"},
      {R"("shift_total_off": {"shift": 122, "by": -70})", 6, "смена 122", "в итогах смены"},
      {R"("shift_total_off": {"shift": 122, "by": -70})", 7, "смена 122", "(разница 0.70)"},
      {R"("date_back_kpk": 6)", 4, "КПК 6", "раньше, чем"},
      {R"("other_factory_number": {"kpk": 6})", 2, "documents.txt, строка",
       "заводской номер 12345679"},
      {R"("other_factory_number": {"shift": 122})", 2, "shifts.txt, строка",
       "заводской номер 12345679"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tamper);
    UseScenario(std::string(R"({"journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [2, 4],
                                            "tamper": {)") +
                c.tamper + R"(}}, "clock": {"start": "2005-02-03 12:00:00"}})");
    fs::remove_all(archive);
    Archive(archive);
    ProcessResult v = Cli({"verify", archive.string()});
    EXPECT_EQ(v.exitStatus, 1) << v.out << v.err;
    // The check's own line and the disagreements listed under it.
    std::string mine, line;
    bool in = false;
    for (std::istringstream lines(v.out); std::getline(lines, line);) {
      if (!line.starts_with("    ")) in = line.starts_with("✗ " + std::to_string(c.check) + ".");
      if (in) mine += line + "\n";
    }
    ASSERT_FALSE(mine.empty()) << v.out;
    EXPECT_THAT(mine, HasSubstr(c.place)) << v.out;
    EXPECT_THAT(mine, HasSubstr(c.what)) << v.out;
  }
}

TEST_F(ArchiveCliTest, ACleanJournalOfAnotherShapePassesEveryCheck) {
  UseScenario(
      R"({"journal": {"seed": 11, "shifts": 6, "receipts_per_shift": [0, 6], "first_kpk": 500,
                  "last_shift_open": false}, "clock": {"start": "2005-02-03 12:00:00"}})");
  ASSERT_EQ(Archive(archive).exitStatus, 0);
  ProcessResult v = Cli({"verify", archive.string()});
  EXPECT_EQ(v.exitStatus, 0) << v.out;
  EXPECT_THAT(v.out, HasSubstr("КПК с 500 по "));
}

TEST_F(ArchiveCliTest, ALostLinkAnywhereLeavesTheArchiveTrueAndResumeCompletesIt) {
  // Exchanges counted from the switch-on: inside the device part, the range query, the
  // activation, the shifts, the totals and the documents.
  for (int at : {3, 40, 75, 110, 160, 260, 420, 600}) {
    SCOPED_TRACE("lost at exchange " + std::to_string(at));
    fs::remove_all(archive);
    UseScenario(Scenario(R"("faults": {"link": [{"kind": "lost", "at": )" + std::to_string(at) +
                         R"(, "count": 0}]})"));
    ProcessResult cut = Archive(archive);
    EXPECT_EQ(cut.exitStatus, 1) << cut.err;
    if (fs::exists(archive / "manifest.json")) {
      // What the manifest vouches for is there and whole; the part that broke is named.
      ProcessResult v = Cli({"verify", archive.string()});
      EXPECT_EQ(v.exitStatus, 1) << v.out;
      EXPECT_THAT(v.out, HasSubstr("✗ 1."));
      EXPECT_THAT(v.out, Not(HasSubstr("SHA-256 не совпадает")));
    }
    UseScenario(Scenario());
    ProcessResult resumed = Archive(archive, true);
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    ExpectSameAsUncut(archive);
    EXPECT_EQ(Cli({"verify", archive.string()}).exitStatus, 0);
  }
}

// A receipt left open and the question answered No before the first report: the run ends as a
// question answered No ends, not on a report file that no part came to open.
TEST_F(ArchiveCliTest, AQuestionAnsweredNoEndsAsNotTakenAndResumeCompletesIt) {
  UseScenario(Scenario(R"("device": {"receipt": {"state": 1, "number": 17, "sum": 45670}})"));
  ProcessResult no = Cli({"--no", "archive", archive.string()});
  EXPECT_EQ(no.exitStatus, 3) << no.err;
  EXPECT_THAT(no.err, Not(HasSubstr("Невозможно")));
  EXPECT_EQ(PartState(archive, "activation"), "pending");
  // The device information stays as it was taken, with the receipt open; the reports follow.
  UseScenario(Scenario());
  ProcessResult resumed = Archive(archive, true);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_EQ(PartState(archive, "activation"), "whole");
  EXPECT_EQ(Documents(archive / "documents.txt"), Documents(Uncut() / "documents.txt"));
}

TEST_F(ArchiveCliTest, SignalsAtPartBoundariesAndInsidePartsThenResume) {
  // Slow enough (a serial line of 57600 baud) for the manifest to be watched part by part.
  const std::string slow = Scenario(R"("faults": {"baud": 57600})");
  // At a boundary: once the manifest says a part is whole. Inside a part: once its file holds
  // more than the manifest vouches for (a part is being written into it); inside the documents,
  // once the manifest vouches for a whole one.
  struct Case {
    const char* part;  // a part whole, a file being written, or "documents"
    bool inside;
    int signal;
  };
  const Case cases[] = {{"activation", false, SIGTERM},    {"shifts.txt", true, SIGTERM},
                        {"shift-122-tape", false, SIGINT}, {"totals.txt", true, SIGKILL},
                        {"documents", true, SIGTERM},      {"documents", true, SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + (c.inside ? " inside " : " whole ") + strsignal(c.signal));
    fs::remove_all(archive);
    UseScenario(slow);
    const fs::path err = dir.Path() / "stopped.err";
    Background run({"archive", archive.string()}, Env(), false, err.string());
    const std::string part = c.part;
    const bool reached = run.WaitUntil(
        [&] {
          if (part == "documents") return PartState(archive, part, "lastWholeKpk") == "set";
          if (!c.inside) return PartState(archive, part) == "whole";
          std::ifstream in(archive / "manifest.json");
          const Json m = Json::parse(in, nullptr, false);
          if (m.is_discarded()) return false;
          uint64_t vouched = 0;
          for (const Json& f : m["files"])
            if (f["name"] == part) vouched = f["bytes"].get<uint64_t>();
          std::error_code ec;
          const uint64_t size = fs::file_size(archive / part, ec);
          return !ec && size > vouched;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(reached);
    const int status = run.Stop(c.signal);
    EXPECT_EQ(status, 128 + c.signal);
    if (c.signal != SIGKILL) {
      // Told as a stop, with the part it came in or before; nothing else is blamed.
      const std::string told = ReadAll(err);
      EXPECT_THAT(told, HasSubstr("снятие архива остановлено"));
      EXPECT_THAT(told, HasSubstr(std::string("остановлено сигналом ") +
                                  (c.signal == SIGINT ? "SIGINT" : "SIGTERM")));
      EXPECT_THAT(told, Not(HasSubstr("Невозможно")));
    }
    UseScenario(Scenario());
    ProcessResult resumed = Archive(archive, true);
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    if (std::string(c.part) == "documents") {
      EXPECT_THAT(resumed.err, HasSubstr("часть documents продолжается с КПК"));
    }
    ExpectSameAsUncut(archive);
  }
}

TEST_F(ArchiveCliTest, ProgressShowsOnATerminal) {
  UseScenario(Scenario(R"("faults": {"baud": 57600})"));
  Background run({"archive", archive.string()}, Env(), true);
  EXPECT_FALSE(run.WaitUntil([] { return false; }, std::chrono::seconds(120)));
  // The line is redrawn in place: the stage, done out of total, then the rate and time left.
  EXPECT_THAT(run.terminal, HasSubstr("\r\033[KАрхив: 4 из 6, смены: "));
  EXPECT_THAT(run.terminal, HasSubstr("\r\033[KАрхив: 6 из 6, документы: "));
  EXPECT_THAT(run.terminal, HasSubstr(" в с, осталось ~"));
  EXPECT_THAT(run.terminal, HasSubstr("Архив снят полностью"));
  EXPECT_EQ(run.Stop(0), 0);
}

TEST_F(ArchiveCliTest, AnArchiveOfAnotherRegisterIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(Archive(archive).exitStatus, 0);
  const auto before = Contents(archive);
  UseScenario(Scenario(R"("device": {"factory_number": "000087654321"})"));
  ProcessResult r = Archive(archive, true);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("архив другой ККМ: заводской номер 000012345678"));
  EXPECT_THAT(r.err, HasSubstr("подключена ККМ с заводским номером 000087654321"));
  EXPECT_THAT(r.err, HasSubstr("в папке ничего не изменено"));
  EXPECT_EQ(Contents(archive), before);
}

TEST_F(ArchiveCliTest, AFolderTakenAlreadyOrNotEmptyIsRefused) {
  ASSERT_EQ(Archive(archive).exitStatus, 0);
  const auto before = Contents(archive);
  ProcessResult again = Archive(archive);
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_THAT(again.err, HasSubstr("уже есть архив; чтобы продолжить его, задайте --resume"));
  EXPECT_EQ(Contents(archive), before);
  // A whole archive resumed takes nothing again.
  ProcessResult resumed = Archive(archive, true);
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  auto after = Contents(archive);
  after.erase("manifest.json");
  auto kept = before;
  kept.erase("manifest.json");
  EXPECT_EQ(after, kept);

  const fs::path other = dir.Path() / "other";
  fs::create_directory(other);
  std::ofstream(other / "notes.txt") << "мое";
  ProcessResult r = Archive(other);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("не пуста, а архива (manifest.json) в ней нет"));
  EXPECT_EQ(Contents(other).size(), 1u);
}

TEST_F(ArchiveCliTest, HostileArchivesGetAClearMessageNeverACrash) {
  ASSERT_EQ(Archive(archive).exitStatus, 0);
  const auto pristine = Contents(archive);
  const fs::path outside = dir.Path() / "outside.txt";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* says;  // in the refusal of --resume and in verify's first check
  };
  auto rewrite = [&](const char* name, const std::string& bytes) {
    std::ofstream(archive / name, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto editManifest = [&](const std::function<void(Json&)>& edit) {
    Json m = Manifest(archive);
    edit(m);
    rewrite("manifest.json", m.dump());
  };
  const Case cases[] = {
      {"a byte appended", [&] { rewrite("shifts.txt", pristine.at("shifts.txt") + "x"); },
       "shifts.txt: файл длиннее"},
      {"a file cut short",
       [&] { rewrite("documents.txt", pristine.at("documents.txt").substr(0, 1000)); },
       "documents.txt: файл короче"},
      {"a byte changed",
       [&] {
         std::string t = pristine.at("totals.txt");
         t[t.size() / 2] ^= 1;
         rewrite("totals.txt", t);
       },
       "totals.txt: SHA-256 не совпадает"},
      {"random bytes in place of a file",
       [&] {
         std::mt19937 random(7);
         std::string t(pristine.at("activation.txt").size(), '\0');
         for (char& ch : t) ch = static_cast<char>(random());
         rewrite("activation.txt", t);
       },
       "activation.txt: SHA-256 не совпадает"},
      {"a link out of the folder",
       [&] {
         std::ofstream(outside, std::ios::binary) << pristine.at("device.txt");
         fs::remove(archive / "device.txt");
         fs::create_symlink(outside, archive / "device.txt");
       },
       "device.txt: это символьная ссылка"},
      {"a file gone", [&] { fs::remove(archive / "ranges.json"); }, "ranges.json: файла нет"},
      {"manifest: a file's size edited",
       [&] { editManifest([](Json& m) { m["files"][1]["bytes"] = 3; }); },
       "device.json: файл длиннее"},
      {"manifest: a part beyond its file",
       [&] { editManifest([](Json& m) { m["files"][0]["bytes"] = 3; }); },
       "parts[0].end: часть выходит за записанный размер файла device.txt"},
      {"manifest: a name out of the folder",
       [&] { editManifest([](Json& m) { m["files"][0]["name"] = "../outside.txt"; }); },
       "не файл архива"},
      {"manifest: not JSON",
       [&] { rewrite("manifest.json", pristine.at("manifest.json").substr(0, 300)); },
       "manifest.json: это не JSON"},
      {"manifest: a link",
       [&] {
         std::ofstream(outside) << pristine.at("manifest.json");
         fs::remove(archive / "manifest.json");
         fs::create_symlink(outside, archive / "manifest.json");
       },
       "символьная ссылка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive);
    fs::create_directory(archive);
    for (const auto& [name, bytes] : pristine)
      std::ofstream(archive / name, std::ios::binary) << bytes;
    c.spoil();
    const auto spoilt = Contents(archive);
    ProcessResult r = Archive(archive, true);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_THAT(r.err, HasSubstr("в папке ничего не изменено"));
    EXPECT_EQ(Contents(archive), spoilt);
    ProcessResult v = Cli({"verify", archive.string()});
    EXPECT_TRUE(v.exitStatus == 1 || v.exitStatus == 4) << v.exitStatus << v.err;
    EXPECT_THAT(v.out + v.err, HasSubstr(c.says));
  }
}

TEST_F(ArchiveCliTest, VerifyOfNoArchiveAndTheKindsTableFromAFile) {
  ProcessResult none = Cli({"verify", dir.Path().string()});
  EXPECT_EQ(none.exitStatus, 4);
  EXPECT_THAT(none.err, HasSubstr("в папке нет manifest.json"));
  ProcessResult usage = Cli({"verify"});
  EXPECT_EQ(usage.exitStatus, 2);

  ASSERT_EQ(Archive(archive).exitStatus, 0);
  // Another maker's register whose sales are code 11 too, but whose returns are code 13 purchases.
  const std::string kinds = fiskolantest::WriteFile(
      dir.Path() / "kinds.json",
      R"({"format": "zorvel-kinds", "kinds": {"11": "sale", "13": "purchase", "40": "x-report",
          "41": "shift-closing", "50": "activation"}})");
  ProcessResult v = Cli({"verify", archive.string(), "--kinds", kinds});
  EXPECT_EQ(v.exitStatus, 1) << v.out;
  EXPECT_THAT(v.out, HasSubstr("✗ 6."));
  EXPECT_THAT(v.out, HasSubstr("покупки: по документам"));
  fiskolantest::WriteFile(dir.Path() / "bad.json",
                          R"({"format": "zorvel-kinds", "kinds": {"11": "gift"}})");
  ProcessResult bad =
      Cli({"verify", archive.string(), "--kinds", (dir.Path() / "bad.json").string()});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_THAT(bad.err, HasSubstr("kinds.11"));
}

// Over TCP to kkm-emulator, a register that keeps its state between runs as a real one does:
// a run cut inside the documents and resumed gives the uncut run's files byte for byte.
TEST_F(ArchiveCliTest, OverTcpACutAndResumedArchiveIsByteForByteTheUncutOne) {
  const std::string slow =
      fiskolantest::WriteFile(dir.Path() / "tcp.json", Scenario(R"("faults": {"baud": 38400})"));
  fiskolantest::EmulatorProcess first({"--tcp", "0", "--scenario", slow});
  fiskolantest::EmulatorProcess second({"--tcp", "0", "--scenario", slow});
  ASSERT_FALSE(first.ReadyLine().empty());
  ASSERT_FALSE(second.ReadyLine().empty());
  auto env = Env();
  env["FISKOLAN_DEVICE"] = first.ReadyLine();
  const fs::path whole = dir.Path() / "whole";
  ProcessResult r = testsupport::RunProcess({ZORVEL_CLI, "archive", whole.string()}, env, 240);
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  env["FISKOLAN_DEVICE"] = second.ReadyLine();
  {
    Background run({"archive", archive.string()}, env);
    ASSERT_TRUE(
        run.WaitUntil([&] { return PartState(archive, "documents", "lastWholeKpk") == "set"; },
                      std::chrono::seconds(120)));
    EXPECT_EQ(run.Stop(SIGTERM), 128 + SIGTERM);
  }
  ProcessResult resumed =
      testsupport::RunProcess({ZORVEL_CLI, "archive", "--resume", archive.string()}, env, 240);
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  for (const char* name :
       {"device.txt", "ranges.txt", "activation.txt", "shifts.txt", "totals.txt"})
    EXPECT_EQ(ReadAll(archive / name), ReadAll(whole / name)) << name;
  EXPECT_EQ(Documents(archive / "documents.txt"), Documents(whole / "documents.txt"));
  EXPECT_EQ(Cli({"verify", archive.string()}).exitStatus, 0);
}

}  // namespace
}  // namespace archivetest
