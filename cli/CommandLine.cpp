// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <ostream>
#include <sstream>
#include <tuple>

#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"
#include "cli/Archive.h"
#include "cli/Data.h"
#include "cli/Requests.h"
#include "cli/SerialPorts.h"
#include "cli/Terminal.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "platform/files/RegularFile.h"
#include "reports/Catalogue.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace cli {

namespace res = app::res;
using platform::dialogs::Dialog;
using platform::dialogs::MessageAnswer;
using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;

// The driver component reads the device address from here when it is created.
inline constexpr const char* kDeviceEnvVar = "FISKOLAN_DEVICE";
// ... and the file it appends its trace to.
inline constexpr const char* kTraceEnvVar = "FISKOLAN_TRACE";
// How long a question on a terminal waits for its answer before it is taken as No.
constexpr std::chrono::minutes kAnswerBound{10};
// The title lines of the reports begin so; the closing line names the report without it.
constexpr std::string_view kTitleLead = "Тип отчета: ";
// Told on standard error once the device is on, when the driver says it emulates the device.
inline constexpr const char* kEmulatedDeviceLine =
    "Устройство: встроенный эмулятор ККМ, не настоящая ККМ";

#ifndef ZORVEL_VERSION
#error "ZORVEL_VERSION must name the package version"
#endif

namespace {

// Code points in UTF-8 text: what a terminal column counts.
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// CLI11's help in Russian: its headings through labels, and an option's line laid out by
// columns rather than bytes, so that a Russian type name keeps the descriptions aligned.
class RussianFormatter : public CLI::Formatter {
 public:
  RussianFormatter() {
    label("Usage", "Использование");
    label("OPTIONS", "ПАРАМЕТРЫ");
    label("SUBCOMMAND", "ЗАПРОС");
    label("SUBCOMMANDS", "ЗАПРОСЫ");
    label("Positionals", "Аргументы");
    label("REQUIRED", "обязателен");
    label("TEXT", "ТЕКСТ");
    column_width(30);
  }

  std::string make_option(const CLI::Option* opt, bool positional) const override {
    std::string name = "  " + make_option_name(opt, positional) + make_option_opts(opt);
    const std::size_t width = get_column_width();
    std::string line = name;
    const std::string description = make_option_desc(opt);
    if (!description.empty()) {
      const std::size_t used = Columns(name);
      line += used >= width ? "\n" + std::string(width, ' ') : std::string(width - used, ' ');
      line += description;
    }
    return line + "\n";
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string text;
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return text;
    // A checked option's type name is CLI11's "TEXT" with the allowed values after it.
    std::string type = opt->get_type_name();
    if (type.starts_with("TEXT")) type = get_label("TEXT") + type.substr(4);
    return text + " " + get_label(type);
  }

  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string text = opt->get_description();
    for (const CLI::Option* other : opt->get_excludes())
      text += " (не вместе с " + other->get_name() + ")";
    return text;
  }
};

