#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"
#include "cli/Requests.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/headless/HeadlessHost.h"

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
  return {o, kExitOk};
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
  host.onMessage = [&err](const std::string& text) { err << text << "\n"; };
  host.onNote = [&err](const std::string& text) { err << "zorvel-cli: " << text << "\n"; };
  host.unansweredNote = "ответ «Нет» (--yes отвечает «Да»)";
  if (o.answerYes) host.yesNoAnswer = *o.answerYes ? MessageAnswer::Yes : MessageAnswer::No;
  host.saveAsResponder = [&](const platform::dialogs::SaveAsRequest& req,
                             int call) -> std::optional<std::string> {
    if (call > 0) {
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
    w.onListAppend = [&out](int id, const std::string& item) {
      if (id == res::IDC_JOURNAL) out << item << "\n" << std::flush;
    };
    dlg.Click(res::IDC_DEVICE_ON);
    if (!w.IsChecked(res::IDC_DEVICE_ON)) {
      err << "zorvel-cli: устройство не включено\n";
      statusLines(w);
      dlg.Click(res::IDC_EXIT);
      return;
    }
    (dlg.*(request->handler))();
    int32_t code = driver.GetI4(driver::dispid::ErrorCode);
    statusLines(w);
    status = code == 0 ? kExitOk : kExitFailed;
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
