// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "cli/RunRequest.h"
#include "cli/SerialPorts.h"
#include "cli/Terminal.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/files/RegularFile.h"
#include "reports/Catalogue.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace cli {

namespace {

// Code points in UTF-8 text: what a terminal column counts.
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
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
        if (auto near = NearestName(name, names)) text += "; возможно, имелось в виду " + *near;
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
      if (auto near = NearestName(a, RequestNames(cli)))
        return text + "; возможно, имелось в виду " + *near;
      return text + "; запросы: " + Joined(RequestNames(cli));
    }
    const std::vector<const CLI::Option*> operands = Operands(*scope);
    if (operandsTaken < operands.size()) {
      ++operandsTaken;
      continue;
    }
    std::string text = "лишний аргумент «" + a + "»: ";
    if (optionsEnded && a.starts_with("-")) text += "после «--» параметры не читаются; ";
    if (operands.empty()) return text + "запрос " + scope->get_name() + " аргументов не принимает";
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
  AddDataOptions(cli, o.data);         // --json, decode, --encoding, --from-kpk, --resume
  AddArchiveRequests(cli, o.archive);  // archive, verify

  // The report's parameters, as the "Параметры" page holds them.
  CLI::App* report = cli.get_subcommand("report");
  std::string type, dateFrom, dateTo, kpk, shiftFrom, shiftTo;
  bool noPrint = false, print = false;
  auto* typeOpt =
      report
          ->add_option("--type", type,
                       "тип отчета: 0 document (документ по номеру КПК), 1 activation "
                       "(итоги активизации), 2 shift (итоги смены), 3 tape (контрольная лента "
                       "смены), 4 dates-short, 5 dates-full (по датам краткий, полный), "
                       "6 shifts-short, 7 shifts-full (по сменам краткий, полный)")
          ->type_name("ТИП");
  // Numbers are taken as text and read by DecimalFromText: a leading zero is no octal.
  auto* kpkOpt = report->add_option("--kpk", kpk, "номер КПК, от 1 до 99999999")->type_name("N");
  auto* sfOpt =
      report->add_option("--shift-from", shiftFrom, "смена с, от 1 до 9999")->type_name("N");
  auto* stOpt = report->add_option("--shift-to", shiftTo, "смена по, от 1 до 9999")->type_name("N");
  auto* dfOpt = report
                    ->add_option("--date-from", dateFrom,
                                 "дата с: Д.М.Г (день 1–31, месяц 1–12, год двумя цифрами "
                                 "0–99)")
                    ->type_name("Д.М.Г");
  auto* dtOpt = report->add_option("--date-to", dateTo, "дата по: Д.М.Г, как --date-from")
                    ->type_name("Д.М.Г");
  auto* printOpt = report->add_flag("--print", print, "печатать отчет на ККМ (так и без флага)");
  auto* noPrintOpt = report->add_flag("--no-print", noPrint, "не печатать отчет на ККМ");
  printOpt->excludes(noPrintOpt);
  report->add_flag("--all-documents", o.report.allDocuments,
                   "снять все документы по номеру КПК, один за другим");

  const std::vector<std::string> given =
      RequestBeforeOptionsEnd(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), cli);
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
  for (auto [opt, text, into, name] :
       {std::tuple{f, &file, &o.file, "--file"}, std::tuple{tr, &trace, &o.trace, "--trace"}}) {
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
      if (auto near = NearestName(ifExists, {"append", "overwrite"}))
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
        err << name << ": дата — Д.М.Г, три числа через точку, например 15.6.04 (задано «" << *text
            << "»)\n";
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

int RunRequest(const Options& o, std::ostream& out, std::ostream& err) {
  if (std::optional<int> status = RunArchiveRequest(o, out, err)) return *status;
  if (std::optional<int> status = RunDataRequest(o, out, err)) return *status;
  return RunHandlerRequest(o, out, err);
}

}  // namespace cli
