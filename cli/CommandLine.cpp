#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <tuple>
#include <unistd.h>

#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"
#include "cli/Requests.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "reports/Catalogue.h"
#include "reports/ReportFile.h"

namespace cli {

namespace res = app::res;
using platform::dialogs::Dialog;
using platform::dialogs::MessageAnswer;
using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;

// The driver component reads the device address from here when it is created.
inline constexpr const char* kDeviceEnvVar = "FISKOLAN_DEVICE";

Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App cli{"zorvel-cli: запросы к ККМ и ЭКЛЗ без окна. Включает устройство, выполняет один "
               "запрос и выключает устройство.\nЖурнал выводится в stdout, строки «Результат:» и "
               "«Параметр:» и сообщения — в stderr.\nКод выхода: 0 — запрос завершён с "
               "результатом драйвера 0, 1 — иначе, 2 — ошибка в командной строке."};
  cli.name("zorvel-cli");
  Options o;
  std::string password, device, file, ifExists;
  bool yes = false, no = false;
  auto* pw = cli.add_option("--password", password,
                            "пароль доступа, 1–8 цифр (по умолчанию — из настройки, см. README)");
  auto* dev = cli.add_option("--device", device,
                             "адрес устройства для этого запуска: emulator, emulator:FILE.json, "
                             "serial:/dev/ttyUSB0?baud=115200, tcp://127.0.0.1:7778");
  auto* y = cli.add_flag("--yes", yes, "отвечать «Да» на вопросы");
  auto* n = cli.add_flag("--no", no, "отвечать «Нет» на вопросы (так и без флага)");
  y->excludes(n);
  auto* f = cli.add_option("--file", file, "файл отчета (по умолчанию — предложенное имя)");
  auto* ie = cli.add_option("--if-exists", ifExists, "если файл есть: append (дописать) или "
                                                    "overwrite (перезаписать)")
                 ->check(CLI::IsMember({"append", "overwrite"}));
  cli.require_subcommand(1, 1);
  for (const Request& r : kRequests) cli.add_subcommand(r.name, r.help)->fallthrough();

  // The report's parameters, as the "Параметры" page holds them.
  CLI::App* report = cli.get_subcommand("report");
  std::string type, dateFrom, dateTo;
  int32_t kpk = 0, shiftFrom = 0, shiftTo = 0;
  bool noPrint = false, print = false;
  auto* typeOpt = report->add_option(
      "--type", type,
      "тип отчета: 0 document (документ по номеру КПК), 1 activation (итоги активизации), "
      "2 shift (итоги смены), 3 tape (контрольная лента смены), 4 dates-short, 5 dates-full "
      "(по датам краткий, полный), 6 shifts-short, 7 shifts-full (по сменам краткий, полный)");
  auto* kpkOpt = report->add_option("--kpk", kpk, "номер КПК");
  auto* sfOpt = report->add_option("--shift-from", shiftFrom, "смена с");
  auto* stOpt = report->add_option("--shift-to", shiftTo, "смена по");
  auto* dfOpt = report->add_option("--date-from", dateFrom, "дата с: Д.М.Г, год двумя цифрами");
  auto* dtOpt = report->add_option("--date-to", dateTo, "дата по: Д.М.Г, год двумя цифрами");
  auto* printOpt = report->add_flag("--print", print, "печатать отчет на ККМ (так и без флага)");
  auto* noPrintOpt = report->add_flag("--no-print", noPrint, "не печатать отчет на ККМ");
  printOpt->excludes(noPrintOpt);
  report->add_flag("--all-documents", o.report.allDocuments,
                   "снять все документы по номеру КПК, один за другим");

  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  try {
    cli.parse(args);
  } catch (const CLI::ParseError& e) {
    int code = cli.exit(e, out, err);
    return {std::nullopt, code == 0 ? kExitOk : kExitUsage};
  }
  if (pw->count()) {
    if (!app::IsValidAccessPassword(password)) {
      err << "--password: пароль — от 1 до 8 цифр\n";
      return {std::nullopt, kExitUsage};
    }
    o.password = password;
  }
  if (dev->count()) {
    if (device.empty()) {
      err << "--device: адрес устройства не задан\n";
      return {std::nullopt, kExitUsage};
    }
    o.device = device;
  }
  if (yes) o.answerYes = true;
  if (no) o.answerYes = false;
  if (f->count()) {
    if (file.empty()) {
      err << "--file: имя файла не задано\n";
      return {std::nullopt, kExitUsage};
    }
    o.file = file;
  }
  if (ie->count()) o.ifExists = ifExists;
  o.request = cli.get_subcommands().front()->get_name();