// Edits (insert, delete, replace, swap of two neighbours) that make a into b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The name a mistyped word most likely meant: the one candidate it begins, or the nearest
// within two edits (and fewer edits than half the name, so that short names do not match
// anything).
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& names) {
  // Every name is lower case: "UTF-8" means utf-8.
  std::string word(typed);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string> begun;
  for (const std::string& n : names)
    if (word.size() >= 3 && n.starts_with(word)) begun.push_back(n);
  if (begun.size() == 1) return begun.front();
  std::optional<std::string> best;
  std::size_t bestDistance = 3;
  for (const std::string& n : names) {
    const std::size_t distance = EditDistance(word, n);
    if (distance < bestDistance && distance * 2 < n.size()) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

std::vector<std::string> RequestNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// The operands a request takes (decode's report file); a request with none takes no word.
std::vector<const CLI::Option*> Operands(const CLI::App& scope) {
  std::vector<const CLI::Option*> operands;
  for (const CLI::Option* opt : scope.get_options())
    if (!opt->nonpositional()) operands.push_back(opt);
  return operands;
}

// "--" ends the options; the words after it are operands. The request is a word too, so
// "-- kkm-state" names the request, and "-- decode -x.txt" a file that begins with a dash: the
// request after "--" is put before it, where CLI11 looks for requests.
std::vector<std::string> RequestBeforeOptionsEnd(std::vector<std::string> words, CLI::App& cli) {
  const auto end = std::find(words.begin(), words.end(), "--");
  if (end == words.end() || end + 1 == words.end()) return words;
  for (auto w = words.begin(); w != end; ++w) {
    if (w->size() < 2 || (*w)[0] != '-') return words;  // a request given before "--"
    const CLI::Option* opt = cli.get_option_no_throw(w->substr(0, w->find('=')));
    if (opt && opt->get_type_size() != 0 && w->find('=') == std::string::npos && w + 1 != end) ++w;
  }
  const std::vector<std::string> requests = RequestNames(cli);
  if (std::find(requests.begin(), requests.end(), *(end + 1)) != requests.end())
    std::iter_swap(end, end + 1);
  return words;
}

// What CLI11 would have said in English, said in Russian: the first word of the command line
// that is no request, option or operand of its place, with the name it most likely meant;
// otherwise the kind of error, with the option or operand it concerns.
std::string UsageProblem(const CLI::ParseError& e, const std::vector<std::string>& args,
                         CLI::App& cli) {
  CLI::App* scope = &cli;
  std::size_t operandsTaken = 0;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is an operand: standard input.
    if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      const std::string name = a.substr(0, a.find('='));
      // Options of the program stay valid after the request (they fall through to it).
      CLI::Option* opt = scope->get_option_no_throw(name);
      if (!opt && scope != &cli) opt = cli.get_option_no_throw(name);
      if (!opt) {
        std::vector<std::string> names = OptionNames(*scope);
        if (scope != &cli)
          for (const std::string& n : OptionNames(cli)) names.push_back(n);
        std::string text = "неизвестный параметр " + name;
        if (scope == &cli) {
          // An option of a request given before its request.
          for (const CLI::App* sub : cli.get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_option_no_throw(name))
              return text + " (это параметр запроса " + sub->get_name() + ", он пишется после " +
                     sub->get_name() + ")";
        }
        if (auto near = Nearest(name, names)) text += "; возможно, имелось в виду " + *near;
        return text;
      }
      if (opt->get_type_size() != 0 && a.find('=') == std::string::npos) ++i;  // its value
      continue;
    }
    if (scope == &cli) {
      const std::vector<std::string> requests = RequestNames(cli);
      if (std::find(requests.begin(), requests.end(), a) != requests.end()) {
        scope = cli.get_subcommand(a);
        continue;
      }
      std::string text = "неизвестный запрос «" + a + "»";
      if (auto near = Nearest(a, RequestNames(cli))) return text + "; возможно, имелось в виду " + *near;
      return text + "; запросы: " + Joined(RequestNames(cli));
    }
    const std::vector<const CLI::Option*> operands = Operands(*scope);
    if (operandsTaken < operands.size()) {
      ++operandsTaken;
      continue;
    }
    std::string text = "лишний аргумент «" + a + "»: ";
    if (optionsEnded && a.starts_with("-"))
      text += "после «--» параметры не читаются; ";
    if (operands.empty())
      return text + "запрос " + scope->get_name() + " аргументов не принимает";
    return text + "запросу " + scope->get_name() + " задается один аргумент";
  }
  const std::string what = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (scope == &cli) return "не задан запрос; запросы: " + Joined(RequestNames(cli));
    const std::vector<const CLI::Option*> operands = Operands(*scope);
    if (operandsTaken < operands.size()) {
      return scope->get_name() + ": не задан " + operands[operandsTaken]->get_description();
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    const std::size_t at = what.find(" excludes ");
    if (at != std::string::npos)
      return what.substr(0, at) + " и " + what.substr(at + 10) + " нельзя задавать вместе";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    const std::size_t at = what.find("--");
    if (at != std::string::npos) {
      const std::size_t end = what.find_first_of(": ", at);
      // CLI11 says "At Most 1" of an option given twice: its value is there, twice.
      if (what.find("At Most") != std::string::npos)
        return what.substr(at, end - at) + ": задан больше одного раза; задайте его один раз";
      return what.substr(at, end - at) + ": не задано значение";
    }
    return "у параметра не задано значение";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e)) return "флагу не задается значение";
  return "неверная командная строка";
}

