// SPDX-License-Identifier: MIT
#include "emulator/Scenario.h"

#include <cstdio>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "emulator/Bytes.h"
#include "emulator/Calendar.h"
#include "platform/files/RegularFile.h"

namespace emulator {
namespace {

using nlohmann::json;

// Text from the file (a field name, a key) goes into a message cut to this many characters,
// with control characters shown as "?", so that a hostile key cannot flood or garble it.
constexpr std::size_t kMaxEchoChars = 60;

// Counts characters by the bytes that start one, so a UTF-8 character is never cut in half by the
// limit. Bytes above 0x7F pass unchanged.
std::string Echo(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool starts = (c & 0xC0) != 0x80;
    // The counter is compared before it grows, so a text of exactly 60 characters comes back whole
    // and the 61st brings the ellipsis.
    if (starts && chars++ == kMaxEchoChars) return out + "…";
    out += c < 0x20 || c == 0x7F ? '?' : text[i];
  }
  return out;
}

// Reads one JSON object, naming every field it is asked for by its path so that a message can
// say exactly what is wrong, and refusing fields it was never asked for (a typo must not pass
// silently as a default).
class Reader {
 public:
  // Keeps references to the object and the source name, so both must outlive the reader.
  Reader(const json& object, std::string path, const std::string& source)
      : j_(object), path_(std::move(path)), source_(source) {
    if (!j_.is_object()) Fail(path_.empty() ? "the scenario" : path_, "must be an object");
  }
  // Checks for unknown fields at the end of the reader's scope, when all lookups have been made.
  // Destructors are noexcept by default, and without noexcept(false) the throw from Fail would end
  // the program.
  ~Reader() noexcept(false) {
    // While another exception is unwinding, a second throw would end the program, so the first
    // problem is the one reported.
    if (std::uncaught_exceptions() > 0) return;
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!seen_.count(it.key())) Fail(Name(it.key()), "is not a known field");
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

  // The bounds must fit T, since the value is narrowed to it after the check without a further
  // test.
  template <typename T>
  void Int(const std::string& key, T& out, int64_t lo, int64_t hi) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_number_integer()) Fail(Name(key), Range("must be a whole number", lo, hi));
    int64_t x = 0;
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      // A value above the signed maximum would wrap on the cast: 18446744073709551615 would turn
      // into -1 and could pass a range that admits negatives.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        Fail(Name(key), Range("must be a whole number", lo, hi));
      }
      x = static_cast<int64_t>(u);
    } else {
      x = v->get<int64_t>();
    }
    if (x < lo || x > hi) Fail(Name(key), Range("must be a whole number", lo, hi));
    out = static_cast<T>(x);
  }
  // Apart from Int because a seed may use all 64 bits, beyond what the signed bounds there can
  // express.
  void Seed(const std::string& key, uint64_t& out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0)) {
      Fail(Name(key), "must be a whole number of 0 or more");
    }
    out = v->get<uint64_t>();
  }
  void Bool(const std::string& key, bool& out) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_boolean()) Fail(Name(key), "must be true or false");
    out = v->get<bool>();
  }
  void Text(const std::string& key, std::string& out, std::size_t maxChars) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) Fail(Name(key), "must be a text");
    std::string s = v->get<std::string>();
    std::size_t chars = 0;
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted, so a two-byte letter
    // is one character.
    for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > maxChars) Fail(Name(key), "must be at most " + std::to_string(maxChars) + " characters");
    out = s;
  }
  // The value stays text, so leading zeros survive; a JSON number is refused.
  void Digits(const std::string& key, std::string& out, std::size_t maxDigits) {
    const json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) Fail(Name(key), "must be a text of digits");
    std::string s = v->get<std::string>();
    bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || s.size() > maxDigits) {
      Fail(Name(key), "must be 1 to " + std::to_string(maxDigits) + " digits");
    }
    out = s;
  }
  void DateField(const std::string& key, Date& out) {
    const json* v = Find(key);
    if (!v) return;
    Date d;
    char tail = 0;
    // The trailing %c catches anything after the day: "2024-01-05x" yields 4 conversions instead
    // of 3 and is refused.
    if (!v->is_string() ||
        std::sscanf(v->get<std::string>().c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day,
                    &tail) != 3 ||
        !IsValidDate(d) || d.year < 2000 || d.year > 2099) {
      Fail(Name(key), "must be a date \"YYYY-MM-DD\" from 2000 to 2099");
    }
    out = d;
  }
  void TimeField(const std::string& key, TimeOfDay& out) {
    const json* v = Find(key);
    if (!v) return;
    TimeOfDay t;
    char tail = 0;
    // Two conversions mean hours and minutes, three mean seconds as well; a value that is not a
    // text counts as 0 and is refused below.
    int n = v->is_string() ? std::sscanf(v->get<std::string>().c_str(), "%2d:%2d:%2d%c", &t.hour,
                                         &t.minute, &t.second, &tail)
                           : 0;
    if ((n != 2 && n != 3) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59) {
      Fail(Name(key), "must be a time \"HH:MM\" or \"HH:MM:SS\"");
    }
    if (n == 2) t.second = 0;
    out = t;
  }
  // An absent field leaves the optional as it was. A given one needs its seconds, unlike
  // TimeField.
  void DateTimeField(const std::string& key, std::optional<DateTime>& out) {
    const json* v = Find(key);
    if (!v) return;
    DateTime dt;
    char sep = 0, tail = 0;
    int n = v->is_string() ? std::sscanf(v->get<std::string>().c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c",
                                         &dt.date.year, &dt.date.month, &dt.date.day, &sep,
                                         &dt.time.hour, &dt.time.minute, &dt.time.second, &tail)
                           : 0;
    // Seven conversions are the six numbers and the separator. The %c for the separator takes any
    // character, so it is checked here.
    if (n != 7 || (sep != 'T' && sep != ' ') || !IsValidDate(dt.date) || dt.date.year < 2000 ||
        dt.date.year > 2099 || dt.time.hour < 0 || dt.time.hour > 23 || dt.time.minute < 0 ||
        dt.time.minute > 59 || dt.time.second < 0 || dt.time.second > 59) {
      Fail(Name(key), "must be a date and time \"YYYY-MM-DD HH:MM:SS\" from 2000 to 2099");
    }
    out = dt;
  }

 private:
  static std::string Range(const char* what, int64_t lo, int64_t hi) {
    return std::string(what) + " from " + std::to_string(lo) + " to " + std::to_string(hi);
  }
  const json& j_;
  std::string path_;
  const std::string& source_;
  std::set<std::string> seen_;
};

