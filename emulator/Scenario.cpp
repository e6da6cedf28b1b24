// SPDX-License-Identifier: MIT
#include "emulator/Scenario.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "emulator/Bytes.h"
#include "emulator/Calendar.h"
#include "emulator/TapeFile.h"
#include "link/DecimalText.h"
#include "platform/files/RegularFile.h"
#include "platform/text/Echo.h"

namespace emulator {
namespace {

using nlohmann::json;
using platform::text::Echo;

// Reads one JSON object, naming every field it is asked for by its path so that a message can
// say exactly what is wrong, and refusing fields it was never asked for (a typo must not pass
// silently as a default).
class Reader {
 public:
  Reader(const json& object, std::string path, const std::string& source)
      : j_(object), path_(std::move(path)), source_(source) {
    if (!j_.is_object()) Fail(path_.empty() ? "сценарий" : path_, "должно быть объектом JSON");
  }
  ~Reader() noexcept(false) {
    if (std::uncaught_exceptions() > 0) return;
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!seen_.count(it.key())) Fail(Name(it.key()), "неизвестное поле");
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Marks the key as known even when it is absent. The null result for an absent key lets the
  // typed readers return early and leave the default in place.
  const json* Find(const std::string& key) {
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  std::string Name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
    throw ScenarioError(source_ + ": " + Echo(field) + ": " + problem);
  }

  template <typename T>
  void Int(const std::string& key, T& out, int64_t lo, int64_t hi) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_number_integer()) Fail(Name(key), Range(lo, hi));
    int64_t x = 0;
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        Fail(Name(key), Range(lo, hi));
      }
      x = static_cast<int64_t>(u);
    } else {
      x = v->get<int64_t>();
    }
    if (x < lo || x > hi) Fail(Name(key), Range(lo, hi));
    out = static_cast<T>(x);
  }
  void Seed(const std::string& key, uint64_t& out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0)) {
      Fail(Name(key), "должно быть целым числом от 0");
    }
    out = v->get<uint64_t>();
  }
  void Bool(const std::string& key, bool& out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_boolean()) Fail(Name(key), "должно быть true или false");
    out = v->get<bool>();
  }
  void Text(const std::string& key, std::string& out, std::size_t maxChars) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) Fail(Name(key), "должно быть текстом");
    std::string s = v->get<std::string>();
    std::size_t chars = 0;
    for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > maxChars)
      Fail(Name(key), "должно быть не длиннее " + std::to_string(maxChars) + " символов");
    out = s;
  }
  void Digits(const std::string& key, std::string& out, std::size_t maxDigits) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) Fail(Name(key), "должно быть текстом из цифр");
    std::string s = v->get<std::string>();
    bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || s.size() > maxDigits) {
      Fail(Name(key), "должно быть от 1 до " + std::to_string(maxDigits) + " цифр");
    }
    out = s;
  }
  void DateField(const std::string& key, Date& out) {
    const json* v = Find(key);
    if (!v) return;
    Date d;
    char tail = 0;
    if (!v->is_string() ||
        std::sscanf(v->get<std::string>().c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day,
                    &tail) != 3 ||
        !IsValidDate(d) || d.year < 2000 || d.year > 2099) {
      Fail(Name(key), "должно быть датой вида \"2004-06-15\" (год от 2000 до 2099)");
    }
    out = d;
  }
  void TimeField(const std::string& key, TimeOfDay& out) {
    const json* v = Find(key);
    if (!v) return;
    TimeOfDay t;
    char tail = 0;
    int n = v->is_string() ? std::sscanf(v->get<std::string>().c_str(), "%2d:%2d:%2d%c", &t.hour,
                                         &t.minute, &t.second, &tail)
                           : 0;
    if ((n != 2 && n != 3) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59) {
      Fail(Name(key), "должно быть временем вида \"10:00\" или \"10:00:00\"");
    }
    if (n == 2) t.second = 0;
    out = t;
  }
  void DateTimeField(const std::string& key, std::optional<DateTime>& out) {
    const json* v = Find(key);
    if (!v) return;
    DateTime dt;
    char sep = 0, tail = 0;
    int n = v->is_string()
                ? std::sscanf(v->get<std::string>().c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c",
                              &dt.date.year, &dt.date.month, &dt.date.day, &sep, &dt.time.hour,
                              &dt.time.minute, &dt.time.second, &tail)
                : 0;
    if (n != 7 || (sep != 'T' && sep != ' ') || !IsValidDate(dt.date) || dt.date.year < 2000 ||
        dt.date.year > 2099 || dt.time.hour < 0 || dt.time.hour > 23 || dt.time.minute < 0 ||
        dt.time.minute > 59 || dt.time.second < 0 || dt.time.second > 59) {
      Fail(Name(key),
           "должно быть датой и временем вида \"2005-04-12 10:00:00\" (год от 2000 до 2099)");
    }
    out = dt;
  }

 private:
  static std::string Range(int64_t lo, int64_t hi) {
    return "должно быть целым числом от " + std::to_string(lo) + " до " + std::to_string(hi);
  }
  const json& j_;
  std::string path_;
  const std::string& source_;
  std::set<std::string> seen_;
};

