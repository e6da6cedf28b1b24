// SPDX-License-Identifier: MIT
#include "cli/Archive.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "archive/Archive.h"
#include "archive/Verify.h"
#include "cli/ArchiveMany.h"
#include "cli/Data.h"
#include "cli/ExitStatus.h"
#include "cli/RunRequest.h"
#include "cli/Supervisor.h"
#include "cli/Terminal.h"
#include "driver/FiscalDriver.h"
#include "platform/automation/Runtime.h"
#include "reports/Readers.h"

namespace cli {

namespace {

// The progress line on a terminal: the stage, done of total, the rate and the time left at it,
// redrawn in place at most four times a second.
class ArchiveProgress {
 public:
  explicit ArchiveProgress(std::ostream& err) : err_(err) {}
  ~ArchiveProgress() { Erase(); }
  void Show(const archive::Progress& p) {
    const auto now = std::chrono::steady_clock::now();
    if (p.stageNumber != stage_) {
      stage_ = p.stageNumber;
      stageStart_ = now;
      startDone_ = p.done;
    }
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
    lastDrawn_ = now;
    std::string line = "Архив: " + std::to_string(p.stageNumber) + " из " +
                       std::to_string(p.stages) + ", " + p.stage;
    if (p.total > 1) {
      line += ": " + std::to_string(p.done) + " из " + std::to_string(p.total);
      const double elapsed = std::chrono::duration<double>(now - stageStart_).count();
      const int64_t gone = p.done - startDone_;
      if (elapsed > 0.5 && gone > 0) {
        const double rate = static_cast<double>(gone) / elapsed;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", rate);
        line += ", " + std::string(text) + " в с, осталось ~" +
                DurationText(
                    std::chrono::duration<double>(static_cast<double>(p.total - p.done) / rate));
      }
    }
    err_ << "\r\033[K" << line << std::flush;
    drawn_ = true;
  }
  void Erase() {
    if (drawn_) err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  int stage_ = 0;
  int64_t startDone_ = 0;
  std::chrono::steady_clock::time_point stageStart_{}, lastDrawn_{};
  bool drawn_ = false;
};

int ArchiveStatus(archive::ArchiveEnd end) {
  switch (end) {
    case archive::ArchiveEnd::Whole:
      return kExitOk;
    case archive::ArchiveEnd::NotTaken:
      return kExitNotTaken;
    case archive::ArchiveEnd::Short:
    case archive::ArchiveEnd::Stopped:
    case archive::ArchiveEnd::Failed:
    case archive::ArchiveEnd::Refused:
      break;
  }
  return kExitFailed;
}

int RunArchive(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.archive.devicesFile.empty()) return RunManyArchives(o, out, err);
  if (o.archive.jobs > 0 || o.archive.hangSeconds > 0) {
    err << "--jobs, --hang-seconds: только с --devices\n";
    return kExitUsage;
  }
  // Told to the parent; a child whose parent is gone ends as a stopped run does.
  std::optional<ProgressPipe> pipe;
  if (o.archive.progressFd >= 0) {
    if (::fcntl(o.archive.progressFd, F_GETFD) < 0) {
      err << "--progress-fd: дескриптор " << o.archive.progressFd << " не открыт\n";
      return kExitUsage;
    }
    pipe.emplace(o.archive.progressFd);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  std::string problem;
  DriverStart start;
  if (const std::optional<int> status = start.Start(o, err)) {
    // The parent hears why it ends: no driver, no register.
    if (pipe) pipe->End(StopSignal() ? "stopped" : "failed", 0, 0);
    return *status;
  }
  driver::FiscalDriver& driver = start.driver;
  app::PasswordSetting setting;
  if (!o.password) {
    setting = app::DefaultAccessPassword();
    if (!setting.warning.empty()) err << "zorvel-cli: " << setting.warning << "\n";
  }

  // With --subfolder the register says which folder of DIR is its own.
  std::string dir = o.archive.dir;
  if (o.archive.subfolder) {
    const std::optional<std::string> folder = RegisterFolder(driver, o.archive.dir, problem);
    if (!folder) {
      err << "zorvel-cli: " << problem << "\n";
      if (pipe) pipe->End(StopSignal() ? "stopped" : "failed", 0, 0);
      return StopSignal() ? kExitSignalBase + StopSignal() : kExitFailed;
    }
    if (pipe) pipe->Folder(*folder);
    // Held until the process ends.
    if (LockArchiveFolder(*folder, problem) < 0) {
      err << "zorvel-cli: " << problem << "\n";
      if (pipe) pipe->End("refused", 0, 0);
      return kExitFailed;
    }
    int64_t documents = 0;
    if (o.archive.resume && ArchiveIsWhole(*folder, &documents)) {
      err << "Архив уже цел, не снимался: " << *folder << "\n";
      if (pipe) pipe->End("already-whole", documents, documents);
      return kExitOk;
    }
    dir = *folder;
  }

  const bool terminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
  ArchiveProgress progress(err);
  archive::ArchiveRun run;
  run.dir = dir;
  run.resume = o.archive.resume;
  run.answerYes = o.answerYes;
  run.password = o.password ? *o.password : setting.value;
  run.programVersion = ZORVEL_VERSION;
  run.stateJson = [](const std::string& request, const std::string& journal) {
    return StateJson(request, journal);
  };
  // Asked before every exchange: the parent hears the child is at work.
  run.stopRequested = [&pipe] {
    if (pipe) pipe->Beat();
    return StopSignal() != 0;
  };
  archive::Progress documents;
  if (terminal || pipe) {
    run.onProgress = [&](const archive::Progress& p) {
      if (terminal) progress.Show(p);
      if (pipe) pipe->Stage(p.stage, p.stageNumber, p.stages, p.done, p.total);
      if (p.stageNumber == p.stages) documents = p;
    };
  }
  run.say = [&](const std::string& line) {
    progress.Erase();
    err << line << "\n" << std::flush;
  };
  const archive::ArchiveEnd end = archive::TakeArchive(driver, run);
  progress.Erase();
  driver.Release();
  std::error_code ec;
  const std::string where = std::filesystem::absolute(dir, ec).string();
  // The page tells the folder as it now is, whole or not; a folder refused is not touched.
  bool pageWritten = true;
  if (end != archive::ArchiveEnd::Refused &&
      std::filesystem::exists(std::filesystem::path(dir) / archive::kManifestName, ec))
    pageWritten = WritePage(dir, archive::VerifyArchive({dir, {}}), err);
  if (pipe) {
    const int64_t done = end == archive::ArchiveEnd::Whole ? documents.total : documents.done;
    pipe->End(!pageWritten && end == archive::ArchiveEnd::Whole ? "failed" : OutcomeName(end), done,
              documents.total);
  }
  switch (end) {
    case archive::ArchiveEnd::Whole:
      err << "Архив снят полностью: " << where << "\n";
      break;
    case archive::ArchiveEnd::Refused:
      break;
    default:
      if (std::filesystem::exists(std::filesystem::path(dir) / archive::kManifestName, ec))
        err << "Архив снят не полностью: " << where << " (продолжить: zorvel-cli archive --resume "
            << dir << ")\n";
      break;
  }
  return StoppedStatus(
      err, !pageWritten && end == archive::ArchiveEnd::Whole ? kExitFailed : ArchiveStatus(end));
}

int RunVerify(const Options& o, std::ostream& out, std::ostream& err) {
  archive::VerifyOptions options;
  options.dir = o.archive.dir;
  options.kindsFile = o.archive.kindsFile;
  if (!options.kindsFile.empty()) {
    // A table that cannot be used is a wrong argument, told before the archive is read.
    archive::KindTable table;
    std::string problem;
    if (!archive::ReadKindTable(options.kindsFile, table, problem)) {
      err << "--kinds: " << problem << "\n";
      return kExitUsage;
    }
  }
  if (std::optional<int> many = VerifyManyArchives(o, out, err)) return *many;
  const archive::VerifyReport report = archive::VerifyArchive(options);
  if (!report.unreadable.empty()) {
    err << "zorvel-cli: архив не прочитан: " << report.unreadable << "\n";
    if (o.archive.json) out << archive::VerifyJson(report);
    return archive::kVerifyUnreadable;
  }
  if (o.archive.json)
    out << archive::VerifyJson(report);
  else
    out << archive::VerifyText(report);
  if (o.archive.html && !WritePage(o.archive.dir, report, err)) return kExitFailed;
  return report.AllHold() ? kExitOk : kExitFailed;
}

}  // namespace

void AddArchiveRequests(CLI::App& cli, ArchiveOptions& a) {
  CLI::App* take = cli.add_subcommand(
      kArchiveRequest,
      "снять без печати все, что хранит ЭКЛЗ, в папку DIR: сведения об устройстве, диапазоны, "
      "итоги активизации, итоги и контрольную ленту каждой смены, итоги по сменам и по датам, "
      "все документы; с manifest.json");
  take->fallthrough()->group("Запросы");
  take->get_help_ptr()->group("Параметры");
  take->add_option("DIR", a.dir, "папка архива (новая или пустая; с --resume — начатый архив)")
      ->required();
  take->add_flag("--resume", a.resume,
                 "продолжить начатый архив с первой не целой части (документы — после последнего "
                 "целого)");
  take->add_option("--devices", a.devicesFile,
                   "снять сразу все ККМ списка ФАЙЛ (строка: ИМЯ АДРЕС [ПАРОЛЬ]), каждую своим "
                   "процессом, в папки DIR/ЗАВОДСКОЙ_НОМЕР-НОМЕР_ЭКЛЗ; с --resume — продолжить "
                   "не целые архивы")
      ->type_name("ФАЙЛ");
  take->add_option("--jobs", a.jobs, "с --devices: не больше N ККМ одновременно (по умолчанию все)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
  take->add_option("--hang-seconds", a.hangSeconds,
                   "с --devices: процесс ККМ, от которого нет вестей столько секунд, считается "
                   "зависшим и снимается (по умолчанию 120)")
      ->type_name("С")
      ->check(CLI::Range(1, 86400));
  take->add_flag("--subfolder", a.subfolder,
                 "DIR — папка многих архивов: архив ККМ идет в DIR/ЗАВОДСКОЙ_НОМЕР-НОМЕР_ЭКЛЗ");
  take->add_option("--progress-fd", a.progressFd,
                   "сообщать ход снятия строками JSON в открытый дескриптор N (так процесс ККМ "
                   "сообщает его родителю при --devices)")
      ->type_name("N")
      ->check(CLI::Range(3, 1023));

  CLI::App* verify = cli.add_subcommand(
      kVerifyRequest,
      "проверить архив папки DIR по нему самому, без ККМ: SHA-256, целость частей, реквизиты, "
      "номера КПК, даты, суммы чеков, итоги смен и периода");
  verify->fallthrough()->group("Запросы");
  verify->get_help_ptr()->group("Параметры");
  verify->add_option("DIR", a.dir, "папка архива")->required();
  verify->add_flag("--json", a.json, "итог проверок данными JSON вместо строк");
  verify->add_flag("--html", a.html, "записать и страницу архива DIR/index.html");
  verify
      ->add_option("--kinds", a.kindsFile,
                   "файл таблицы «код команды — вид операции» вместо встроенной (см. "
                   "docs/archive.md)")
      ->type_name("ФАЙЛ");
}

std::optional<int> RunArchiveRequest(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.request == kArchiveRequest) return RunArchive(o, out, err);
  if (o.request == kVerifyRequest) return RunVerify(o, out, err);
  return std::nullopt;
}

}  // namespace cli
