// SPDX-License-Identifier: MIT
#include "archive/OverviewPage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/files/ReplaceFile.h"

namespace archive {

namespace {

// The page as it is written: gathered into pieces of about 64 KiB handed to write, or kept
// whole when there is nowhere to write it.
using PieceWriter = platform::files::TextWriter;

class PageOut {
 public:
  explicit PageOut(const PieceWriter* write = nullptr) : write_(write) {}
  PageOut& operator+=(std::string_view text) {
    text_.append(text);
    if (write_ && text_.size() >= (1u << 16)) Flush();
    return *this;
  }
  PageOut& operator+=(char c) { return *this += std::string_view(&c, 1); }
  bool Flush() {
    if (write_ && good_ && !text_.empty()) good_ = (*write_)(text_);
    if (write_) text_.clear();
    return good_;
  }
  std::string& Text() { return text_; }

 private:
  const PieceWriter* write_;
  std::string text_;
  bool good_ = true;
};

}  // namespace

namespace {

constexpr const char* kNbsp = "\xC2\xA0";

// Colours of the bars (and of their legend, outside the charts), used nowhere else on the page so
// that a picture of it can be read back.
constexpr const char* kSalesColour = "#1f5fa8";
constexpr const char* kReturnsColour = "#e07b00";
constexpr const char* kDaysColour = "#2e8b57";

std::string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

int64_t Pow10(int places) {
  int64_t p = 1;
  for (int i = 0; i < places; ++i) p *= 10;
  return p;
}

// A step for about `ticks` marks up to `top`: 1, 2 or 5 times a power of ten, at least `least`.
int64_t NiceStep(int64_t top, int ticks, int64_t least) {
  const int64_t rough = std::max<int64_t>(1, (top + ticks - 1) / ticks);
  for (int64_t p = 1;; p *= 10) {
    for (int64_t m : {1, 2, 5}) {
      const int64_t step = m * p;
      if (step >= rough && step >= least) return step;
    }
    if (p > (int64_t{1} << 58) / 10) return rough;
  }
}

// A file of the folder as a link; anything that is not a plain name of a file stays text, so
// the page never points outside its folder.
std::string FileLink(const std::string& name, const std::string& text) {
  const bool plain =
      !name.empty() && name[0] != '.' && name.find_first_of("/\\:?#%\"'<>& ") == std::string::npos;
  if (!plain) return HtmlEscape(name.empty() ? std::string("—") : text);
  return "<a href=\"" + HtmlEscape(name) + "\">" + HtmlEscape(text) + "</a>";
}

const char* Mark(bool holds) { return holds ? "✓" : "✗"; }

constexpr const char* kStyle = R"CSS(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 14px;
       color: #1a1a1a; background: #fff; margin: 0 auto; padding: 16px 24px; max-width: 1100px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 22px 0 8px; border-bottom: 1px solid #bbb; padding-bottom: 3px; }
.summary p { margin: 2px 0; }
.good { color: #13692f; } .bad { color: #b00020; font-weight: bold; }
dl.identity { display: grid; grid-template-columns: max-content auto; gap: 3px 18px; margin: 0; }
dl.identity dt { color: #555; } dl.identity dd { margin: 0; font-weight: bold; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 3px 6px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.n { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
td.mark { text-align: center; font-weight: bold; }
tr.fails td { background: #fdecee; }
ul.discrepancies { margin: 2px 0 0; padding-left: 18px; }
.legend span { display: inline-block; margin-right: 18px; }
.legend i { display: inline-block; width: 12px; height: 12px; margin-right: 5px; vertical-align: -1px;
            border: 1px solid #888; }
.legend .sales { background: #1f5fa8; } .legend .returns { background: #e07b00; }
svg.chart { display: block; width: 100%; height: auto; max-width: 1000px; }
svg.chart text { font-size: 12px; fill: #333; }
svg.chart .axis { stroke: #333; stroke-width: 1; }
svg.chart .grid { stroke: #e2e2e2; stroke-width: 1; }
th[role=button] { cursor: pointer; }
footer { margin-top: 24px; color: #666; font-size: 12px; }
/* The long tables are laid out only when scrolled to: thousands of rows would hold up the
   opening of the page by seconds. */
section.long { content-visibility: auto; }
@page { size: A4; margin: 12mm; }
@media print {
  body { font-size: 10pt; padding: 0; max-width: none; }
  h2 { break-after: avoid; }
  figure, tr { break-inside: avoid; }
  thead { display: table-header-group; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  section.long { content-visibility: visible; }
}
figure { margin: 0 0 8px; }
)CSS";

// Sorts the shifts' table by a column when its heading is pressed, or at the start by
// "#sort=KEY" (or "#sort=-KEY", descending) in the address. The page reads the same without it.
constexpr const char* kScript = R"JS(
(function () {
  var table = document.getElementById('shift-table');
  if (!table) return;
  var body = table.tBodies[0];
  function sortBy(key, descending) {
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.getAttribute('data-' + key), y = b.getAttribute('data-' + key);
      // Counts, sums in hundredths and ISO dates: the shorter is the smaller, then by text.
      var d = (x.length - y.length) || (x < y ? -1 : x > y ? 1 : 0);
      if (d === 0) d = Number(a.getAttribute('data-number')) - Number(b.getAttribute('data-number'));
      return descending ? -d : d;
    });
    rows.forEach(function (r) { body.appendChild(r); });
    table.setAttribute('data-sorted', (descending ? '-' : '') + key);
  }
  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th) {
    var key = th.getAttribute('data-key');
    if (!key) return;
    // The heading itself is the control: a button inside it would print blank in the heading
    // repeated on each printed page.
    th.setAttribute('role', 'button');
    th.setAttribute('tabindex', '0');
    th.title = 'Упорядочить';
    function press() { sortBy(key, table.getAttribute('data-sorted') === key); }
    th.addEventListener('click', press);
    th.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); press(); }
    });
  });
  var m = /^#sort=(-?)([a-z]+)$/.exec(location.hash);
  if (m && table.tHead.querySelector('[data-key="' + m[2] + '"]')) sortBy(m[2], m[1] === '-');
})();
)JS";

struct Axis {
  int64_t top = 1, step = 1;
};

Axis AxisFor(int64_t largest, int64_t least) {
  Axis a;
  a.step = NiceStep(std::max<int64_t>(largest, 1), 5, least);
  a.top = std::max<int64_t>(a.step, (std::max<int64_t>(largest, 1) + a.step - 1) / a.step * a.step);
  return a;
}

// Geometry shared by both charts (SVG user units).
constexpr double kWidth = 1000, kHeight = 330, kLeft = 92, kRight = 16, kTop = 14, kBottom = 72;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

double BarHeight(int64_t value, int64_t top) {
  if (value <= 0) return 0;
  return std::max(2.0, kPlotH * static_cast<double>(value) / static_cast<double>(top));
}

// The frame of a chart: its grid, both axes with their marks, and both axis titles.
void ChartFrame(PageOut& out, const Axis& axis, const std::string& yTitle,
                const std::string& xTitle, const std::vector<std::string>& xLabels,
                const std::function<std::string(int64_t)>& yLabel) {
  for (int64_t v = 0; v <= axis.top; v += axis.step) {
    const double y =
        kTop + kPlotH - kPlotH * static_cast<double>(v) / static_cast<double>(axis.top);
    out += "<line class=\"grid\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + kPlotW) +
           "\" y1=\"" + Num(y) + "\" y2=\"" + Num(y) + "\"/>";
    out += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(y + 4) + "\" text-anchor=\"end\">" +
           HtmlEscape(yLabel(v)) + "</text>";
  }
  out += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft) + "\" y1=\"" +
         Num(kTop) + "\" y2=\"" + Num(kTop + kPlotH) + "\"/>";
  out += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + kPlotW) + "\" y1=\"" +
         Num(kTop + kPlotH) + "\" y2=\"" + Num(kTop + kPlotH) + "\"/>";
  // At most about 25 labels along x, evenly spaced, the first and the last always.
  const std::size_t n = xLabels.size();
  const std::size_t every = std::max<std::size_t>(1, (n + 24) / 25);
  const double slot = n ? kPlotW / static_cast<double>(n) : kPlotW;
  for (std::size_t i = 0; i < n; ++i) {
    // The last label always shows; the regular one just before it gives way if they would touch.
    if (i % every != 0 && i + 1 != n) continue;
    if (i + 1 != n && i + every >= n && n - 1 - i <= (every + 1) / 2) continue;
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
    out += "<text x=\"" + Num(x) + "\" y=\"" + Num(kTop + kPlotH + 16) +
           "\" text-anchor=\"middle\">" + HtmlEscape(xLabels[i]) + "</text>";
  }
  out += "<text x=\"" + Num(kLeft + kPlotW / 2) + "\" y=\"" + Num(kHeight - 30) +
         "\" text-anchor=\"middle\" class=\"axis-title\">" + HtmlEscape(xTitle) + "</text>";
  out += "<text transform=\"translate(16 " + Num(kTop + kPlotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" class=\"axis-title\">" + HtmlEscape(yTitle) +
         "</text>";
}

void ShiftsChart(const PageModel& m, PageOut& out) {
  int64_t largest = 0;
  for (const PageShift& s : m.shifts) largest = std::max({largest, s.sales, s.saleReturns});
  const int64_t unit = Pow10(m.moneyPlaces);
  const Axis axis = AxisFor(largest, unit);  // marks at whole roubles
  std::vector<std::string> labels;
  for (const PageShift& s : m.shifts) labels.push_back(std::to_string(s.number));
  out += "<svg class=\"chart\" id=\"chart-shifts\" viewBox=\"0 0 " + Num(kWidth) + " " +
         Num(kHeight) + "\" role=\"img\" aria-label=\"Продажи и возвраты продаж по сменам\">";
  ChartFrame(out, axis, "Сумма, руб.", "Номер смены", labels,
             [&](int64_t v) { return PageCount(v / unit); });
  const double slot = m.shifts.empty() ? kPlotW : kPlotW / static_cast<double>(m.shifts.size());
  const double bar = slot * 0.38;
  for (std::size_t i = 0; i < m.shifts.size(); ++i) {
    const PageShift& s = m.shifts[i];
    const double x = kLeft + slot * static_cast<double>(i) + slot * 0.12;
    const double hs = BarHeight(s.sales, axis.top), hr = BarHeight(s.saleReturns, axis.top);
    const std::string shift = "Смена " + std::to_string(s.number);
    if (hs > 0)
      out += "<rect class=\"bar sales\" x=\"" + Num(x) + "\" y=\"" + Num(kTop + kPlotH - hs) +
             "\" width=\"" + Num(bar) + "\" height=\"" + Num(hs) + "\" fill=\"" + kSalesColour +
             "\" shape-rendering=\"crispEdges\"><title>" + shift + ": продажи " +
             PageMoney(s.sales, m.moneyPlaces) + "</title></rect>";
    if (hr > 0)
      out += "<rect class=\"bar returns\" x=\"" + Num(x + bar) + "\" y=\"" +
             Num(kTop + kPlotH - hr) + "\" width=\"" + Num(bar) + "\" height=\"" + Num(hr) +
             "\" fill=\"" + kReturnsColour + "\" shape-rendering=\"crispEdges\"><title>" + shift +
             ": возвраты продаж " + PageMoney(s.saleReturns, m.moneyPlaces) + "</title></rect>";
  }
  out += "</svg>";
}

void DaysChart(const PageModel& m, PageOut& out) {
  int64_t largest = 0;
  for (const PageDay& d : m.days) largest = std::max(largest, d.documents);
  const Axis axis = AxisFor(largest, 1);
  std::vector<std::string> labels;
  for (const PageDay& d : m.days) labels.push_back(PageDate(d.date).substr(0, 5));  // ДД.ММ
  out += "<svg class=\"chart\" id=\"chart-days\" viewBox=\"0 0 " + Num(kWidth) + " " +
         Num(kHeight) + "\" role=\"img\" aria-label=\"Документы по дням\">";
  std::string years;
  if (!m.days.empty()) {
    const std::string a = PageDate(m.days.front().date), b = PageDate(m.days.back().date);
    years = a.size() == 10 && b.size() == 10 ? " (" + a + " — " + b + ")" : "";
  }
  ChartFrame(out, axis, "Документов", "Дата" + years, labels,
             [](int64_t v) { return PageCount(v); });
  const double slot = m.days.empty() ? kPlotW : kPlotW / static_cast<double>(m.days.size());
  for (std::size_t i = 0; i < m.days.size(); ++i) {
    const PageDay& d = m.days[i];
    const double h = BarHeight(d.documents, axis.top);
    if (h <= 0) continue;
    out +=
        "<rect class=\"bar day\" x=\"" + Num(kLeft + slot * static_cast<double>(i) + slot * 0.15) +
        "\" y=\"" + Num(kTop + kPlotH - h) + "\" width=\"" + Num(slot * 0.7) + "\" height=\"" +
        Num(h) + "\" fill=\"" + kDaysColour + "\" shape-rendering=\"crispEdges\"><title>" +
        HtmlEscape(PageDate(d.date)) + ": документов " + PageCount(d.documents) + "</title></rect>";
  }
  out += "</svg>";
}

void Row(PageOut& out, const char* id, const char* name, const std::string& value) {
  out += "<dt>";
  out += name;
  out += "</dt><dd id=\"";
  out += id;
  out += "\">" + (value.empty() ? std::string("—") : HtmlEscape(value)) + "</dd>";
}

// The room a long table takes before it is laid out (a row is about 23 pixels), so that the
// scroll bar is right from the start.
std::string LongSize(std::size_t rows) {
  return " style=\"contain-intrinsic-size: auto " + std::to_string(60 + 23 * rows) + "px\"";
}

std::string Period(const std::string& from, const std::string& to) {
  if (from.empty() && to.empty()) return "";
  return PageDate(from) + " — " + PageDate(to);
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\t':
        case '\n':
          out += static_cast<char>(c);
          break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += "\xEF\xBF\xBD";
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence of a scalar value is kept; anything else is one U+FFFD.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool ok = len != 0 && c >= 0xC2 && c <= 0xF4 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      const unsigned c1 = s[i + 1];
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (ok && len == 4) {
      const unsigned c1 = s[i + 1];
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string PageCount(int64_t value) {
  const bool negative = value < 0;
  const uint64_t u = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(u);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += kNbsp;
    out += digits[i];
  }
  return out;
}

std::string PageMoney(int64_t units, int places) {
  places = std::clamp(places, 0, 9);
  const bool negative = units < 0;
  const uint64_t u = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  const uint64_t unit = static_cast<uint64_t>(Pow10(places));
  std::string whole = PageCount(static_cast<int64_t>(u / unit));
  if (negative) whole = "-" + whole;
  if (places == 0) return whole;
  std::string fraction = std::to_string(u % unit);
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  return whole + "," + fraction;
}

std::string PageDate(const std::string& iso) {
  auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (iso[i] < '0' || iso[i] > '9') return false;
    return true;
  };
  const bool date = iso.size() >= 10 && digits(0, 4) && iso[4] == '-' && digits(5, 2) &&
                    iso[7] == '-' && digits(8, 2);
  if (!date) return iso;
  std::string out = iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
  if (iso.size() == 10) return out;
  if (iso.size() == 20 && iso[10] == 'T' && digits(11, 2) && iso[13] == ':' && digits(14, 2) &&
      iso[16] == ':' && digits(17, 2) && iso[19] == 'Z')
    return out + " " + iso.substr(11, 5) + " UTC";
  return iso;
}

namespace {

bool WritePage(const PageModel& m, PageOut& out) {
  const std::size_t failing = static_cast<std::size_t>(
      std::count_if(m.checks.begin(), m.checks.end(), [](const PageCheck& c) { return !c.holds; }));
  const bool rows = static_cast<bool>(m.partRows.each);
  const std::size_t partCount = rows ? static_cast<std::size_t>(m.partRows.count) : m.parts.size();
  const std::size_t shortParts =
      rows ? static_cast<std::size_t>(m.partRows.notWhole)
           : static_cast<std::size_t>(std::count_if(m.parts.begin(), m.parts.end(),
                                                    [](const PagePart& p) { return !p.whole; }));

  out += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Nothing outside this file may be asked for, even by a link or a form.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
  out += "<title>Архив ЭКЛЗ — ККМ " + HtmlEscape(m.factoryNumber) + "</title>\n";
  out += "<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";

  out += "<header class=\"summary\">\n<h1>Архив ЭКЛЗ</h1>\n";
  if (!m.checked)
    out += "<p id=\"verdict\" class=\"bad\">Проверки архива не выполнялись.</p>\n";
  else if (failing == 0)
    out += "<p id=\"verdict\" class=\"good\">✓ Все проверки архива выполнены без расхождений (" +
           PageCount(static_cast<int64_t>(m.checks.size())) + ").</p>\n";
  else
    out += "<p id=\"verdict\" class=\"bad\">✗ Расхождения найдены в проверках: " +
           PageCount(static_cast<int64_t>(failing)) + " из " +
           PageCount(static_cast<int64_t>(m.checks.size())) + ".</p>\n";
  if (shortParts == 0)
    out += "<p id=\"parts-verdict\" class=\"good\">✓ Все части сняты целиком (" +
           PageCount(static_cast<int64_t>(partCount)) + ").</p>\n";
  else
    out += "<p id=\"parts-verdict\" class=\"bad\">✗ Сняты не целиком частей: " +
           PageCount(static_cast<int64_t>(shortParts)) + " из " +
           PageCount(static_cast<int64_t>(partCount)) + ".</p>\n";
  out += "</header>\n";

  out += "<section id=\"register\">\n<h2>Регистратор и архив</h2>\n<dl class=\"identity\">";
  Row(out, "factory-number", "Заводской номер ККМ", m.factoryNumber);
  Row(out, "eklz-number", "Номер ЭКЛЗ", m.eklzNumber);
  Row(out, "inn", "ИНН", m.inn);
  Row(out, "rnm", "РНМ", m.rnm);
  Row(out, "period", "Период", Period(m.periodFrom, m.periodTo));
  Row(out, "shift-count", "Смен", PageCount(m.shiftCount));
  Row(out, "document-count", "Документов", PageCount(m.documentCount));
  Row(out, "taken", "Архив снят", Period(m.takenStarted, m.takenUpdated));
  Row(out, "program-version", "Программа", m.programVersion);
  Row(out, "driver-version", "Драйвер", m.driverVersion);
  out += "</dl>\n</section>\n";

  out += "<section id=\"charts\">\n<h2>Продажи и возвраты продаж по сменам</h2>\n<figure>\n";
  out +=
      "<div class=\"legend\"><span><i class=\"sales\"></i>Продажи</span><span><i "
      "class=\"returns\"></i>Возвраты продаж</span></div>\n";
  ShiftsChart(m, out);
  out += "\n</figure>\n<h2>Документы по дням</h2>\n<figure>\n";
  DaysChart(m, out);
  out += "\n</figure>\n</section>\n";

  out += "<section id=\"checks\">\n<h2>Проверки архива</h2>\n";
  if (!m.checked) out += "<p>Проверки не выполнялись: zorvel-cli verify КАТАЛОГ --html.</p>\n";
  out +=
      "<table "
      "id=\"check-table\">\n<thead><tr><th></th><th>№</th><th>Проверка</th><th>Итог</th></tr></"
      "thead>\n<tbody>\n";
  for (const PageCheck& c : m.checks) {
    out += std::string("<tr class=\"check") + (c.holds ? "" : " fails") + "\" id=\"check-" +
           std::to_string(c.number) + "\" data-holds=\"" + (c.holds ? "1" : "0") +
           "\"><td class=\"mark " + (c.holds ? "good" : "bad") + "\">" + Mark(c.holds) +
           "</td><td class=\"n\">" + std::to_string(c.number) + "</td><td>" + HtmlEscape(c.title) +
           "</td><td>" + HtmlEscape(c.summary);
    if (!c.discrepancies.empty()) {
      out += "<ul class=\"discrepancies\">";
      for (const PageDiscrepancy& d : c.discrepancies)
        out += "<li><span class=\"where\">" + HtmlEscape(d.where) +
               "</span>: <span class=\"what\">" + HtmlEscape(d.what) + "</span></li>";
      if (c.more > 0) out += "<li>и еще расхождений: " + PageCount(c.more) + "</li>";
      out += "</ul>";
    }
    out += "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";

  out +=
      "<section id=\"shifts\" class=\"long\"" + LongSize(m.shifts.size()) +
      ">\n<h2>Смены</h2>\n<table id=\"shift-table\">\n<thead><tr>"
      "<th data-key=\"number\">Смена</th><th data-key=\"first\">Первый документ</th>"
      "<th data-key=\"last\">Последний документ</th><th data-key=\"documents\">Документов</th>"
      "<th data-key=\"sales\">Продажи, руб.</th><th data-key=\"returns\">Возвраты продаж, руб.</th>"
      "<th data-key=\"holds\">Проверка</th></tr></thead>\n<tbody>\n";
  for (const PageShift& s : m.shifts) {
    out += "<tr id=\"shift-" + std::to_string(s.number) + "\"" +
           (s.holds ? "" : " class=\"fails\"") + " data-number=\"" + std::to_string(s.number) +
           "\" data-first=\"" + HtmlEscape(s.firstDate) + "\" data-last=\"" +
           HtmlEscape(s.lastDate) + "\" data-documents=\"" + std::to_string(s.documents) +
           "\" data-sales=\"" + std::to_string(s.sales) + "\" data-returns=\"" +
           std::to_string(s.saleReturns) + "\" data-holds=\"" + (s.holds ? "1" : "0") +
           "\"><td class=\"n\">" + std::to_string(s.number) + "</td><td>" +
           HtmlEscape(PageDate(s.firstDate)) + "</td><td>" + HtmlEscape(PageDate(s.lastDate)) +
           "</td><td class=\"n\">" + PageCount(s.documents) + "</td><td class=\"n\">" +
           PageMoney(s.sales, m.moneyPlaces) + "</td><td class=\"n\">" +
           PageMoney(s.saleReturns, m.moneyPlaces) + "</td><td class=\"mark " +
           (s.holds ? "good" : "bad") + "\"" +
           (s.problem.empty() ? std::string() : " title=\"" + HtmlEscape(s.problem) + "\"") + ">" +
           (s.open && s.holds ? "открыта" : Mark(s.holds)) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";

  out += "<section id=\"parts\" class=\"long\"" + LongSize(partCount) +
         ">\n<h2>Части архива</h2>\n<table id=\"part-table\">\n<thead><tr>"
         "<th></th><th>Часть</th><th>Чем "
         "кончилась</th><th>Снята</th><th>Файлы</th></tr></thead>\n<tbody>\n";
  auto partRow = [&](const PagePart& p) {
    out += std::string("<tr class=\"part") + (p.whole ? "" : " fails") + "\" id=\"part-" +
           HtmlEscape(p.id) + "\"><td class=\"mark " + (p.whole ? "good" : "bad") + "\">" +
           Mark(p.whole) + "</td><td>" + HtmlEscape(p.title.empty() ? p.id : p.title) +
           "</td><td>" + HtmlEscape(p.ending) + "</td><td>" + HtmlEscape(PageDate(p.taken)) +
           "</td><td>" + FileLink(p.file, p.file);
    if (!p.jsonFile.empty()) out += ", " + FileLink(p.jsonFile, p.jsonFile);
    out += "</td></tr>\n";
  };
  if (rows && !m.partRows.each(partRow)) return false;
  if (!rows)
    for (const PagePart& p : m.parts) partRow(p);
  out += "</tbody>\n</table>\n</section>\n";

  out += "<footer>Страница написана программой zorvel-cli " + HtmlEscape(m.programVersion) +
         " по файлам этого каталога (manifest.json и отчетам). Документы по одному — в файлах "
         "отчетов.</footer>\n";
  out += "<script>";
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return true;
}

}  // namespace

std::string OverviewPageHtml(const PageModel& m) {
  PageOut out;
  WritePage(m, out);
  return std::move(out.Text());
}

bool WriteOverviewPage(const std::string& dir, const PageModel& model, std::string& problem) {
  // Written as it is made: the page of thousands of shifts is never held whole.
  std::string error;
  if (platform::files::ReplaceFile(
          std::filesystem::path(dir) / kOverviewPageName,
          [&](const PieceWriter& write) {
            PageOut out(&write);
            return WritePage(model, out) && out.Flush();
          },
          0644, &error))
    return true;
  problem = error;
  return false;
}

}  // namespace archive