void ReadDevice(const json& j, DeviceSettings& d, const std::string& source) {
  Reader r(j, "device", source);
  r.Int("mode", d.mode, 0, 255);
  r.Int("sub_mode", d.subMode, 0, 255);
  if (const json* v = r.Find("receipt")) {
    Reader rr(*v, "device.receipt", source);
    rr.Int("state", d.receipt.state, 0, 255);
    rr.Int("number", d.receipt.number, 0, 9999);
    rr.Int("sum", d.receipt.sum, 0, 9999999999LL);
  }
  r.Int("cashier", d.cashier, 0, 99);
  r.Int("hall", d.hall, 0, 255);
  r.Bool("fiscalized", d.fiscalized);
  r.Bool("password_entered", d.passwordEntered);
  r.Text("password", d.password, 16);
  r.Int("decimal_places", d.decimalPlaces, 0, 255);
  r.Int("model", d.model, 0, 255);
  r.Text("firmware_version", d.firmwareVersion, 8);
  r.Digits("factory_number", d.factoryNumber, 12);
  r.Int("port", d.port, 0, 255);
  r.Digits("inn", d.inn, 12);
  r.Digits("rnm", d.rnm, 12);
  r.Digits("eklz_number", d.eklzNumber, 10);
  if (const json* v = r.Find("activation")) {
    Reader ra(*v, "device.activation", source);
    ra.DateField("date", d.activation.date);
    ra.TimeField("time", d.activation.time);
    ra.Int("shift", d.activationShift, 0, 9999);
  }
  if (const json* v = r.Find("fiscalisation")) {
    Reader rf(*v, "device.fiscalisation", source);
    rf.DateField("date", d.fiscalisationDate);
    rf.Int("shift", d.fiscalisationShift, 0, 9999);
  }
  if (const json* v = r.Find("tape")) {
    Reader rt(*v, "device.tape", source);
    rt.Int("chars", d.tapeChars, 1, 255);
    rt.Int("pixels", d.tapePixels, 0, 9999);
  }
  if (const json* v = r.Find("blocks")) {
    if (!v->is_array() || v->size() > 255)
      r.Fail("device.blocks", "должно быть списком не более чем из 255 блоков");
    d.blocks.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      BlockVersion b;
      Reader rb((*v)[i], "device.blocks[" + std::to_string(i) + "]", source);
      rb.Int("version", b.version, 0, 255);
      rb.Int("subversion", b.subversion, 0, 255);
      rb.Int("build", b.build, 0, 65535);
      rb.Int("code_page", b.codePage, 0, 65535);
      d.blocks.push_back(b);
    }
  }
  r.Int("printer_flags", d.printerFlags, 0, 255);
  bool eklzError = d.eklzErrorFlag != 0;
  r.Bool("eklz_error", eklzError);
  d.eklzErrorFlag = eklzError ? 1 : 0;
  r.Int("remaining_reregistrations", d.remainingReregistrations, 0, 99);
  r.Int("activations_made", d.activationsMade, 0, 99);
  r.Int("packet_length", d.packetLength, 0, 9999);
  r.Int("fiscal_memory_shifts", d.fiscalMemoryShifts, 0, 99999999);
  r.Int("non_resettable_base", d.nonResettableBase, 0, 99999999999999LL);
  r.Int("cash_in", d.cashIn, 0, 9999999999LL);
}