// Overwrites the settings the file names and leaves the others as passed in. Nested objects get
// readers of their own inside the if blocks, so their unknown fields are reported as each block
// ends.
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
    if (!v->is_array() || v->size() > 255) r.Fail("device.blocks", "must be a list of at most 255 blocks");
    // A given list replaces the default blocks, and an empty list leaves none.
    d.blocks.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      BlockVersion b;
      // Built anew for each element, so an unknown field is named with its index, such as
      // device.blocks[2].size.
      Reader rb((*v)[i], "device.blocks[" + std::to_string(i) + "]", source);
      rb.Int("version", b.version, 0, 255);
      rb.Int("subversion", b.subversion, 0, 255);
      rb.Int("build", b.build, 0, 65535);
      rb.Int("code_page", b.codePage, 0, 65535);
      d.blocks.push_back(b);
    }
  }
  r.Int("printer_flags", d.printerFlags, 0, 255);
  // The file gives a boolean while the settings hold a number, so the flag passes through a bool
  // that starts from the present value; any nonzero value is stored as 1.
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
    // The order matters: the elements are indexed only once the value is known to be an array of
    // two.
    bool ok = v->is_array() && v->size() == 2 && (*v)[0].is_number_integer() &&
              (*v)[1].is_number_integer();
    int64_t lo = ok ? (*v)[0].get<int64_t>() : -1;
    int64_t hi = ok ? (*v)[1].get<int64_t>() : -1;
    if (!ok || lo < 0 || hi < lo || hi > 10000) {
      r.Fail("journal.receipts_per_shift", "must be [min, max] with 0 <= min <= max <= 10000");
    }
    s.minReceipts = static_cast<int>(lo);
    s.maxReceipts = static_cast<int>(hi);
  }
  r.Bool("last_shift_open", s.lastShiftOpen);
  r.Int("first_kpk", s.firstKpk, 1, 99999999);
  // Every KPK number must fit the eight digits a request can carry.
  int64_t most = static_cast<int64_t>(s.firstKpk) +
                 static_cast<int64_t>(s.shifts) * (static_cast<int64_t>(s.maxReceipts) + 2);
  // Checked last, when shifts, receipts and first_kpk have their final values, defaults included.
  // Each shift counts as its most receipts plus 2: with first_kpk 1, 100 shifts and at most 50
  // receipts the sum is 1 + 100 * 52 = 5201.
  if (most > 99999999) {
    r.Fail("journal", "first_kpk plus the documents of all shifts must stay below 100000000");
  }
}

std::string CheckedDecimal(const json& v, const std::string& field, const Reader& r) {
  if (!v.is_string() || !FromDecimalText(v.get<std::string>())) {
    r.Fail(field, "must be a decimal-byte text (three digits 000 to 255 per byte)");
  }
  return v.get<std::string>();
}

