// SPDX-License-Identifier: MIT
#include "archive/Manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "archive/Files.h"

namespace archive {

namespace {

constexpr const char* kStateNames[] = {"pending", "started", "whole", "short"};

bool IsHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsDigits(const std::string& text, std::size_t most) {
  return text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string DateText(const int date[3]) {
  return std::to_string(date[0]) + "." + std::to_string(date[1]) + "." + std::to_string(date[2]);
}

bool DateFromText(const std::string& text, int date[3]) {
  int d = 0, m = 0, y = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2d.%2d.%2d%c", &d, &m, &y, &tail) != 3) return false;
  if (d < 1 || d > 31 || m < 1 || m > 12 || y < 0 || y > 99) return false;
  date[0] = d, date[1] = m, date[2] = y;
  return true;
}

// Reads a manifest's JSON field by field; the first thing wrong is kept, with its place.
class Reader {
 public:
  explicit Reader(std::string& problem) : problem_(problem) {}
  bool Fail(const std::string& where, const std::string& what) {
    if (problem_.empty()) problem_ = "manifest.json: " + where + ": " + what;
    return false;
  }
  const Json* Field(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object()) return Fail(where, "должен быть объектом"), nullptr;
    const auto it = object.find(name);
    if (it == object.end()) return Fail(where + "." + name, "нет поля"), nullptr;
    return &*it;
  }
  bool Text(const Json& object, const char* name, const std::string& where, std::string& into,
            std::size_t most = 4096) {
    const Json* v = Field(object, name, where);
    if (!v) return false;
    if (!v->is_string() || v->get_ref<const std::string&>().size() > most)
      return Fail(where + "." + name, "должно быть строкой не длиннее " + std::to_string(most));
    into = v->get<std::string>();
    return true;
  }
  bool Number(const Json& object, const char* name, const std::string& where, int64_t low,
              int64_t high, int64_t& into) {
    const Json* v = Field(object, name, where);
    if (!v) return false;
    if (!v->is_number_integer() || v->get<int64_t>() < low || v->get<int64_t>() > high ||
        (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(high)))
      return Fail(where + "." + name, "должно быть целым числом от " + std::to_string(low) +
                                          " до " + std::to_string(high));
    into = v->get<int64_t>();
    return true;
  }

 private:
  std::string& problem_;
};

constexpr int64_t kMaxOffset = int64_t{1} << 40;

}  // namespace

bool IsArchiveFileName(const std::string& name) {
  return std::any_of(std::begin(kArchiveFiles), std::end(kArchiveFiles),
                     [&](const char* n) { return name == n; });
}

const FileRecord* Manifest::File(const std::string& name) const {
  for (const FileRecord& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

FileRecord& Manifest::FileNamed(const std::string& name) {
  for (FileRecord& f : files)
    if (f.name == name) return f;
  files.push_back(FileRecord{name, 0, Sha256().Hex()});
  return files.back();
}

const char* PartStateName(PartState state) { return kStateNames[static_cast<int>(state)]; }

Json PartToJson(const Part& p) {
  Json part = Json::object({{"id", p.id}, {"kind", p.kind}});
  part["shift"] = p.shift ? Json(*p.shift) : Json(nullptr);
  part["file"] = p.file;
  part["start"] = p.start;
  part["end"] = p.end;
  part["state"] = PartStateName(p.state);
  Json ending = Json::object({{"whole", p.state == PartState::Whole}});
  if (p.mark) ending["mark"] = *p.mark;
  if (p.reason) ending["reason"] = *p.reason;
  part["ending"] = ending;
  if (p.lastWholeKpk) part["lastWholeKpk"] = *p.lastWholeKpk;
  part["counts"] = p.counts;
  part["taken"] = p.taken;
  return part;
}

Json ManifestToJson(const Manifest& m) {
  Json j = Json::object();
  j["format"] = kManifestFormat;
  j["version"] = kManifestVersion;
  j["identity"] = Json::object({{"factoryNumber", m.identity.factoryNumber},
                                {"eklzNumber", m.identity.eklzNumber},
                                {"inn", m.identity.inn},
                                {"rnm", m.identity.rnm}});
  if (m.ranges) {
    const Ranges& r = *m.ranges;
    j["ranges"] = Json::object(
        {{"dates", Json::object({{"from", DateText(r.dateFrom)}, {"to", DateText(r.dateTo)}})},
         {"shifts", Json::object({{"from", r.shiftFrom}, {"to", r.shiftTo}})},
         {"kpk", Json::object({{"from", r.kpkFrom}, {"to", r.kpkTo}})}});
  } else {
    j["ranges"] = nullptr;
  }
  j["taken"] = Json::object({{"started", m.started}, {"updated", m.updated}});
  j["program"] = Json::object({{"name", "zorvel-cli"}, {"version", m.programVersion}});
  j["driver"] = Json::object({{"progId", "AddIn.Fiskolan"}, {"version", m.driverVersion}});
  Json files = Json::array();
  for (const FileRecord& f : m.files)
    files.push_back(Json::object({{"name", f.name}, {"bytes", f.bytes}, {"sha256", f.sha256}}));
  j["files"] = files;
  Json parts = Json::array();
  for (const Part& p : m.parts) parts.push_back(PartToJson(p));
  j["parts"] = parts;
  return j;
}

bool ManifestFromJson(const Json& j, Manifest& m, std::string& problem) {
  problem.clear();
  m = Manifest{};
  Reader r(problem);
  std::string text;
  if (!j.is_object()) return r.Fail("документ", "должен быть объектом");
  if (!r.Text(j, "format", "документ", text)) return false;
  if (text != kManifestFormat) return r.Fail("format", "это не манифест архива zorvel");
  int64_t number = 0;
  if (!r.Number(j, "version", "документ", 1, 1000, number)) return false;
  if (number != kManifestVersion)
    return r.Fail("version", "версия " + std::to_string(number) + " этой программе неизвестна");

  const Json* identity = r.Field(j, "identity", "документ");
  if (!identity) return false;
  for (auto [name, into, most] :
       {std::tuple{"factoryNumber", &m.identity.factoryNumber, 20},
        std::tuple{"eklzNumber", &m.identity.eklzNumber, 20},
        std::tuple{"inn", &m.identity.inn, 20}, std::tuple{"rnm", &m.identity.rnm, 20}}) {
    if (!r.Text(*identity, name, "identity", *into, static_cast<std::size_t>(most))) return false;
    if (!IsDigits(*into, static_cast<std::size_t>(most)))
      return r.Fail(std::string("identity.") + name, "должно состоять из цифр");
  }

  const Json* ranges = r.Field(j, "ranges", "документ");
  if (!ranges) return false;
  if (!ranges->is_null()) {
    Ranges g;
    const Json* dates = r.Field(*ranges, "dates", "ranges");
    const Json* shifts = dates ? r.Field(*ranges, "shifts", "ranges") : nullptr;
    const Json* kpk = shifts ? r.Field(*ranges, "kpk", "ranges") : nullptr;
    if (!kpk) return false;
    for (auto [name, into] : {std::pair{"from", g.dateFrom}, std::pair{"to", g.dateTo}}) {
      if (!r.Text(*dates, name, "ranges.dates", text, 16)) return false;
      if (!DateFromText(text, into))
        return r.Fail(std::string("ranges.dates.") + name, "дата — Д.М.Г, год двумя цифрами");
    }
    int64_t from = 0, to = 0;
    if (!r.Number(*shifts, "from", "ranges.shifts", 1, 9999, from) ||
        !r.Number(*shifts, "to", "ranges.shifts", 1, 9999, to))
      return false;
    g.shiftFrom = static_cast<int>(from), g.shiftTo = static_cast<int>(to);
    if (!r.Number(*kpk, "from", "ranges.kpk", 1, 99999999, g.kpkFrom) ||
        !r.Number(*kpk, "to", "ranges.kpk", 0, 99999999, g.kpkTo))
      return false;
    m.ranges = g;
  }

  const Json* taken = r.Field(j, "taken", "документ");
  if (!taken || !r.Text(*taken, "started", "taken", m.started, 64) ||
      !r.Text(*taken, "updated", "taken", m.updated, 64))
    return false;
  const Json* program = r.Field(j, "program", "документ");
  if (!program || !r.Text(*program, "version", "program", m.programVersion, 64)) return false;
  const Json* driver = r.Field(j, "driver", "документ");
  if (!driver || !r.Text(*driver, "version", "driver", m.driverVersion, 256)) return false;

  const Json* files = r.Field(j, "files", "документ");
  if (!files) return false;
  if (!files->is_array()) return r.Fail("files", "должно быть списком");
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string where = "files[" + std::to_string(i) + "]";
    FileRecord f;
    int64_t bytes = 0;
    if (!r.Text((*files)[i], "name", where, f.name, 64) ||
        !r.Number((*files)[i], "bytes", where, 0, kMaxOffset, bytes) ||
        !r.Text((*files)[i], "sha256", where, f.sha256, 64))
      return false;
    if (!IsArchiveFileName(f.name))
      return r.Fail(where + ".name", "«" + f.name + "» — не файл архива");
    if (m.File(f.name)) return r.Fail(where + ".name", "файл «" + f.name + "» назван дважды");
    if (!IsHex64(f.sha256))
      return r.Fail(where + ".sha256", "должно быть 64 шестнадцатеричными цифрами");
    f.bytes = static_cast<uint64_t>(bytes);
    m.files.push_back(std::move(f));
  }

  const Json* parts = r.Field(j, "parts", "документ");
  if (!parts) return false;
  if (!parts->is_array()) return r.Fail("parts", "должно быть списком");
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const Json& pj = (*parts)[i];
    const std::string where = "parts[" + std::to_string(i) + "]";
    Part p;
    if (!r.Text(pj, "id", where, p.id, 64) || !r.Text(pj, "kind", where, p.kind, 32) ||
        !r.Text(pj, "file", where, p.file, 64))
      return false;
    if (std::none_of(std::begin(kPartKinds), std::end(kPartKinds),
                     [&](const char* k) { return p.kind == k; }))
      return r.Fail(where + ".kind", "неизвестный вид части «" + p.kind + "»");
    if (!IsArchiveFileName(p.file))
      return r.Fail(where + ".file", "«" + p.file + "» — не файл архива");
    for (const Part& other : m.parts)
      if (other.id == p.id) return r.Fail(where + ".id", "часть «" + p.id + "» названа дважды");
    const Json* shift = r.Field(pj, "shift", where);
    if (!shift) return false;
    if (!shift->is_null()) {
      int64_t s = 0;
      if (!r.Number(pj, "shift", where, 1, 9999, s)) return false;
      p.shift = static_cast<int>(s);
    }
    int64_t start = 0, end = 0;
    if (!r.Number(pj, "start", where, 0, kMaxOffset, start) ||
        !r.Number(pj, "end", where, start, kMaxOffset, end))
      return false;
    p.start = static_cast<uint64_t>(start), p.end = static_cast<uint64_t>(end);
    if (!r.Text(pj, "state", where, text, 16)) return false;
    const auto state = std::find(std::begin(kStateNames), std::end(kStateNames), text);
    if (state == std::end(kStateNames))
      return r.Fail(where + ".state", "неизвестное состояние «" + text + "»");
    p.state = static_cast<PartState>(state - std::begin(kStateNames));
    const Json* ending = r.Field(pj, "ending", where);
    if (!ending) return false;
    if (ending->contains("mark")) {
      if (!r.Text(*ending, "mark", where + ".ending", text)) return false;
      p.mark = text;
    }
    if (ending->contains("reason")) {
      if (!r.Text(*ending, "reason", where + ".ending", text)) return false;
      p.reason = text;
    }
    if (pj.contains("lastWholeKpk")) {
      int64_t kpk = 0;
      if (!r.Number(pj, "lastWholeKpk", where, 1, 99999999, kpk)) return false;
      p.lastWholeKpk = kpk;
    }
    const Json* counts = r.Field(pj, "counts", where);
    if (!counts) return false;
    if (!counts->is_object()) return r.Fail(where + ".counts", "должно быть объектом");
    for (const auto& [key, value] : counts->items())
      if (!value.is_number_integer() || value.get<int64_t>() < 0)
        return r.Fail(where + ".counts." + key, "должно быть целым числом не меньше 0");
    p.counts = *counts;
    if (!r.Text(pj, "taken", where, p.taken, 64)) return false;
    const FileRecord* file = m.File(p.file);
    if (p.state != PartState::Pending && (!file || file->bytes < p.end))
      return r.Fail(where + ".end", "часть выходит за записанный размер файла " + p.file);
    m.parts.push_back(std::move(p));
  }
  return true;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string& problem) {
  // The nesting of a manifest is five levels; a deeper text is no manifest and is not parsed.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > 16) {
        problem = "manifest.json: это не манифест: вложенность глубже 16 уровней";
        return false;
      }
    } else if (c == '}' || c == ']')
      --depth;
  }
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) {
    problem = "manifest.json: это не JSON";
    return false;
  }
  return ManifestFromJson(json, manifest, problem);
}