// A refused entry of the user's is never passed over in silence: the driver that answers
// instead is not the one the user registered.
// `told` is the failure the caller goes on to show, not said twice.
void SayRefusedEntries(const driver::FiscalDriver& driver, std::ostream& err,
                       const std::string& told) {
  for (const std::string& refusal : driver.RefusedEntries())
    if (refusal != told) err << "zorvel-cli: " << refusal << "\n";
}

// The program's version, then the driver's, as the driver says it.
int PrintVersions(std::ostream& out, std::ostream& err) {
  out << "zorvel-cli " << ZORVEL_VERSION << "\n";
  std::string why;
  if (!platform::automation::Runtime::Initialize(&why)) {
    err << app::CZorvelApp::kRuntimeFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }
  int status = kExitOk;
  {
    driver::FiscalDriver driver;
    const bool created = driver.Create(&why);
    SayRefusedEntries(driver, err, created ? std::string() : why);
    if (created) {
      out << "Драйвер ККМ " << driver::FiscalDriver::kProgId << ": "
          << driver.GetText(driver::dispid::DriverVersion) << "\n";
    } else {
      err << app::CZorvelApp::kDriverFailedMessage << " (" << why << ")\n";
      status = kExitFailed;
    }
  }
  platform::automation::Runtime::Uninitialize();
  return status;
}

}  // namespace

Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App cli{
      "zorvel-cli: запросы к ККМ и ЭКЛЗ без окна. Включает устройство, выполняет один запрос и "
      "выключает устройство.\nЖурнал выводится в stdout, строки «Результат:» и «Параметр:» и "
      "сообщения — в stderr. Числа — десятичные, ведущие нули допустимы. «--» заканчивает "
      "параметры: слова после него — не параметры (decode -- -old.txt).\n"
      "Без --yes и --no вопрос задается на терминале (да/нет); если stdin или stderr — не "
      "терминал, ответ «Нет». На терминале report показывает ход в stderr (документы, скорость, "
      "сколько осталось) и заканчивается строкой «Итог:»: что снято, за какое время, где файл.\n"
      "Первый сигнал SIGINT, SIGTERM или SIGHUP прерывает снятие отчета после текущего обмена с "
      "ККМ: чтение отчета завершается, ККМ выходит из режима отчетов, в файл отчета "
      "записывается строка о прерывании, устройство выключается. Короткий запрос при сигнале "
      "доводится до конца. Второй сигнал завершает программу сразу.\n"
      "Код выхода:\n"
      "  0 — каждый запрошенный отчет снят полностью; для других запросов — результат "
      "драйвера 0;\n"
      "  1 — ошибка устройства или драйвера, отчет снят не полностью, файл отчета не открыт "
      "или не записан, не удалось записать stdout;\n"
      "  2 — ошибка в командной строке;\n"
      "  3 — ничего не снято: на вопрос дан ответ «Нет» или снимать нечего (--from-kpk, --resume "
      "за последним документом);\n"
      "  4 — verify: архив не прочитан (нет manifest.json или это не манифест архива);\n"
      "  130, 143, 129 — прервано сигналом SIGINT, SIGTERM, SIGHUP (128 + номер сигнала);\n"
      "  139, 134, 135, 136, 132 — драйвер ККМ аварийно завершил программу (128 + номер "
      "сигнала), последняя строка stderr называет библиотеку драйвера и вызов."};
  cli.name("zorvel-cli");
  // Set before any option or request is added: the requests take them over.
  cli.formatter(std::make_shared<RussianFormatter>());
  cli.option_defaults()->group("Параметры");
  cli.set_help_flag("-h,--help", "вывести эту справку и завершиться");
  cli.set_version_flag("--version", std::string(),
                       "вывести версии программы и драйвера ККМ и завершиться");
  Options o;
  std::string password, device, file, ifExists, trace;
  bool yes = false, no = false;
  auto* pw = cli.add_option("--password", password,
                            "пароль доступа, 1–8 цифр (по умолчанию — из настройки, см. README)")
                 ->type_name("ПАРОЛЬ");
  auto* dev = cli.add_option("--device", device,
                             "адрес устройства для этого запуска: emulator, emulator:FILE.json, "
                             "serial:/dev/ttyUSB0?baud=115200, tcp://127.0.0.1:7778")
                  ->type_name("АДРЕС");
  auto* y = cli.add_flag("--yes", yes, "отвечать «Да» на вопросы");
  auto* n = cli.add_flag("--no", no,
                         "отвечать «Нет» на вопросы (так и без флага, если stdin или stderr — не "
                         "терминал)");
  y->excludes(n);
  auto* f = cli.add_option("--file", file,
                           "файл отчета (по умолчанию — предложенное имя); к имени без "
                           "расширения добавляется .txt, кроме имени устройства, канала или папки")
                ->type_name("ФАЙЛ");
  auto* ie = cli.add_option("--if-exists", ifExists,
                            "если файл есть: append (дописать) или overwrite (перезаписать; так "
                            "же и файл --json)")
                 ->type_name("append|overwrite");
  auto* tr = cli.add_option("--trace", trace,
                            "дописывать в ФАЙЛ трассировку обменов драйвера с ККМ (без пароля)")
                 ->type_name("ФАЙЛ");
  cli.require_subcommand(1, 1);
  auto addRequest = [&cli](const char* name, const char* help) {
    CLI::App* sub = cli.add_subcommand(name, help)->fallthrough()->group("Запросы");
    sub->get_help_ptr()->group("Параметры");
  };
  for (const Request& r : kRequests) addRequest(r.name, r.help);
  addRequest(kPortsRequest, "последовательные порты этой машины и можно ли их открыть");
  AddDataOptions(cli, o.data);  // --json, decode, --encoding, --from-kpk, --resume
  AddArchiveRequests(cli, o.archive);  // archive, verify

  // The report's parameters, as the "Параметры" page holds them.
  CLI::App* report = cli.get_subcommand("report");
  std::string type, dateFrom, dateTo, kpk, shiftFrom, shiftTo;
  bool noPrint = false, print = false;
  auto* typeOpt = report->add_option(
                            "--type", type,
                            "тип отчета: 0 document (документ по номеру КПК), 1 activation "
                            "(итоги активизации), 2 shift (итоги смены), 3 tape (контрольная лента "
                            "смены), 4 dates-short, 5 dates-full (по датам краткий, полный), "
                            "6 shifts-short, 7 shifts-full (по сменам краткий, полный)")
                      ->type_name("ТИП");
  // Numbers are taken as text and read by DecimalFromText: a leading zero is no octal.
  auto* kpkOpt = report->add_option("--kpk", kpk, "номер КПК, от 1 до 99999999")->type_name("N");
  auto* sfOpt =
      report->add_option("--shift-from", shiftFrom, "смена с, от 1 до 9999")->type_name("N");
  auto* stOpt =
      report->add_option("--shift-to", shiftTo, "смена по, от 1 до 9999")->type_name("N");
  auto* dfOpt = report->add_option("--date-from", dateFrom,
                                   "дата с: Д.М.Г (день 1–31, месяц 1–12, год двумя цифрами "
                                   "0–99)")
                    ->type_name("Д.М.Г");
  auto* dtOpt =
      report->add_option("--date-to", dateTo, "дата по: Д.М.Г, как --date-from")->type_name("Д.М.Г");
  auto* printOpt = report->add_flag("--print", print, "печатать отчет на ККМ (так и без флага)");
  auto* noPrintOpt = report->add_flag("--no-print", noPrint, "не печатать отчет на ККМ");
  printOpt->excludes(noPrintOpt);
  report->add_flag("--all-documents", o.report.allDocuments,
                   "снять все документы по номеру КПК, один за другим");

  const std::vector<std::string> given = RequestBeforeOptionsEnd(
      std::vector<std::string>(argv + std::min(argc, 1), argv + argc), cli);
  std::vector<std::string> args(given.rbegin(), given.rend());  // CLI11 takes them last first
  try {
    cli.parse(args);
  } catch (const CLI::CallForHelp&) {
    out << cli.help();
    return {std::nullopt, kExitOk};
  } catch (const CLI::CallForAllHelp&) {
    out << cli.help("", CLI::AppFormatMode::All);
    return {std::nullopt, kExitOk};
  } catch (const CLI::CallForVersion&) {
    return {std::nullopt, PrintVersions(out, err)};
  } catch (const CLI::ParseError& e) {
    err << "zorvel-cli: " << UsageProblem(e, given, cli) << "\nПодробнее: zorvel-cli --help\n";
    return {std::nullopt, kExitUsage};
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
  for (auto [opt, text, into, name] : {std::tuple{f, &file, &o.file, "--file"},
                                        std::tuple{tr, &trace, &o.trace, "--trace"}}) {
    if (!opt->count()) continue;
    if (text->empty()) {
      err << name << ": имя файла не задано\n";
      return {std::nullopt, kExitUsage};
    }
    *into = *text;
  }
  if (ie->count()) {
    if (ifExists != "append" && ifExists != "overwrite") {
      err << "zorvel-cli: --if-exists: append (дописать) или overwrite (перезаписать), задано «"
          << ifExists << "»";
      if (auto near = Nearest(ifExists, {"append", "overwrite"}))
        err << "; возможно, имелось в виду " << *near;
      err << "\n";
      return {std::nullopt, kExitUsage};
    }
    o.ifExists = ifExists;
  }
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
    // "<option>: <the window's message> (задано «<text>»)" for a number that is not one or is
    // out of its range.
    auto refuse = [&err](const char* option, const NumberRange& range, const std::string& text) {
      err << option << ": " << RangeMessage(range) << " (задано «" << text << "»)\n";
      return Parsed{std::nullopt, kExitUsage};
    };
    for (auto [opt, text, into, name, range] :
         {std::tuple{kpkOpt, &kpk, &o.report.kpk, "--kpk", &kKpkRange},
          std::tuple{sfOpt, &shiftFrom, &o.report.shiftFrom, "--shift-from", &kShiftFromRange},
          std::tuple{stOpt, &shiftTo, &o.report.shiftTo, "--shift-to", &kShiftToRange}}) {
      if (!opt->count()) continue;
      *into = NumberInRange(*text, *range);
      if (!*into) return refuse(name, *range, *text);
    }
    for (auto [opt, text, into, name] :
         {std::tuple{dfOpt, &dateFrom, &o.report.dateFrom, "--date-from"},
          std::tuple{dtOpt, &dateTo, &o.report.dateTo, "--date-to"}}) {
      if (!opt->count()) continue;
      const auto parts = DatePartsFromText(*text);
      if (!parts) {
        err << name << ": дата — Д.М.Г, три числа через точку, например 15.6.04 (задано «"
            << *text << "»)\n";
        return {std::nullopt, kExitUsage};
      }
      // The window checks the years first, then the days, then the months.
      std::array<int32_t, 3> date{};
      for (std::size_t part : {2u, 0u, 1u}) {
        const NumberRange& range = part == 0 ? kDayRange : part == 1 ? kMonthRange : kYearRange;
        const auto value = NumberInRange((*parts)[part], range);
        if (!value) return refuse(name, range, *text);
        date[part] = *value;
      }
      *into = date;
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
  if (const std::string problem = TakeDataOptions(o); !problem.empty()) {
    err << problem << "\n";
    return {std::nullopt, kExitUsage};
  }
  return {o, kExitOk};
}

std::optional<std::string> NearestName(std::string_view word, const std::vector<std::string>& names) {
  return Nearest(word, names);
}

std::string ReportFileName(const std::string& given, const std::string& extension) {
  // Something that is there and is no regular file (a device, a FIFO, a folder) is refused as
  // it is named, and no file beside it is created.
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return given;
  return platform::dialogs::WithDefaultExtension(given, extension);
}

std::optional<int32_t> DecimalFromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::string RangeMessage(const NumberRange& range) {
  // The window's initial values pass every check; one field below its range fails just that.
  reports::MainWindowFields fields;
  fields.*range.field = range.low - 1;
  return reports::CheckReportParameters(range.reportType, fields).message;
}

std::optional<int32_t> NumberInRange(std::string_view text, const NumberRange& range) {
  const std::optional<int32_t> value = DecimalFromText(text);
  if (!value || *value < range.low || *value > range.high) return std::nullopt;
  return value;
}

std::optional<int> ReportTypeFromText(const std::string& text) {
  if (const std::optional<int32_t> position = DecimalFromText(text))
    return *position <= 7 ? std::optional<int>(*position) : std::nullopt;
  for (int i = 0; i < 8; ++i)
    if (text == kReportTypeNames[i]) return i;
  return std::nullopt;
}

std::optional<std::array<std::string, 3>> DatePartsFromText(const std::string& text) {
  std::array<std::string, 3> parts;
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t end = part < 2 ? text.find('.', at) : text.size();
    if (end == std::string::npos) return std::nullopt;
    parts[part] = text.substr(at, end - at);
    if (parts[part].empty() || !std::all_of(parts[part].begin(), parts[part].end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    at = end + 1;
  }
  return parts;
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

namespace {

// Written by the signal handler, read by the run: a lock-free atomic is safe in both.
std::atomic<int> firstStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!firstStopSignal.compare_exchange_strong(none, signal)) ::_exit(kExitSignalBase + none);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

// The main window's dialog that also hands on the document counts of a run over all documents,
// for the progress line and the closing line.
class CountingDialog : public app::CZorvelDlg {
 public:
  CountingDialog(driver::FiscalDriver& driver, std::string password,
                 std::function<void(int64_t, int64_t)> onCount)
      : CZorvelDlg(driver, std::move(password)), onCount_(std::move(onCount)) {}
  void SetDocumentCount(int64_t done, int64_t total) override {
    CZorvelDlg::SetDocumentCount(done, total);
    onCount_(done, total);
  }

 private:
  std::function<void(int64_t, int64_t)> onCount_;
};

// The exit status of a "Снять отчет" run.
int ReportStatus(reports::RunEnd end) {
  switch (end) {
    case reports::RunEnd::Whole: return kExitOk;
    case reports::RunEnd::NotTaken: return kExitNotTaken;
    case reports::RunEnd::Short:
    case reports::RunEnd::Stopped:
    case reports::RunEnd::Failed: break;
  }
  return kExitFailed;
}

}  // namespace

void GuardStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = fd == STDOUT_FILENO ? ::open("/dev/full", O_WRONLY)
                       : fd == STDIN_FILENO ? ::open("/dev/null", O_RDONLY)
                                            : ::open("/dev/null", O_WRONLY);
    // The lowest free descriptor is the missing one; anything else is not wanted here.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Interrupted reads and writes go on; the run looks at the flag between exchanges.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return firstStopSignal.load(); }

int FinishOutput(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  err << "zorvel-cli: не удалось записать стандартный вывод\n";
  return status == kExitOk || status == kExitNotTaken ? kExitFailed : status;
}

int RunRequest(const Options& o, std::ostream& out, std::ostream& err) {
  if (std::optional<int> status = RunArchiveRequest(o, out, err)) return *status;
  if (std::optional<int> status = RunDataRequest(o, out, err)) return *status;
  if (o.request == kPortsRequest) return ListSerialPorts(out, err);
  const Request* request = nullptr;
  for (const Request& r : kRequests)
    if (o.request == r.name) request = &r;
  if (!request) {
    err << "неизвестный запрос: " << o.request << "\n";
    return kExitUsage;
  }
  // A bound of the report readings set to something unusable is a usage error, told before
  // the register is touched rather than replaced by the default in silence.
  std::string boundsProblem;
  reports::ReadingSettings() = reports::ReaderSettingsFromEnvironment(&boundsProblem);
  if (!boundsProblem.empty()) {
    err << "zorvel-cli: " << boundsProblem << "\n";
    return kExitUsage;
  }
  if (o.device) ::setenv(kDeviceEnvVar, o.device->c_str(), 1);
  if (o.trace) {
    // Opened here the way the driver opens it for each line (a regular file, not through a
    // link, without waiting on a FIFO), so that a file it could not write is said now rather
    // than the trace being lost in silence.
    platform::files::FileFailure failure;
    const int fd = platform::files::OpenRegularFile(*o.trace, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW,
                                                    0600, &failure.refusal, &failure.error);
    if (fd < 0) {
      err << "--trace: не удалось открыть файл " << *o.trace << ": " << failure.Text() << "\n";
      return kExitUsage;
    }
    ::close(fd);
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(*o.trace, ec);
    ::setenv(kTraceEnvVar, ec ? o.trace->c_str() : path.c_str(), 1);
  }

  std::string why;
  if (!platform::automation::Runtime::Initialize(&why)) {
    err << app::CZorvelApp::kRuntimeFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }
  struct Uninit {
    ~Uninit() { platform::automation::Runtime::Uninitialize(); }
  } uninit;

  driver::FiscalDriver driver;
  const bool created = driver.Create(&why);
  SayRefusedEntries(driver, err, created ? std::string() : why);
  if (!created) {
    err << app::CZorvelApp::kDriverFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }

  HeadlessHost host;
  // A long run shows its progress on a terminal: one line on standard error, redrawn in
  // place, out of the way of the journal lines and messages when they go to the same terminal.
  const bool errOnTerminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
  ProgressLine progress(err, errOnTerminal);
  host.onMessage = [&](const std::string& text) {
    progress.Erase();
    err << text << "\n";
    progress.Redraw();
  };
  host.onNote = [&](const std::string& text) {
    progress.Erase();
    err << "zorvel-cli: " << text << "\n";
    progress.Redraw();
  };
  host.unansweredNote = "ответ «Нет» (--yes отвечает «Да»)";
  host.stopRequested = [] { return StopSignal() != 0; };
  if (o.answerYes) host.yesNoAnswer = *o.answerYes ? MessageAnswer::Yes : MessageAnswer::No;
  // Without --yes or --no a user at a terminal is asked; a pipe is never waited on.
  if (!o.answerYes && errOnTerminal && ::isatty(STDIN_FILENO)) {
    host.askUser = [&] {
      progress.Erase();
      const MessageAnswer answer =
          AskOnTerminal(STDIN_FILENO, err, [] { return StopSignal() != 0; }, kAnswerBound);
      progress.Redraw();
      return answer;
    };
  }
  bool fileChoiceCancelled = false;
  host.saveAsResponder = [&](const platform::dialogs::SaveAsRequest& req,
                             int call) -> std::optional<std::string> {
    if (call > 0) {
      fileChoiceCancelled = true;
      // Offered again after "choose another file": there is no other answer to give.
      err << "zorvel-cli: другой файл не задан; выбор файла отменён\n";
      return std::nullopt;
    }
    std::string name = o.file ? ReportFileName(*o.file, req.defaultExtension) : req.initialName;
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
      const std::string& path = reports::ReportFile().ReportPath;
      struct stat st {};
      std::error_code ec;
      if (::stat(path.c_str(), &st) != 0 && std::filesystem::is_symlink(path, ec))
        err << "zorvel-cli: " << path << " — символическая ссылка на несуществующий файл "
            << std::filesystem::read_symlink(path, ec).string()
            << "; задайте --if-exists append или overwrite, чтобы создать его\n";
      else
        err << "zorvel-cli: файл уже существует; задайте --if-exists append или overwrite\n";
      d.Click(platform::dialogs::kIdCancel);
    }
  };
  host.responders[res::IDD_ABOUTBOX] = [&](Dialog& d, MemoryWindow& w) {
    for (const auto& line : w.ListItems(res::IDC_VERSIONS)) out << line << "\n";
    // Which driver answered: a user entry can put another library behind the same name.
    out << "Библиотека драйвера: " << driver.Library() << "\n"
        << "Запись реестра: " << driver.EntryFile() << "\n";
    d.Click(platform::dialogs::kIdOk);
  };

  int status = kExitFailed;
  auto statusLines = [&](MemoryWindow& w) {
    err << "Результат: " << w.Text(res::IDC_RESULT_LINE) << "\n";
    err << "Параметр: " << w.Text(res::IDC_PARAM_LINE) << "\n";
  };
  // What the closing line of a report run tells: the documents of a run over all of them,
  // counted as the run tells them, and whole as their separator lines say.
  std::optional<DocumentCount> documents;
  std::optional<RunFacts> summary;
  auto onDocumentCount = [&](int64_t done, int64_t total) {
    if (!documents) documents.emplace();
    documents->done = done;
    documents->total = total;
    progress.Documents(*documents);
  };
  host.responders[res::IDD_ZORVEL_DIALOG] = [&](Dialog& d, MemoryWindow& w) {
    auto& dlg = static_cast<app::CZorvelDlg&>(d);
    const bool outOnTerminal = &out == &std::cout && ::isatty(STDOUT_FILENO);
    w.onPosition = [&](int id, int position) {
      if (id == res::IDC_PROGRESS) progress.Percent(position);
    };
    w.handOnOnly.insert(res::IDC_JOURNAL);  // printed as it comes, kept nowhere
    w.onListAppend = [&](int id, const std::string& item) {
      if (id != res::IDC_JOURNAL) return;
      // Every document that ends with a separator is whole.
      if (documents && item == reports::kDocumentSeparator) ++documents->whole;
      if (outOnTerminal) progress.Erase();
      out << item << "\n" << std::flush;
      if (outOnTerminal) progress.Redraw();
    };
    const auto started = std::chrono::steady_clock::now();
    if (o.request == "report") {
      summary.emplace();
      if (o.report.type && !o.report.allDocuments) {
        summary->title = reports::BuildReportRequests(*o.report.type, ReportFields(o.report)).title;
        if (summary->title.starts_with(kTitleLead)) summary->title.erase(0, kTitleLead.size());
      }
    }
    dlg.Click(res::IDC_DEVICE_ON);
    if (!w.IsChecked(res::IDC_DEVICE_ON)) {
      err << "zorvel-cli: устройство не включено\n";
      statusLines(w);
      dlg.Click(res::IDC_EXIT);
      return;
    }
    // Its reports look like a real register's: a user is told whose they are.
    if (dlg.DeviceEmulated()) err << kEmulatedDeviceLine << "\n";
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
    reports::ReportFile().FailureTold = false;
    // A signal while the device was being switched on: the request is not begun.
    if (!StopSignal()) (dlg.*(request->handler))();
    // The file could not be opened or written: the report is not in it, whatever the driver says.
    const bool fileNotOpened = reports::ReportFile().FailureTold;
    progress.End();
    const auto took = std::chrono::steady_clock::now() - started;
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
    if (o.request == "report") status = ReportStatus(dlg.LastReportEnd());
    else status = code == 0 ? kExitOk : kExitFailed;
    // A report that was never taken because no file could be chosen or written is no success.
    if (fileChoiceCancelled || fileNotOpened) status = kExitFailed;
    if (summary) {
      summary->end = dlg.LastReportEnd();
      summary->took = took;
      summary->documents = documents;
      if (reports::ReportFile().RunStart && !fileChoiceCancelled && !fileNotOpened)
        summary->file = reports::ReportFile().ReportPath;
    }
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
    CountingDialog dlg(driver, o.password ? *o.password : setting.value, onDocumentCount);
    host.RunModal(dlg);
  }
  driver.Release();
  const int signal = StopSignal();
  if (signal) err << "zorvel-cli: остановлено сигналом " << SignalName(signal) << "\n";
  // Last, so that it is the line a user reads when the run is over.
  if (summary) err << RunSummary(*summary) << "\n";
  return signal ? kExitSignalBase + signal : status;
}

}  // namespace cli
