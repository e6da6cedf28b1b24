// SPDX-License-Identifier: MIT
#include "cli/Data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
#include <variant>

#include "cli/ExitStatus.h"
#include "cli/OptionValues.h"
#include "cli/RunRequest.h"
#include "devinfo/DeviceLines.h"
#include "platform/files/RegularFile.h"
#include "platform/text/Echo.h"
#include "reports/ReportDecode.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"
#include "reports/ValueLines.h"

namespace cli {

namespace data = reports::data;
using data::Json;

namespace {

// The requests whose journal --json gives as values, and how their lines read.
struct StateRequest {
  const char* name;
  devinfo::Section section;
};
constexpr StateRequest kStateRequests[] = {
    {"kkm-state", devinfo::Section::KkmState},  {"eklz-state", devinfo::Section::EklzState},
    {"registers", devinfo::Section::Registers}, {"blocks", devinfo::Section::Blocks},
    {"ranges", devinfo::Section::Ranges},
};

// The pointer leads into the constant table and stays valid; null means the request has no values
// form, and callers test for it.
const StateRequest* StateRequestNamed(const std::string& name) {
  for (const StateRequest& r : kStateRequests)
    if (name == r.name) return &r;
  return nullptr;
}

// "decode -" reads the report from standard input.
constexpr const char* kStandardInput = "-";

// Told on standard error: at most this many skipped lines one by one, then how many more.
constexpr int kSkippedShown = 50;

// Says each skipped or damaged line on err, up to kSkippedShown, and counts them. The file's
// text goes out through Echo: a hostile file must not reach the terminal's escape sequences.
class SkipTeller : public data::ReportSink {
 public:
  SkipTeller(data::ReportSink& inner, std::ostream& err) : inner_(inner), err_(err) {}
  void RunHead(const Json& head) override { inner_.RunHead(head); }
  void Document(const data::DecodedDocument& document) override {
    inner_.Document(document);
    if (afterPart) afterPart();
  }
  void RunTail(const data::DecodedTail& tail) override {
    inner_.RunTail(tail);
    if (afterPart) afterPart();
  }
  bool TakesPieces() const override { return inner_.TakesPieces(); }
  void FormBegins(Form form) override { inner_.FormBegins(form); }
  void TailFragment(const data::Fragment& fragment) override {
    inner_.TailFragment(fragment);
    if (afterPart) afterPart();
  }
  void TailTextLine(const std::string& line) override {
    inner_.TailTextLine(line);
    if (afterPart) afterPart();
  }
  // Told after each document, each piece of a report and each run, to hand on what has been
  // written so far.
  std::function<void()> afterPart;
  void Skipped(uint64_t line, const std::string& text, const std::string& why) override {
    if (++count < kSkippedShown + 1)
      err_ << "zorvel-cli: строка " << line << " пропущена (" << why << "): «"
           << platform::text::Echo(text) << "»\n";
  }
  void Damaged(uint64_t line, const std::string& why) override {
    if (++count < kSkippedShown + 1) err_ << "zorvel-cli: строка " << line << ": " << why << "\n";
  }
  void Summary() {
    if (count > kSkippedShown)
      err_ << "zorvel-cli: и еще строк пропущено или повреждено: " << count - kSkippedShown << "\n";
  }
  long long count = 0;

