// SPDX-License-Identifier: MIT
#include "devinfo/DeviceLines.h"

#include <utility>

namespace devinfo {

namespace data = reports::data;

namespace {

bool Labelled(LineKind kind) {
  return kind != LineKind::Whole && kind != LineKind::Numbered && kind != LineKind::Group &&
         kind != LineKind::Cut;
}

std::string Number(int64_t n) { return std::to_string(n); }

std::string Joined(const LineData& v, char separator, int parts) {
  std::string out = Number(v.number) + separator + Number(v.second);
  if (parts == 3) out += separator + Number(v.third);
  return out;
}

// The value of a labelled line in its kind's form.
std::string ValueText(const DeviceLine& line, const LineData& v, Writer writer) {
  switch (line.kind) {
    case LineKind::Int:
      return Number(v.number);
    case LineKind::Money:
      return data::DecimalString(v.number, 2);
    case LineKind::Date:
      return Joined(v, '/', 3);
    case LineKind::DottedDate:
      return Joined(v, writer == Writer::Journal ? '/' : '.', 3);
    case LineKind::Time:
      return Joined(v, ':', 3);
    case LineKind::HourMinute:
    case LineKind::Mode:
      return Joined(v, line.kind == LineKind::Mode ? '.' : ':', 2);
    case LineKind::Text:
    case LineKind::Cut:
      return std::string(v.text);
    case LineKind::IntOrShort:
      return v.shortReply ? std::string(kShortReplyText) : Number(v.number);
    case LineKind::MoneyOrShort:
      return v.shortReply ? std::string(kShortReplyText) : data::DecimalString(v.number, 2);
    case LineKind::Flag:
      return line.means ? "1" : "0";
    case LineKind::Whole:
    case LineKind::Numbered:
    case LineKind::Group:
      break;
  }
  return {};
}

std::string Lead(const DeviceLine& line, Writer writer) {
  return std::string(line.label) + ":" +
         std::string(writer == Writer::Dump ? line.dumpGap : std::string_view(" "));
}

// The typed value of a labelled line, or nothing when the text is not in the line's form.
std::optional<Json> Typed(const DeviceLine& line, std::string_view value, int moneyPlaces) {
  // A value the dump could not read is no value of any kind.
  if (value.starts_with(kNotReadText) && value.substr(kNotReadText.size()).starts_with("("))
    return Json(nullptr);
  auto orNothing = [](auto optional) -> std::optional<Json> {
    if (!optional) return std::nullopt;
    return Json(*optional);
  };
  switch (line.kind) {
    case LineKind::Int:
      return orNothing(data::NumberFromText(value));
    case LineKind::MoneyOrShort:
      if (value == std::string_view(kShortReplyText)) return Json(nullptr);
      [[fallthrough]];
    case LineKind::Money: {
      const auto v = data::HundredthsFromText(value);
      if (!v) return std::nullopt;
      return Json(data::DecimalString(*v, moneyPlaces));
    }
    case LineKind::IntOrShort:
      if (value == std::string_view(kShortReplyText)) return Json(nullptr);
      return orNothing(data::NumberFromText(value));
    case LineKind::Date:
    case LineKind::DottedDate:
      return orNothing(data::IsoDate(value));
    case LineKind::Time:
    case LineKind::HourMinute:
      return orNothing(data::IsoTime(value));
    case LineKind::Text:
      return Json(std::string(value));
    case LineKind::Mode: {
      const auto p = data::NumberPair(value, '.');
      if (!p) return std::nullopt;
      Json mode = Json::object();
      mode["mode"] = p->first;
      mode["subMode"] = p->second;
      return mode;
    }
    case LineKind::Flag:
      // Written with the digit the flag has.
      if (value != (line.means ? "1" : "0")) return std::nullopt;
      return Json(line.means != 0);
    case LineKind::Whole:
    case LineKind::Numbered:
    case LineKind::Group:
    case LineKind::Cut:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string LineText(const DeviceLine& line, const LineData& value, Writer writer) {
  switch (line.kind) {
    case LineKind::Whole:
      return std::string(line.label);
    case LineKind::Numbered:
      return std::string(line.label) + " (" + Number(value.number) + ")";
    case LineKind::Group:
      return Number(value.number) + std::string(line.label);
    default:
      return Lead(line, writer) + ValueText(line, value, writer);
  }
}

std::string NotReadText(const DeviceLine& line, std::string_view reason) {
  return Lead(line, Writer::Dump) + std::string(kNotReadText) + std::string(reason);
}

std::optional<LineValue> ValueFromLine(Section section, std::string_view line, int moneyPlaces) {
  const std::string_view whole = data::Trim(line);
  auto lines = [section](LineKind kind, auto&& each) -> std::optional<LineValue> {
    for (const DeviceLine& l : kDeviceLines) {
      if (l.section != section || l.kind != kind) continue;
      if (std::optional<LineValue> v = each(l)) return v;
    }
    return std::nullopt;
  };
  // The kinds without a colon first: a whole line, a state with its number, a group, a cut list.
  if (auto v = lines(LineKind::Whole, [&](const DeviceLine& l) -> std::optional<LineValue> {
        if (whole != data::Trim(l.label)) return std::nullopt;
        return LineValue{l.key, l.means != 0};
      }))
    return v;
  if (auto v = lines(LineKind::Numbered, [&](const DeviceLine& l) -> std::optional<LineValue> {
        const std::string_view name = data::Trim(l.label);
        if (!whole.starts_with(name) || !whole.substr(name.size()).starts_with(" (") ||
            !whole.ends_with(")"))
          return std::nullopt;
        const auto n =
            data::NumberFromText(whole.substr(name.size() + 2, whole.size() - name.size() - 3));
        if (!n) return std::nullopt;
        return LineValue{l.key, *n};
      }))
    return v;
  if (auto v = lines(LineKind::Group, [&](const DeviceLine& l) -> std::optional<LineValue> {
        if (!whole.ends_with(l.label)) return std::nullopt;
        const auto group = data::NumberFromText(whole.substr(0, whole.find('.')));
        if (!group) return std::nullopt;
        return LineValue{l.key, *group};
      }))
    return v;
  if (auto v = lines(LineKind::Cut, [&](const DeviceLine& l) -> std::optional<LineValue> {
        if (!whole.starts_with(data::Trim(l.label))) return std::nullopt;
        return LineValue{l.key, std::string(whole)};
      }))
    return v;

  const std::size_t colon = whole.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view label = data::Trim(whole.substr(0, colon));
  const std::string_view value = data::Trim(whole.substr(colon + 1));
  for (const DeviceLine& l : kDeviceLines) {
    if (l.section != section || !Labelled(l.kind) || data::Trim(l.label) != label) continue;
    std::optional<Json> typed = Typed(l, value, moneyPlaces);
    if (!typed) return std::nullopt;
    return LineValue{l.key, std::move(*typed)};
  }
  return std::nullopt;
}

}  // namespace devinfo