void ReadJournal(const json& j, JournalSettings& s, const std::string& source) {
  Reader r(j, "journal", source);
  r.Seed("seed", s.seed);
  r.Int("shifts", s.shifts, 0, 100000);
  if (const json* v = r.Find("receipts_per_shift")) {
    bool ok = v->is_array() && v->size() == 2 && (*v)[0].is_number_integer() &&
              (*v)[1].is_number_integer();
    int64_t lo = ok ? (*v)[0].get<int64_t>() : -1;
    int64_t hi = ok ? (*v)[1].get<int64_t>() : -1;
    if (!ok || lo < 0 || hi < lo || hi > 10000) {
      r.Fail("journal.receipts_per_shift",
             "должно быть парой [min, max], где 0 <= min <= max <= 10000");
    }
    s.minReceipts = static_cast<int>(lo);
    s.maxReceipts = static_cast<int>(hi);
  }
  r.Bool("last_shift_open", s.lastShiftOpen);
  r.Int("first_kpk", s.firstKpk, 1, 99999999);
  if (const json* v = r.Find("tamper")) {
    Reader t(*v, "journal.tamper", source);
    Tamper& x = s.tamper;
    t.Int("missing_kpk", x.missingKpk, 1, 99999999);
    t.Int("repeated_kpk", x.repeatedKpk, 2, 99999999);
    t.Int("date_back_kpk", x.dateBackKpk, 1, 99999999);
    if (const json* w = t.Find("total_off")) {
      Reader o(*w, "journal.tamper.total_off", source);
      o.Int("kpk", x.totalOffKpk, 1, 99999999);
      o.Int("by", x.totalOffBy, -999999999, 999999999);
    }
    if (const json* w = t.Find("shift_total_off")) {
      Reader o(*w, "journal.tamper.shift_total_off", source);
      o.Int("shift", x.shiftTotalOff, 1, 9999);
      o.Int("by", x.shiftTotalOffBy, -999999999, 999999999);
    }
    if (const json* w = t.Find("other_factory_number")) {
      Reader o(*w, "journal.tamper.other_factory_number", source);
      o.Int("kpk", x.otherFactoryKpk, 1, 99999999);
      o.Int("shift", x.otherFactoryShift, 1, 9999);
    }
  }
  // Every KPK number must fit the eight digits a request can carry.
  int64_t most = static_cast<int64_t>(s.firstKpk) +
                 static_cast<int64_t>(s.shifts) * (static_cast<int64_t>(s.maxReceipts) + 2);
  if (most > 99999999) {
    r.Fail("journal", "first_kpk вместе с документами всех смен должен быть меньше 100000000");
  }
}

std::string CheckedDecimal(const json& v, const std::string& field, const Reader& r) {
  if (!v.is_string() || !zvlink::ParseDecimalText(v.get<std::string>())) {
    r.Fail(field, "должно быть текстом из десятичных байтов (по три цифры от 000 до 255 на байт)");
  }
  return v.get<std::string>();
}

void ReadReplies(const json& j, std::vector<ReplyOverride>& out, Reader& top) {
  if (!j.is_object())
    top.Fail("replies", "должно быть объектом вида {\"команда\": ответ или [ответы]}");
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string field = "replies." + it.key();
    if (!zvlink::ParseDecimalText(it.key()) || it.key().empty()) {
      top.Fail(field, "ключ должен быть командой из десятичных байтов");
    }
    ReplyOverride o;
    o.command = it.key();
    if (it->is_array()) {
      if (it->empty()) top.Fail(field, "должно содержать хотя бы один ответ");
      for (std::size_t i = 0; i < it->size(); ++i) {
        o.replies.push_back(CheckedDecimal((*it)[i], field + "[" + std::to_string(i) + "]", top));
      }
    } else {
      o.replies.push_back(CheckedDecimal(*it, field, top));
    }
    out.push_back(std::move(o));
  }
}

void ReadResults(const json& j, Scenario& s, Reader& top) {
  if (!j.is_array()) top.Fail("results", "должно быть списком");
  for (std::size_t i = 0; i < j.size(); ++i) {
    std::string path = "results[" + std::to_string(i) + "]";
    Reader r(j[i], path, s.source);
    const json* cmd = r.Find("command");
    const json* prefix = r.Find("prefix");
    const json* member = r.Find("member");
    int given = (cmd != nullptr) + (prefix != nullptr) + (member != nullptr);
    if (given != 1) r.Fail(path, "нужно ровно одно из полей \"command\", \"prefix\", \"member\"");
    if (member) {
      MemberResult m;
      if (!member->is_string() || member->get<std::string>().empty()) {
        r.Fail(path + ".member", "должно быть именем члена драйвера");
      }
      m.member = member->get<std::string>();
      if (!r.Find("code")) r.Fail(path + ".code", "не задано");
      r.Int("code", m.code, std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max());
      r.Int("times", m.times, 0, 1000000);
      s.memberResults.push_back(m);
    } else {
      ResultOverride o;
      o.prefix = prefix != nullptr;
      o.command =
          CheckedDecimal(o.prefix ? *prefix : *cmd, path + (o.prefix ? ".prefix" : ".command"), r);
      if (o.command.empty()) r.Fail(path, "команда не должна быть пустой");
      if (!r.Find("code")) r.Fail(path + ".code", "не задано");
      r.Int("code", o.code, 0, 255);
      r.Int("times", o.times, 0, 1000000);
      r.Int("skip", o.skip, 0, 1000000);
      s.results.push_back(o);
    }
  }
}

