// SPDX-License-Identifier: MIT
#include "cli/ArchiveMany.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "archive/ArchivePage.h"
#include "archive/Manifest.h"
#include "archive/Verify.h"
#include "cli/DeviceList.h"
#include "cli/Supervisor.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This program, for its children: the file the system started, not a name looked up again.
std::string ThisProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("/proc/self/exe") : self.string();
}

}  // namespace

int RunManyArchives(const Options& o, std::ostream& out, std::ostream& err) {
  std::string problem;
  const std::optional<std::vector<ListedDevice>> devices =
      LoadDeviceList(o.archive.devicesFile, &problem);
  if (!devices) {
    err << "--devices: " << problem << "\n";
    return kExitUsage;
  }
  if (o.trace) {
    // One trace file for many drivers would mix their lines: each child gets one of its own.
    err << "zorvel-cli: --trace для многих ККМ не задается: у каждого процесса был бы один файл\n";
    return kExitUsage;
  }
  std::error_code ec;
  fs::create_directories(o.archive.dir, ec);
  if (ec || !fs::is_directory(o.archive.dir, ec)) {
    err << "zorvel-cli: папка " << o.archive.dir << " не создана: " << ec.message() << "\n";
    return kExitFailed;
  }
  if (fs::exists(fs::path(o.archive.dir) / archive::kManifestName, ec)) {
    err << "zorvel-cli: " << o.archive.dir
        << " — папка одного архива; для многих ККМ задайте папку, в которой будут их архивы\n";
    return kExitFailed;
  }
  SupervisorOptions s;
  s.devices = *devices;
  s.dir = fs::absolute(o.archive.dir, ec).string();
  s.resume = o.archive.resume;
  s.jobs = o.archive.jobs;
  s.password = o.password;
  s.answerYes = o.answerYes;
  s.program = ThisProgram();
  if (o.archive.hangSeconds > 0) s.hangBound = std::chrono::seconds(o.archive.hangSeconds);
  s.terminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
  return Supervise(s, out, err);
}

std::optional<std::string> RegisterFolder(driver::FiscalDriver& d, const std::string& parent,
                                          std::string& problem) {
  namespace dispid = driver::dispid;
  auto failed = [&](const char* what) {
    problem = std::string(what) + ": (" + std::to_string(d.GetI4(dispid::ErrorCode)) + ") " +
              d.GetText(dispid::ErrorText);
    return std::nullopt;
  };
  d.PutBool(dispid::DeviceOn, true);
  if (d.GetI4(dispid::ErrorCode) != 0) return failed("устройство не включено");
  auto number = [&d](int reg, std::string& into) {
    d.PutI4(dispid::RegisterFirstParam, 0);
    d.PutI4(dispid::RegisterSecondParam, 0);
    d.PutI4(dispid::RegisterIndex, reg);
    d.Call(dispid::ReadRegister);
    if (d.GetI4(dispid::ErrorCode) != 0) return false;
    into = d.GetText(dispid::FactoryNumber);
    return true;
  };
  std::string factory, eklz;
  const bool read = number(22, factory) && number(28, eklz);
  std::optional<std::string> result;
  if (!read) {
    failed("заводской номер и номер ЭКЛЗ не прочитаны");
  } else if (!AllDigits(factory) || !AllDigits(eklz)) {
    problem = "ККМ назвала заводской номер «" + factory + "» и номер ЭКЛЗ «" + eklz +
              "»: это не номера, папку архива по ним не назвать";
  } else {
    result = (fs::path(parent) / (factory + "-" + eklz)).string();
  }
  d.PutBool(dispid::DeviceOn, false);
  return result;
}