ManifestRead ReadManifest(const std::string& dir, Manifest& manifest, std::string& problem) {
  const std::string path = dir + "/" + kManifestName;
  std::string sizeProblem;
  if (!RegularFileSize(path, sizeProblem) && sizeProblem.empty()) return ManifestRead::Missing;
  std::string text;
  if (!ReadRegularFile(path, kMaxManifestBytes, text, problem)) return ManifestRead::Bad;
  return ParseManifest(text, manifest, problem) ? ManifestRead::Read : ManifestRead::Bad;
}

std::string ManifestText(const Manifest& manifest) {
  // Written part by part, so that a manifest of thousands of parts is never held as one tree.
  Manifest head = manifest;
  head.parts.clear();
  Json top = ManifestToJson(head);
  std::string text = top.dump(1, ' ', false, Json::error_handler_t::replace);
  const std::string empty = "\"parts\": []";
  const std::size_t at = text.rfind(empty);
  if (at == std::string::npos || manifest.parts.empty()) return text + "\n";
  std::string parts = "\"parts\": [";
  for (std::size_t i = 0; i < manifest.parts.size(); ++i) {
    parts += i ? ",\n  " : "\n  ";
    parts += PartToJson(manifest.parts[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  parts += "\n ]";
  return text.substr(0, at) + parts + text.substr(at + empty.size()) + "\n";
}

bool WriteManifest(const std::string& dir, const Manifest& manifest, std::string& problem) {
  return WriteFileAtomically(dir, kManifestName, ManifestText(manifest), problem);
}

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace archive