void ReadFaults(const json& j, Faults& f, const std::string& source) {
  Reader r(j, "faults", source);
  if (const json* v = r.Find("link")) {
    if (!v->is_array()) r.Fail("faults.link", "должно быть списком");
    for (std::size_t i = 0; i < v->size(); ++i) {
      std::string path = "faults.link[" + std::to_string(i) + "]";
      Reader rl((*v)[i], path, source);
      LinkFault lf;
      std::string kind;
      rl.Text("kind", kind, 16);
      if (kind == "lost")
        lf.kind = LinkFaultKind::Lost;
      else if (kind == "cut")
        lf.kind = LinkFaultKind::Cut;
      else if (kind == "garbage")
        lf.kind = LinkFaultKind::Garbage;
      else
        rl.Fail(path + ".kind", "должно быть \"lost\", \"cut\" или \"garbage\"");
      rl.Int("at", lf.at, 1, 100000000);
      rl.Int("count", lf.count, 0, 100000000);
      rl.Int("keep_bytes", lf.keepBytes, 0, 100000);
      if (const json* b = rl.Find("bytes")) {
        if (!b->is_array() || b->empty())
          rl.Fail(path + ".bytes", "должно быть списком байтов от 0 до 255");
        for (const json& x : *b) {
          if (!x.is_number_integer() || x.get<int64_t>() < 0 || x.get<int64_t>() > 255) {
            rl.Fail(path + ".bytes", "должно быть списком байтов от 0 до 255");
          }
          lf.bytes.push_back(static_cast<uint8_t>(x.get<int64_t>()));
        }
      }
      if (lf.kind == LinkFaultKind::Garbage && lf.bytes.empty()) {
        rl.Fail(path + ".bytes", "не задано (для garbage нужны байты)");
      }
      f.link.push_back(std::move(lf));
    }
  }
  r.Int("baud", f.baud, 300, 4000000);
  r.Int("byte_delay_us", f.byteDelayUs, 0, 1000000);
  if (const json* v = r.Find("report_without_end")) {
    if (!v->is_string() || !zvlink::ParseDecimalText(v->get<std::string>()) ||
        v->get<std::string>().empty()) {
      r.Fail("faults.report_without_end", "должно быть началом запроса из десятичных байтов");
    }
    f.reportWithoutEnd = v->get<std::string>();
  }
  r.Bool("print_never_finishes", f.printNeverFinishes);
}

// Watches the parser for a key given twice in one object, which the parser itself would take
// silently (the last one winning); *repeated receives the first such key by its path. Each open
// level keeps only its own keys and its place in its parent: the path is put together only for
// the message, so the cost stays with the keys, whatever the nesting.
class KeyChecker {
 public:
  // The parser takes the callback as a std::function and so works on a copy, which is why the
  // result leaves through a pointer that must outlive the parse.
  explicit KeyChecker(std::optional<std::string>* repeated) : repeated_(repeated) {}

  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        CountElement();
        open_.push_back({event == json::parse_event_t::object_start, {}, {}, 0});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_.empty() && parsed.is_string()) {
          Level& level = open_.back();
          level.lastKey = parsed.get<std::string>();
          if (!level.keys.insert(level.lastKey).second && !*repeated_) *repeated_ = KeyPath();
        }
        break;
      case json::parse_event_t::value:
        CountElement();
        break;
    }
    return true;
  }

 private:
  struct Level {
    bool isObject;
    std::set<std::string> keys;
    std::string lastKey;
    std::size_t elements;  // of an array: the values begun in it so far
  };
  void CountElement() {
    if (!open_.empty() && !open_.back().isObject) ++open_.back().elements;
  }
  // The innermost object's last key, named as the readers name fields.
  std::string KeyPath() const {
    std::string path;
    for (const Level& level : open_) {
      if (level.isObject) {
        path += (path.empty() ? "" : ".") + level.lastKey;
      } else {
        path += "[" + std::to_string(level.elements - 1) + "]";
      }
    }
    return path;
  }

  std::optional<std::string>* repeated_;
  std::vector<Level> open_;
};