// The keys are commands rather than fixed names, so this object is walked directly and the top
// reader serves only to report errors.
void ReadReplies(const json& j, std::vector<ReplyOverride>& out, Reader& top) {
  if (!j.is_object()) top.Fail("replies", "must be an object of command text: reply or [replies]");
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string field = "replies." + it.key();
    if (!FromDecimalText(it.key()) || it.key().empty()) {
      top.Fail(field, "the key must be a command as decimal-byte text");
    }
    ReplyOverride o;
    o.command = it.key();
    if (it->is_array()) {
      if (it->empty()) top.Fail(field, "must hold at least one reply");
      for (std::size_t i = 0; i < it->size(); ++i) {
        o.replies.push_back(CheckedDecimal((*it)[i], field + "[" + std::to_string(i) + "]", top));
      }
    } else {
      o.replies.push_back(CheckedDecimal(*it, field, top));
    }
    out.push_back(std::move(o));
  }
}

// Sorts the entries into two lists: member results go to memberResults and command or prefix
// results to results, each in file order.
void ReadResults(const json& j, Scenario& s, Reader& top) {
  if (!j.is_array()) top.Fail("results", "must be a list");
  for (std::size_t i = 0; i < j.size(); ++i) {
    std::string path = "results[" + std::to_string(i) + "]";
    Reader r(j[i], path, s.source);
    // All three are looked up before the choice is judged, so giving two of them is reported as
    // such and not as an unknown field.
    const json* cmd = r.Find("command");
    const json* prefix = r.Find("prefix");
    const json* member = r.Find("member");
    int given = (cmd != nullptr) + (prefix != nullptr) + (member != nullptr);
    if (given != 1) r.Fail(path, "needs exactly one of \"command\", \"prefix\", \"member\"");
    if (member) {
      MemberResult m;
      if (!member->is_string() || member->get<std::string>().empty()) {
        r.Fail(path + ".member", "must be the name of a driver member");
      }
      m.member = member->get<std::string>();
      // Int passes over an absent field without a word, so a required one has to be tested first.
      if (!r.Find("code")) r.Fail(path + ".code", "is missing");
      // A member takes any signed 32-bit code, while a command's code below is a single byte. A
      // skip given with a member is refused as unknown, because it is never looked up in this
      // branch.
      r.Int("code", m.code, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      r.Int("times", m.times, 0, 1000000);
      s.memberResults.push_back(m);
    } else {
      ResultOverride o;
      o.prefix = prefix != nullptr;
      o.command = CheckedDecimal(o.prefix ? *prefix : *cmd, path + (o.prefix ? ".prefix" : ".command"), r);
      if (o.command.empty()) r.Fail(path, "the command must not be empty");
      if (!r.Find("code")) r.Fail(path + ".code", "is missing");
      r.Int("code", o.code, 0, 255);
      r.Int("times", o.times, 0, 1000000);
      r.Int("skip", o.skip, 0, 1000000);
      s.results.push_back(o);
    }
  }
}

// Appends link faults in file order and reads the other fault settings. Baud and byte delay may
// both be given; ByteDelayMicros decides between them.
void ReadFaults(const json& j, Faults& f, const std::string& source) {
  Reader r(j, "faults", source);
  if (const json* v = r.Find("link")) {
    if (!v->is_array()) r.Fail("faults.link", "must be a list");
    for (std::size_t i = 0; i < v->size(); ++i) {
      std::string path = "faults.link[" + std::to_string(i) + "]";
      Reader rl((*v)[i], path, source);
      LinkFault lf;
      std::string kind;
      rl.Text("kind", kind, 16);
      if (kind == "lost") lf.kind = LinkFaultKind::Lost;
      else if (kind == "cut") lf.kind = LinkFaultKind::Cut;
      else if (kind == "garbage") lf.kind = LinkFaultKind::Garbage;
      else rl.Fail(path + ".kind", "must be \"lost\", \"cut\" or \"garbage\"");
      rl.Int("at", lf.at, 1, 100000000);
      rl.Int("count", lf.count, 0, 100000000);
      rl.Int("keep_bytes", lf.keepBytes, 0, 100000);
      if (const json* b = rl.Find("bytes")) {
        if (!b->is_array() || b->empty()) rl.Fail(path + ".bytes", "must be a list of bytes 0 to 255");
        for (const json& x : *b) {
          // The type is tested first, since reading a text as a number would throw the library's
          // exception instead of a ScenarioError.
          if (!x.is_number_integer() || x.get<int64_t>() < 0 || x.get<int64_t>() > 255) {
            rl.Fail(path + ".bytes", "must be a list of bytes 0 to 255");
          }
          lf.bytes.push_back(static_cast<uint8_t>(x.get<int64_t>()));
        }
      }
      if (lf.kind == LinkFaultKind::Garbage && lf.bytes.empty()) {
        rl.Fail(path + ".bytes", "is missing (garbage needs its bytes)");
      }
      f.link.push_back(std::move(lf));
    }
  }
  r.Int("baud", f.baud, 300, 4000000);
  r.Int("byte_delay_us", f.byteDelayUs, 0, 1000000);
  if (const json* v = r.Find("report_without_end")) {
    if (!v->is_string() || !FromDecimalText(v->get<std::string>()) || v->get<std::string>().empty()) {
      r.Fail("faults.report_without_end", "must be the start of a request as decimal-byte text");
    }
    f.reportWithoutEnd = v->get<std::string>();
  }
  r.Bool("print_never_finishes", f.printNeverFinishes);
}

// Watches the parser for a key given twice in one object, which the parser itself would take
// silently (the last one winning); *repeated receives the first such key by its path.
class KeyChecker {
 public:
  // The parser takes the callback as a std::function and so works on a copy, which is why the
  // result leaves through a pointer that must outlive the parse.
  explicit KeyChecker(std::optional<std::string>* repeated) : repeated_(repeated) {}

  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        // Taken before the push, because ChildPath names the value from its parent, which is still
        // on top of the stack.
        std::string path = ChildPath();
        open_.push_back({event == json::parse_event_t::object_start, std::move(path), {}, {}, 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_.empty() && parsed.is_string()) {
          Container& c = open_.back();
          c.lastKey = parsed.get<std::string>();
          // A failed insert means the key was seen before in this object. In {"a": [{"b": 1, "b":
          // 2}]} the result is a[0].b, built from the array's path a, the element index 0 and the
          // last key.
          if (!c.keys.insert(c.lastKey).second && !*repeated_) *repeated_ = ChildPath();
        }
        break;
      case json::parse_event_t::value:
        // Plain elements advance the index here and containers do so in ChildPath, so in [5, {}]
        // the object is number 1.
        if (!open_.empty() && !open_.back().isObject) ++open_.back().elements;
        break;
    }
    return true;
  }

 private:
  struct Container {
    bool isObject;
    std::string path;
    std::set<std::string> keys;
    std::string lastKey;
    std::size_t elements;
  };
  // The path of the value that starts now, named as the readers name fields.
  std::string ChildPath() {
    if (open_.empty()) return {};
    Container& c = open_.back();
    // Asking for an element's path also uses up its index, so this may be called only once for
    // each container in an array.
    if (!c.isObject) return c.path + "[" + std::to_string(c.elements++) + "]";
    return c.path.empty() ? c.lastKey : c.path + "." + c.lastKey;
  }

  std::optional<std::string>* repeated_;
  std::vector<Container> open_;
};

}  // namespace