 private:
  data::ReportSink& inner_;
  std::ostream& err_;
};

int Decode(const Options& o, std::ostream& out, std::ostream& err) {
  std::ostringstream text;
  std::optional<data::JsonWriter> json;
  std::optional<data::CsvWriter> csv;
  data::ReportSink* sink = nullptr;
  // Written to out only once the file has been read: a file that cannot be read gives no
  // half a document.
  if (o.data.csv)
    sink = &csv.emplace(text);
  else
    sink = &json.emplace(text);
  SkipTeller teller(*sink, err);
  // Documents and runs come only once the file has passed its checks: from then on what is
  // written goes out as it comes, so that a large file's data is never held whole in memory (a
  // file of many single reports, as an archive's shifts.txt, as much as one of many documents).
  teller.afterPart = [&] {
    if (text.tellp() < 64 * 1024) return;
    out << text.view();
    text.str("");
  };
  std::string problem;
  bool read = false;
  if (o.data.decodeFile == kStandardInput) {
    // Opened anew so that its reads are not the character-wise ones of std::cin.
    std::ifstream in("/dev/stdin", std::ios::binary);
    read = in ? data::DecodeReportStream(in, "стандартный ввод", 0, teller, problem)
              : data::DecodeReportStream(std::cin, "стандартный ввод", 0, teller, problem);
  } else {
    read = data::DecodeReportFile(o.data.decodeFile, 0, teller, problem);
  }
  if (!read) {
    err << "zorvel-cli: " << problem << "\n";
    return kExitFailed;
  }
  if (json) json->End();
  teller.Summary();
  out << text.view();
  // Every line read is 0; lines skipped or damaged say the data is not the whole file.
  return teller.count == 0 ? kExitOk : kExitFailed;
}

// A member of an object, or null: what a damaged file or another version leaves out is simply
// not there.
const Json& At(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// What --resume reads from the file: the last whole document of its runs over all documents,
// the register the file was taken from (the last one it names), and the text encoding of its
// last run.
class ResumePoint : public data::LastWholeDocument {
 public:
  void RunHead(const Json& head) override {
    LastWholeDocument::RunHead(head);
    if (At(head, "encoding").is_string()) utf8 = At(head, "encoding") == "utf-8";
    const Json& registers = At(At(head, "register"), "registers");
    Take(factoryNumber, At(registers, "factoryNumber"));
    Take(eklzNumber, At(registers, "eklzNumber"));
    Take(inn, At(registers, "fiscalInn"));
  }
  void Document(const data::DecodedDocument& document) override {
    LastWholeDocument::Document(document);
    for (const data::Fragment& f : document.digital) {
      if (f.Code() != 7) continue;
      Take(factoryNumber, f.At("factoryNumber"));
      Take(eklzNumber, f.At("eklzNumber"));
      Take(inn, f.At("inn"));
    }
  }
  bool Named() const { return !factoryNumber.empty() || !eklzNumber.empty(); }

  std::optional<bool> utf8;
  std::string factoryNumber, eklzNumber, inn;  // digits, as the file has them

 private:
  static void Take(std::string& into, const Json& value) {
    if (value.is_string())
      into = value.get<std::string>();
    else if (value.is_number_integer())
      into = std::to_string(value.get<int64_t>());
  }
  static void Take(std::string& into, const data::Field& value) {
    if (value.kind == data::Field::Kind::Text)
      into = value.text;
    else if (value.kind == data::Field::Kind::Number)
      into = std::to_string(value.number);
  }
};

// A number as digits without leading zeros: the file and the state requests write the same
// number with and without them.
std::string Digits(std::string text) {
  text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
  return text;
}

// The register connected now, as the state requests give it.
struct ConnectedRegister {
  std::string factoryNumber, eklzNumber;
  std::optional<int64_t> lastKpk;  // nothing when the EKLZ did not say it
};

// Reads the factory number, the EKLZ number and the last KPK number of the connected register
// with the state requests, before the file is touched. Their journal and status lines are told
// only when a request fails; the exit status of that request comes back then.
std::variant<ConnectedRegister, int> ReadConnectedRegister(const Options& o, std::ostream& err) {
  ConnectedRegister connected;
  for (const char* request : {"kkm-state", "eklz-state"}) {
    Options state = o;
    state.request = request;
    state.data = DataOptions{};
    state.file.reset();
    std::ostringstream journal, said;
    const int status = RunHandlerRequest(state, journal, said);
    if (status != kExitOk) {
      err << said.str() << "zorvel-cli: --resume: ККМ не прочитана (" << request
          << "); файл не изменен\n";
      return status;
    }
    const Json document = Json::parse(StateJson(request, journal.str()));
    const Json& values = At(document, "values");
    if (At(values, "factoryNumber").is_string())
      connected.factoryNumber = At(values, "factoryNumber").get<std::string>();
    if (At(values, "serialNumber").is_number_integer())
      connected.eklzNumber = std::to_string(At(values, "serialNumber").get<int64_t>());
    if (At(values, "lastKpk").is_number_integer())
      connected.lastKpk = At(values, "lastKpk").get<int64_t>();
  }
  return connected;
}

// The numbers as the register prints them: 12 digits of the factory number, 10 of the EKLZ's.
std::string RegisterName(const std::string& factoryNumber, const std::string& eklzNumber,
                         const std::string& inn) {
  const auto padded = [](const std::string& digits, std::size_t width) {
    if (digits.empty()) return std::string("?");
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
  };
  std::string name = "заводской номер " + padded(Digits(factoryNumber), 12) + ", ЭКЛЗ " +
                     padded(Digits(eklzNumber), 10);
  if (!inn.empty()) name += ", ИНН " + inn;
  return name;
}

// The options that change the report run itself, set where the workflow reads them. An exit
// status when the run is not to be made.
std::optional<int> PrepareReport(const Options& o, std::ostream& err) {
  reports::ReportFile().Utf8 = o.data.utf8;
  reports::DocumentPart part;
  part.from = o.data.fromKpk;
  part.to = o.data.toKpk;
  if (o.data.resume) {
    const std::string path = ReportFileName(*o.file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      err << "zorvel-cli: файла " << path << " нет; снимаются все документы\n";
    } else {
      // Opened first to tell why it cannot be read, in the system's words; a FIFO or a device
      // is refused without waiting on it.
      platform::files::FileFailure failure;
      const int fd =
          platform::files::OpenRegularFile(path, O_RDONLY, 0, &failure.refusal, &failure.error);
      if (fd < 0) {
        err << "zorvel-cli: --resume: невозможно открыть файл " << path << ": " << failure.Text()
            << "\n";
        return kExitFailed;
      }
      ::close(fd);
      ResumePoint last;
      std::string problem;
      if (!data::DecodeReportFile(path, 0, last, problem)) {
        err << "zorvel-cli: " << problem << "\n";
        return kExitFailed;
      }
      // Another register's documents are never added to a file: the file names its register
      // in every document's header, and the connected one says its own.
      if (last.Named() || last.kpk) {
        const auto read = ReadConnectedRegister(o, err);
        if (const int* status = std::get_if<int>(&read)) return *status;
        const ConnectedRegister& now = std::get<ConnectedRegister>(read);
        const auto differ = [](const std::string& a, const std::string& b) {
          return !a.empty() && !b.empty() && Digits(a) != Digits(b);
        };
        if (differ(last.factoryNumber, now.factoryNumber) ||
            differ(last.eklzNumber, now.eklzNumber)) {
          err << "zorvel-cli: --resume: файл " << path << " снят с другой ККМ ("
              << RegisterName(last.factoryNumber, last.eklzNumber, last.inn)
              << "), а подключена ККМ (" << RegisterName(now.factoryNumber, now.eklzNumber, "")
              << "); документы другой ККМ в файл не дописываются, файл не изменен\n";
          return kExitFailed;
        }
        const int64_t lastKpk = now.lastKpk.value_or(INT64_MAX);
        const int64_t end = std::min<int64_t>(lastKpk, o.data.toKpk.value_or(lastKpk));
        if (last.kpk && *last.kpk >= end) {
          err << "zorvel-cli: --resume: в файле " << path << " уже есть все документы: последний "
              << "целый документ — КПК " << *last.kpk << ", последний "
              << (o.data.toKpk && *o.data.toKpk < lastKpk ? "заданный (--to-kpk)" : "в ЭКЛЗ")
              << " — КПК " << end << "; снимать нечего, файл не изменен\n";
          return kExitNotTaken;
        }
      }
      if (last.kpk) {
        part.from = static_cast<int32_t>(std::min<int64_t>(*last.kpk + 1, 100000000));
        err << "zorvel-cli: последний целый документ в файле — КПК " << *last.kpk
            << "; продолжение с КПК " << *part.from << "\n";
      } else {
        err << "zorvel-cli: в файле нет целого документа; снимаются все документы\n";
      }
      // The file stays in the encoding it was written in, unless another one is asked for.
      if (!o.data.encodingGiven && last.utf8) reports::ReportFile().Utf8 = *last.utf8;
    }
  }
  reports::AllDocumentsPart() = part;
  return std::nullopt;
}

// Whether a name is taken by a file that writing it would replace: a regular file (readable
// or not), or a symbolic link that leads nowhere (writing would create its target).
bool NameTaken(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The file --json names, looked at before the register is touched, by the report file's rule:
// a regular file only, an existing one replaced only when asked, a missing folder said now.
// What is wrong with it, or "".
std::string JsonFileProblem(const Options& o) {
  const std::string& path = *o.data.jsonFile;
  struct stat st {};
  const bool overwrite = o.ifExists == "overwrite";
  if (NameTaken(path)) {
    if (overwrite) return {};
    if (::stat(path.c_str(), &st) != 0)
      return "--json: " + path +
             " — символическая ссылка на несуществующий файл; задайте "
             "другой файл или --if-exists overwrite";
    return "--json: файл " + path +
           " уже существует; JSON не дописывается: задайте другой файл "
           "или --if-exists overwrite";
  }
  if (::stat(path.c_str(), &st) == 0)
    return "--json: невозможно открыть файл " + path + ": " +
           platform::files::RefusalText(platform::files::KindOf(st));
  if (errno != ENOENT)
    return "--json: невозможно открыть файл " + path + ": " + platform::files::ErrnoText(errno);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string where = folder.empty() ? "." : folder.string();
  if (::access(where.c_str(), W_OK | X_OK) != 0)
    return "--json: невозможно открыть файл " + path + ": " +
           (errno == ENOENT ? std::string("нет такой папки") : platform::files::ErrnoText(errno));
  return {};
}

// An output stream onto a descriptor, which keeps the errno of the first write that failed.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int Error() const { return error_; }

 protected:
  int overflow(int c) override {
    if (!Drain()) return traits_type::eof();
    if (c != traits_type::eof()) sputc(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const char* at = pbase();
    for (int interrupted = 0; error_ == 0 && at < pptr();) {
      const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (n > 0)
        at += n;
      else if (n < 0 && errno == EINTR && ++interrupted < 100)
        continue;
      else
        error_ = n < 0 ? errno : ENOSPC;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buffer_[64 * 1024];
};

// The run's part of the report file as JSON into jsonFile.
int ExportRun(const Options& o, int status, std::ostream& err) {
  const reports::ReportFileValues& file = reports::ReportFile();
  const auto failed = [status] {
    return status == kExitOk || status == kExitNotTaken ? kExitFailed : status;
  };
  if (!file.RunStart) {
    err << "zorvel-cli: файл JSON не записан: файл отчета не открыт\n";
    return status == kExitOk ? kExitFailed : status;
  }
  const std::string& path = *o.data.jsonFile;
  // Written beside the target and renamed onto it once whole, so that a failed write leaves no
  // half a document: the name then holds what it held before, or nothing.
  const std::filesystem::path target(path);
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  std::string temp = folder + "/." + target.filename().string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    err << "Невозможно открыть файл " << path << ": " << platform::files::ErrnoText(errno) << "\n";
    return failed();
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  DescriptorBuffer buffer(fd);
  std::ostream json(&buffer);
  data::JsonWriter writer(json, o.report.print);
  SkipTeller teller(writer, err);
  std::string problem;
  if (!data::DecodeReportFile(file.ReportPath, *file.RunStart, teller, problem)) {
    ::close(fd);
    ::unlink(temp.c_str());
    err << "zorvel-cli: файл JSON не записан: " << problem << "\n";
    return failed();
  }
  writer.End();
  teller.Summary();
  json.flush();
  int error = buffer.Error();
  if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    err << "Невозможно записать файл " << path << ": " << platform::files::ErrnoText(error) << "\n";
    return failed();
  }
  // Replaced only when asked (checked before the run, and again here by the rename itself,
  // which takes no name that something holds); a FIFO or a device there is never written.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ::unlink(temp.c_str());
    err << "Невозможно открыть файл " << path << ": "
        << platform::files::RefusalText(platform::files::KindOf(st)) << "\n";
    return failed();
  }
  const bool replace = o.ifExists == "overwrite";
  if ((replace
           ? ::rename(temp.c_str(), path.c_str())
           : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    err << "Невозможно записать файл " << path << ": " << platform::files::ErrnoText(error) << "\n";
    return failed();
  }
  std::error_code ec;
  err << "Файл JSON: " << std::filesystem::absolute(path, ec).string() << "\n";
  return status;
}

std::optional<int32_t> KpkOption(const std::string& text, const char* name, std::string& problem) {
  std::optional<int32_t> value = NumberInRange(text, kKpkRange);
  if (!value)
    problem = std::string(name) + ": " + RangeMessage(kKpkRange) + " (задано «" + text + "»)";
  return value;
}

// Texts of options given to CLI11, read once parsing is over.
struct Texts {
  std::string fromKpk, toKpk, encoding;
  CLI::Option *from = nullptr, *to = nullptr, *encodingOpt = nullptr;
};
// CLI11 holds references to these strings until parsing ends, after AddDataOptions has returned,
// hence the static storage. TakeDataOptions reads the same object.
Texts& ParsedTexts() {
  static Texts texts;
  return texts;
}

}  // namespace

void AddDataOptions(CLI::App& cli, DataOptions& d) {
  Texts& t = ParsedTexts();
  t = Texts{};
  CLI::App* report = cli.get_subcommand("report");
  report
      ->add_option("--json", d.jsonFile,
                   "записать рядом с файлом отчета тот же отчет данными JSON в этот файл "
                   "(существующий — только с --if-exists overwrite)")
      ->type_name("FILE");
  // Checked after parsing, so that a wrong name is told with the one it most likely meant.
  t.encodingOpt = report
                      ->add_option("--encoding", t.encoding,
                                   "кодировка файла отчета: cp1251 (так и без параметра) или utf-8")
                      ->type_name("cp1251|utf-8");
  t.from = report
               ->add_option("--from-kpk", t.fromKpk,
                            "с --all-documents: снять документы с этого номера КПК (за последним "
                            "документом — снимать нечего, код 3)")
               ->type_name("N");
  t.to =
      report
          ->add_option("--to-kpk", t.toKpk, "с --all-documents: снять документы по этот номер КПК")
          ->type_name("N");
  report->add_flag("--resume", d.resume,
                   "с --all-documents и --if-exists append: продолжить после последнего целого "
                   "документа файла той же ККМ, в его кодировке");
  for (const StateRequest& r : kStateRequests)
    cli.get_subcommand(r.name)->add_flag(
        "--json", d.json,
        "значения данными JSON вместо строк (\"format\": \"zorvel-state\", \"version\": 1)");

  CLI::App* decode = cli.add_subcommand(
      kDecodeRequest, "прочитать файл отчета этой программы и вывести его данными (JSON или CSV)");
  decode->fallthrough()->group("Запросы");
  decode->get_help_ptr()->group("Параметры");
  decode->add_option("REPORT", d.decodeFile, "файл отчета («-» — стандартный ввод)")->required();
  auto* json = decode->add_flag("--json", d.json, "данные JSON (так и без параметра)");
  auto* csv =
      decode->add_flag("--csv", d.csv, "одна строка на документ: UTF-8 с BOM, поля через «;»");
  json->excludes(csv);
}

std::string TakeDataOptions(Options& o) {
  DataOptions& d = o.data;
  Texts& t = ParsedTexts();
  std::string problem;
  if (o.request == "report") {
    if (t.encodingOpt && t.encodingOpt->count()) {
      if (t.encoding != "cp1251" && t.encoding != "utf-8") {
        problem = "zorvel-cli: --encoding: cp1251 или utf-8, задано «" + t.encoding + "»";
        if (auto near = NearestName(t.encoding, {"cp1251", "utf-8"}))
          problem += "; возможно, имелось в виду " + *near;
        return problem;
      }
    }
    d.utf8 = t.encoding == "utf-8";
    d.encodingGiven = !t.encoding.empty();
    if (t.from && t.from->count()) {
      d.fromKpk = KpkOption(t.fromKpk, "--from-kpk", problem);
      if (!problem.empty()) return problem;
    }
    if (t.to && t.to->count()) {
      d.toKpk = KpkOption(t.toKpk, "--to-kpk", problem);
      if (!problem.empty()) return problem;
    }
    if ((d.fromKpk || d.toKpk || d.resume) && !o.report.allDocuments)
      return "--from-kpk, --to-kpk и --resume — только вместе с --all-documents";
    if (d.fromKpk && d.toKpk && *d.toKpk < *d.fromKpk)
      return "--to-kpk: номер КПК по меньше номера КПК с (--from-kpk)";
    if (d.resume && d.fromKpk) return "--resume: не вместе с --from-kpk (номер берется из файла)";
    if (d.resume && (!o.file || o.ifExists != "append"))
      return "--resume: задайте файл (--file) и --if-exists append";
    if (d.jsonFile) {
      if (d.jsonFile->empty()) return "--json: имя файла не задано";
      std::error_code ec;
      if (o.file && std::filesystem::weakly_canonical(*o.file, ec) ==
                        std::filesystem::weakly_canonical(*d.jsonFile, ec))
        return "--json: файл JSON не может быть файлом отчета";
    }
  }
  return {};
}

std::optional<int> RunDataRequest(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.request == kDecodeRequest) return Decode(o, out, err);
  if (!o.data.Any()) return std::nullopt;
  Options plain = o;
  plain.data = DataOptions{};
  if (o.request == "report") {
    if (o.data.jsonFile) {
      if (const std::string problem = JsonFileProblem(o); !problem.empty()) {
        err << "zorvel-cli: " << problem << "\n";
        return kExitUsage;
      }
    }
    if (const std::optional<int> status = PrepareReport(o, err)) return *status;
    const int status = RunHandlerRequest(plain, out, err);
    reports::AllDocumentsPart() = {};
    if (!o.data.jsonFile) return status;
    return ExportRun(o, status, err);
  }
  if (const StateRequest* r = StateRequestNamed(o.request); r && o.data.json) {
    std::ostringstream journal;
    const int status = RunHandlerRequest(plain, journal, err);
    out << StateJson(o.request, journal.str());
    return status;
  }
  return std::nullopt;
}

std::string StateJson(const std::string& request, const std::string& journal) {
  const StateRequest* r = StateRequestNamed(request);
  Json doc = Json::object();
  // Named and numbered as the report's data are, so that a reader can tell what it holds and
  // refuse a form it does not know (docs/state-data.schema.json).
  doc["format"] = "zorvel-state";
  doc["version"] = 1;
  doc["request"] = request;
  Json values = r && r->section == devinfo::Section::Blocks ? Json::array() : Json::object();
  Json skipped = Json::array();
  std::istringstream lines(journal);
  std::string line;
  uint64_t number = 0;
  int moneyPlaces = 2;
  while (r && std::getline(lines, line)) {
    ++number;
    // The blank line after each block of the block list is no value.
    if (data::Trim(line).empty()) continue;
    std::optional<devinfo::LineValue> v = devinfo::ValueFromLine(r->section, line, moneyPlaces);
    if (!v) {
      skipped.push_back(Json::object({{"line", number}, {"text", line}}));
      continue;
    }
    if (r->section == devinfo::Section::Blocks) {
      if (v->key == "block")
        values.push_back(Json::object({{"block", v->value}}));
      else if (v->key != "listCut" && !values.empty())
        values.back()[v->key] = v->value;
      else if (v->key == "listCut")
        doc["listCut"] = true;
      else
        skipped.push_back(Json::object({{"line", number}, {"text", line}}));
      continue;
    }
    if (v->key == "unavailableGroup") {
      values["unavailableGroups"].push_back(v->value);
      continue;
    }
    values[v->key] = v->value;
    if (v->key == "decimalPlaces" && v->value.is_number() && v->value.get<int64_t>() <= 18)
      moneyPlaces = static_cast<int>(v->value.get<int64_t>());
  }
  doc[r && r->section == devinfo::Section::Blocks ? "blocks" : "values"] = values;
  doc["skipped"] = skipped;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace cli