// A scenario nests five levels at most (faults.link[0].bytes); anything deeper is refused before
// the parser builds it, found in one pass over the text, so that a file of nothing but brackets
// costs no more than reading it. Returns the 1-based byte that went too deep, or 0.
std::size_t TooDeepAt(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxScenarioDepth) return i + 1;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

}  // namespace

Scenario ParseScenario(std::string_view jsonText, std::string_view sourceName) {
  Scenario s;
  s.source = std::string(sourceName);
  // The parser takes a NUL byte for the end of the text, and would pass over whatever follows
  // it; no JSON text holds one.
  if (std::size_t nul = jsonText.find('\0'); nul != std::string_view::npos) {
    throw ScenarioError(s.source + ": это не JSON (байт NUL в позиции " + std::to_string(nul + 1) +
                        ")");
  }
  if (std::size_t at = TooDeepAt(jsonText)) {
    throw ScenarioError(s.source + ": это не сценарий: вложенность глубже " +
                        std::to_string(kMaxScenarioDepth) + " уровней (байт " + std::to_string(at) +
                        ")");
  }
  json j;
  std::optional<std::string> repeated;
  try {
    j = json::parse(jsonText.begin(), jsonText.end(), KeyChecker(&repeated));
  } catch (const json::parse_error& e) {
    throw ScenarioError(s.source + ": это не JSON (ошибка в байте " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number too large for any value (1E400) fails while parsing, but not as a parse error.
    throw ScenarioError(s.source + ": это не JSON (число вне допустимых пределов)");
  }
  if (repeated)
    throw ScenarioError(s.source + ": " + Echo(*repeated) + ": задано больше одного раза");
  Reader top(j, "", s.source);
  if (const json* v = top.Find("device")) ReadDevice(*v, s.device, s.source);
  if (const json* v = top.Find("journal")) ReadJournal(*v, s.journal, s.source);
  if (const json* v = top.Find("clock")) {
    Reader r(*v, "clock", s.source);
    r.DateTimeField("start", s.clock.start);
    r.Int("step_ms", s.clock.stepMs, 0, 3600000);
  }
  if (const json* v = top.Find("printer")) {
    Reader r(*v, "printer", s.source);
    r.Int("lines_per_tick", s.printer.linesPerTick, 1, 100000);
    r.Text("tape_file", s.printer.tapeFile, 4096);
  }
  if (const json* v = top.Find("replies")) ReadReplies(*v, s.replies, top);
  if (const json* v = top.Find("results")) ReadResults(*v, s, top);
  if (const json* v = top.Find("faults")) ReadFaults(*v, s.faults, s.source);
  return s;
}

Scenario LoadScenario(const std::string& path) {
  platform::files::FileRead read = platform::files::ReadRegularFile(path, kMaxScenarioBytes);
  if (!read.Ok())
    throw ScenarioError(path + ": " + platform::files::RefusalText(read, kMaxScenarioBytes));
  Scenario s = ParseScenario(read.text, path);
  // A tape file that is no regular file would hang the first printout (a FIFO) or write into a
  // device: refused with the scenario, before anything is served.
  if (!s.printer.tapeFile.empty()) {
    if (std::string refusal = TapeFileRefusal(s.printer.tapeFile); !refusal.empty()) {
      throw ScenarioError(path + ": printer.tape_file: " + Echo(s.printer.tapeFile, 4096) + ": " +
                          refusal);
    }
  }
  return s;
}

// An explicit delay wins over the baud rate. Otherwise a byte takes ten bit times, rounded to the
// nearest microsecond by adding half the divisor: at 9600 baud (10000000 + 4800) / 9600 gives
// 1042. Zero means no delay.
int ByteDelayMicros(const Faults& faults) {
  if (faults.byteDelayUs > 0) return faults.byteDelayUs;
  if (faults.baud > 0) return static_cast<int>((10LL * 1000000 + faults.baud / 2) / faults.baud);
  return 0;
}

}  // namespace emulator