// Parses the text, refuses repeated keys, then hands each section to its reader. Every section is
// optional and keeps its defaults when absent; the first problem found ends the parse with a
// ScenarioError.
Scenario ParseScenario(std::string_view jsonText, std::string_view sourceName) {
  Scenario s;
  s.source = std::string(sourceName);
  // The parser takes a NUL byte for the end of the text, and would pass over whatever follows
  // it; no JSON text holds one.
  if (std::size_t nul = jsonText.find('\0'); nul != std::string_view::npos) {
    throw ScenarioError(s.source + ": not valid JSON (a NUL byte at byte " + std::to_string(nul + 1) +
                        ")");
  }
  json j;
  std::optional<std::string> repeated;
  try {
    j = json::parse(jsonText.begin(), jsonText.end(), KeyChecker(&repeated));
  } catch (const json::parse_error& e) {
    throw ScenarioError(s.source + ": not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number too large for any value (1E400) fails while parsing, but not as a parse error.
    throw ScenarioError(s.source + ": not valid JSON (a number out of range)");
  }
  // Tested before the sections are read, because the parsed tree holds only the last of the
  // repeated values.
  if (repeated) throw ScenarioError(s.source + ": " + Echo(*repeated) + ": is given more than once");
  // The empty path keeps a leading dot out of top-level names. This reader lives until the return,
  // when unknown top-level sections are refused.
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

// The path doubles as the source name in messages, and the size limit applies before any parsing.
Scenario LoadScenario(const std::string& path) {
  platform::files::FileRead read = platform::files::ReadRegularFile(path, kMaxScenarioBytes);
  if (!read.Ok()) throw ScenarioError(path + ": " + platform::files::RefusalText(read, kMaxScenarioBytes));
  return ParseScenario(read.text, path);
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