  if (o.request == "report") {
    if (typeOpt->count()) {
      o.report.type = ReportTypeFromText(type);
      if (!o.report.type) {
        err << "--type: тип отчета — число от 0 до 7 или имя: document, activation, shift, tape, "
               "dates-short, dates-full, shifts-short, shifts-full\n";
        return {std::nullopt, kExitUsage};
      }
    }
    if (kpkOpt->count()) o.report.kpk = kpk;
    if (sfOpt->count()) o.report.shiftFrom = shiftFrom;
    if (stOpt->count()) o.report.shiftTo = shiftTo;
    for (auto [opt, text, into, name] :
         {std::tuple{dfOpt, &dateFrom, &o.report.dateFrom, "--date-from"},
          std::tuple{dtOpt, &dateTo, &o.report.dateTo, "--date-to"}}) {
      if (!opt->count()) continue;
      *into = DateFromText(*text);
      if (!*into) {
        err << name << ": дата — Д.М.Г, три числа через точку, например 15.6.04\n";
        return {std::nullopt, kExitUsage};
      }
    }
    o.report.print = !noPrint;
    if (!o.report.type && !o.report.allDocuments) {
      err << "report: задайте --type или --all-documents\n";
      return {std::nullopt, kExitUsage};
    }
    // The window's own checks, told before anything is asked of the register.
    const reports::ParameterCheck check = reports::CheckReportParameters(
        o.report.type.value_or(reports::report_type::kNone), ReportFields(o.report));
    if (!check.passed) {
      err << check.message << "\n";
      return {std::nullopt, kExitUsage};
    }
  }
  return {o, kExitOk};
}

std::optional<int> ReportTypeFromText(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return text[0] - '0';
  for (int i = 0; i < 8; ++i)
    if (text == kReportTypeNames[i]) return i;
  return std::nullopt;
}

std::optional<std::array<int32_t, 3>> DateFromText(const std::string& text) {
  std::array<int32_t, 3> date{};
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t digits = 0;
    int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    date[static_cast<std::size_t>(part)] = static_cast<int32_t>(value);
    if (part < 2) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  return date;
}

reports::MainWindowFields ReportFields(const ReportOptions& r) {
  reports::MainWindowFields f;
  if (r.kpk) f.KpkNumber = *r.kpk;
  if (r.shiftFrom) f.ShiftFrom = *r.shiftFrom;
  if (r.shiftTo) f.ShiftTo = *r.shiftTo;
  if (r.dateFrom) {
    f.DateFromDay = (*r.dateFrom)[0];
    f.DateFromMonth = (*r.dateFrom)[1];
    f.DateFromYear = (*r.dateFrom)[2];
  }
  if (r.dateTo) {
    f.DateToDay = (*r.dateTo)[0];
    f.DateToMonth = (*r.dateTo)[1];
    f.DateToYear = (*r.dateTo)[2];
  }
  f.PrintReport = r.print;
  f.AllDocuments = r.allDocuments;
  return f;
}