int LockArchiveFolder(const std::string& folder, std::string& problem) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    problem = "папка " + folder + " не создана: " + ec.message();
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    problem = "папка " + folder + " не открыта: " + std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = "в папку " + folder +
              " уже пишет другой запуск (две строки списка ведут к одной ККМ?); в папке ничего "
              "не изменено";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ArchiveIsWhole(const std::string& folder, int64_t* documents) {
  archive::Manifest m;
  std::string problem;
  if (archive::ReadManifest(folder, m, problem) != archive::ManifestRead::Read) return false;
  if (m.parts.empty()) return false;
  for (const archive::Part& p : m.parts)
    if (p.state != archive::PartState::Whole) return false;
  // The plan of the ranges the archive began with: a manifest cut before its last parts were
  // planned is not whole.
  if (m.parts.back().kind != std::string("documents")) return false;
  *documents = m.parts.back().counts.value("wholeDocuments", int64_t{0});
  return true;
}

const char* OutcomeName(archive::ArchiveEnd end) {
  switch (end) {
    case archive::ArchiveEnd::Whole:
      return "whole";
    case archive::ArchiveEnd::Short:
      return "short";
    case archive::ArchiveEnd::Stopped:
      return "stopped";
    case archive::ArchiveEnd::NotTaken:
      return "not-taken";
    case archive::ArchiveEnd::Failed:
      return "failed";
    case archive::ArchiveEnd::Refused:
      return "refused";
  }
  return "failed";
}

bool WritePage(const std::string& dir, const archive::VerifyReport& report, std::ostream& err) {
  std::string problem;
  if (archive::WriteArchivePage(dir, report, problem)) {
    std::error_code ec;
    err << "Страница архива: "
        << std::filesystem::absolute(std::filesystem::path(dir) / archive::kOverviewPageName, ec)
               .string()
        << "\n";
    return true;
  }
  err << "zorvel-cli: страница архива не записана: " << problem << "\n";
  return false;
}

std::optional<int> VerifyManyArchives(const Options& o, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  const fs::path dir(o.archive.dir);
  if (!fs::is_directory(dir, ec) || fs::exists(dir / archive::kManifestName, ec))
    return std::nullopt;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    if (it->is_directory(inner) && !it->is_symlink(inner) &&
        fs::exists(it->path() / archive::kManifestName, inner))
      folders.push_back(it->path());
  }
  if (folders.empty()) return std::nullopt;
  std::sort(folders.begin(), folders.end());

  std::vector<std::vector<std::string>> rows{{"папка", "итог"}};
  archive::Json all = archive::Json::array();
  bool allHold = true, pagesWritten = true;
  for (const fs::path& folder : folders) {
    archive::VerifyOptions options;
    options.dir = folder.string();
    options.kindsFile = o.archive.kindsFile;
    const archive::VerifyReport report = archive::VerifyArchive(options);
    std::string verdict;
    if (!report.unreadable.empty()) {
      verdict = "не прочитан: " + report.unreadable;
    } else {
      int failed = 0;
      for (const archive::Check& c : report.checks) failed += !c.Holds();
      verdict = failed == 0
                    ? "все проверки выполнены (" + std::to_string(report.checks.size()) + ")"
                    : "не выполнено проверок: " + std::to_string(failed) + " из " +
                          std::to_string(report.checks.size());
    }
    const bool holds = report.unreadable.empty() && report.AllHold();
    allHold = allHold && holds;
    if (o.archive.html && report.unreadable.empty() && !WritePage(options.dir, report, err))
      pagesWritten = false;
    rows.push_back({folder.filename().string(), verdict});
    archive::Json one = {{"folder", folder.filename().string()}, {"holds", holds}};
    one["report"] = archive::Json::parse(archive::VerifyJson(report), nullptr, false);
    all.push_back(std::move(one));
    if (!o.archive.json && !holds) {
      err << folder.filename().string() << ":\n";
      if (!report.unreadable.empty())
        err << "  архив не прочитан: " << report.unreadable << "\n";
      else
        err << archive::VerifyText(report);
    }
  }
  if (o.archive.json) {
    out << archive::Json{{"archives", all}}.dump(2) << "\n";
  } else {
    out << TextTable(rows);
  }
  return allHold && pagesWritten ? kExitOk : kExitFailed;
}

}  // namespace cli