int RunRequest(const Options& o, std::ostream& out, std::ostream& err) {
  const Request* request = nullptr;
  for (const Request& r : kRequests)
    if (o.request == r.name) request = &r;
  if (!request) {
    err << "неизвестный запрос: " << o.request << "\n";
    return kExitUsage;
  }
  if (o.device) ::setenv(kDeviceEnvVar, o.device->c_str(), 1);

  std::string why;
  if (!platform::automation::Runtime::Initialize(&why)) {
    err << app::CZorvelApp::kRuntimeFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }
  struct Uninit {
    ~Uninit() { platform::automation::Runtime::Uninitialize(); }
  } uninit;

  driver::FiscalDriver driver;
  if (!driver.Create(&why)) {
    err << app::CZorvelApp::kDriverFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }

  HeadlessHost host;
  // The file could not be opened or written: the report is not in it, whatever the driver says.
  bool fileNotOpened = false;
  const std::string openFailed = reports::OpenFailedMessage("");
  const std::string writeFailed = reports::WriteFailedMessage("");
  host.onMessage = [&err, &fileNotOpened, &openFailed, &writeFailed](const std::string& text) {
    if (text.starts_with(openFailed) || text.starts_with(writeFailed)) fileNotOpened = true;
    err << text << "\n";
  };
  host.onNote = [&err](const std::string& text) { err << "zorvel-cli: " << text << "\n"; };
  host.unansweredNote = "ответ «Нет» (--yes отвечает «Да»)";
  if (o.answerYes) host.yesNoAnswer = *o.answerYes ? MessageAnswer::Yes : MessageAnswer::No;
  bool fileChoiceCancelled = false;
  host.saveAsResponder = [&](const platform::dialogs::SaveAsRequest& req,
                             int call) -> std::optional<std::string> {
    if (call > 0) {
      fileChoiceCancelled = true;
      // Offered again after "choose another file": there is no other answer to give.
      err << "zorvel-cli: другой файл не задан; выбор файла отменён\n";
      return std::nullopt;
    }
    std::string name = o.file ? *o.file : req.initialName;
    name = platform::dialogs::WithDefaultExtension(name, req.defaultExtension);
    std::error_code ec;
    std::string path = std::filesystem::absolute(name, ec).string();
    if (ec) path = name;
    err << "Файл отчета: " << path << "\n";
    return path;
  };
  host.responders[res::IDD_FILE_EXISTS] = [&](Dialog& d, MemoryWindow&) {
    if (o.ifExists == "append") d.Click(res::IDC_APPEND);
    else if (o.ifExists == "overwrite") d.Click(res::IDC_OVERWRITE);
    else {
      err << "zorvel-cli: файл уже существует; задайте --if-exists append или overwrite\n";
      d.Click(platform::dialogs::kIdCancel);
    }
  };
  host.responders[res::IDD_ABOUTBOX] = [&](Dialog& d, MemoryWindow& w) {
    for (const auto& line : w.ListItems(res::IDC_VERSIONS)) out << line << "\n";
    d.Click(platform::dialogs::kIdOk);
  };

  int status = kExitFailed;
  auto statusLines = [&](MemoryWindow& w) {
    err << "Результат: " << w.Text(res::IDC_RESULT_LINE) << "\n";
    err << "Параметр: " << w.Text(res::IDC_PARAM_LINE) << "\n";
  };
  host.responders[res::IDD_ZORVEL_DIALOG] = [&](Dialog& d, MemoryWindow& w) {
    auto& dlg = static_cast<app::CZorvelDlg&>(d);
    // A long run shows its progress on a terminal: one line on standard error, redrawn in
    // place, out of the way of the journal lines when both go to the same terminal.
    const bool progressShown = &err == &std::cerr && ::isatty(STDERR_FILENO);
    const bool outOnTerminal = &out == &std::cout && ::isatty(STDOUT_FILENO);
    int progress = 0;
    auto drawProgress = [&] {
      if (progress > 0) err << "\rХод: " << progress << "%" << std::flush;
    };
    auto eraseProgress = [&] {
      if (progress > 0) err << "\r\033[K" << std::flush;
    };
    if (progressShown) {
      w.onPosition = [&](int id, int position) {
        if (id != res::IDC_PROGRESS || position == progress) return;
        eraseProgress();
        progress = position;
        drawProgress();
      };
    }
    w.onListAppend = [&](int id, const std::string& item) {
      if (id != res::IDC_JOURNAL) return;
      if (progressShown && outOnTerminal) eraseProgress();
      out << item << "\n" << std::flush;
      if (progressShown && outOnTerminal) drawProgress();
    };
    dlg.Click(res::IDC_DEVICE_ON);
    if (!w.IsChecked(res::IDC_DEVICE_ON)) {
      err << "zorvel-cli: устройство не включено\n";
      statusLines(w);
      dlg.Click(res::IDC_EXIT);
      return;
    }
    if (o.request == "report") {
      // The parameters as a user would leave them on the "Параметры" page.
      const reports::MainWindowFields wanted = ReportFields(o.report);
      reports::MainWindowFields& f = dlg.Fields();
      f.KpkNumber = wanted.KpkNumber;
      f.ShiftFrom = wanted.ShiftFrom;
      f.ShiftTo = wanted.ShiftTo;
      f.DateFromDay = wanted.DateFromDay, f.DateFromMonth = wanted.DateFromMonth;
      f.DateFromYear = wanted.DateFromYear;
      f.DateToDay = wanted.DateToDay, f.DateToMonth = wanted.DateToMonth;
      f.DateToYear = wanted.DateToYear;
      f.PrintReport = wanted.PrintReport;
      f.AllDocuments = wanted.AllDocuments;
      dlg.UpdateData(false);
      w.SetSelectedIndex(res::IDC_REPORT_TYPE, o.report.type.value_or(-1));
    }
    (dlg.*(request->handler))();
    if (progressShown) eraseProgress();
    progress = 0;
    if (o.request == "ranges") {
      // What the query left in the parameter fields, in the form "report" takes them.
      const reports::MainWindowFields& f = dlg.Fields();
      out << "Дата С: " << f.DateFromDay << "." << f.DateFromMonth << "." << f.DateFromYear << "\n"
          << "Дата По: " << f.DateToDay << "." << f.DateToMonth << "." << f.DateToYear << "\n"
          << "Смена С: " << f.ShiftFrom << "\n"
          << "Смена По: " << f.ShiftTo << "\n"
          << "Номер КПК: " << f.KpkNumber << "\n";
    }
    int32_t code = driver.GetI4(driver::dispid::ErrorCode);
    statusLines(w);
    // A report that was never taken because no file could be chosen is no success.
    status = code == 0 && !fileChoiceCancelled && !fileNotOpened ? kExitOk : kExitFailed;
    dlg.Click(res::IDC_DEVICE_ON);
    if (w.IsChecked(res::IDC_DEVICE_ON))
      err << "zorvel-cli: устройство не выключено: " << w.Text(res::IDC_RESULT_LINE) << "\n";
    dlg.Click(res::IDC_EXIT);
  };

  app::PasswordSetting setting;
  if (!o.password) {
    setting = app::DefaultAccessPassword();
    if (!setting.warning.empty()) err << "zorvel-cli: " << setting.warning << "\n";
  }
  {
    app::CZorvelDlg dlg(driver, o.password ? *o.password : setting.value);
    host.RunModal(dlg);
  }
  driver.Release();
  return status;
}

}  // namespace cli
