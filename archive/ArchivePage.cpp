// SPDX-License-Identifier: MIT
#include "archive/ArchivePage.h"

#include <cstdio>

namespace archive {

namespace {

// What each kind of part is, as a reader of the page calls it.
std::string PartTitle(const Part& p) {
  const std::string shift = p.shift ? " " + std::to_string(*p.shift) : std::string();
  if (p.kind == "device") return "Сведения об устройстве";
  if (p.kind == "ranges") return "Диапазоны";
  if (p.kind == "activation") return "Итоги активизации";
  if (p.kind == "shift-totals") return "Итоги смены" + shift;
  if (p.kind == "shift-tape") return "Контрольная лента смены" + shift;
  if (p.kind == "shifts-full") return "Итоги по сменам";
  if (p.kind == "dates-full") return "Итоги по датам";
  if (p.kind == "documents") return "Все документы";
  return p.Id();
}

std::string PartEnding(const Part& p) {
  switch (p.state) {
    case PartState::Whole:
      return "целиком";
    case PartState::Pending:
      return "не снята";
    case PartState::Started:
      return "начата и не кончена";
    case PartState::Short:
      break;
  }
  if (p.mark) return *p.mark;
  if (p.reason) return "не целиком: " + *p.reason;
  return "не целиком";
}

// D.M.YY of the window's fields as "20YY-MM-DD".
std::string IsoDate(const int dmy[3]) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + dmy[2], dmy[1], dmy[0]);
  return text;
}

PagePart PagePartOf(const Part& p, const Manifest& m) {
  const std::string file(p.file.View());
  std::string json = file.substr(0, file.rfind('.')) + ".json";
  if (!m.File(json)) json.clear();
  return PagePart{p.Id(),        PartTitle(p), file, json, p.state == PartState::Whole,
                  PartEnding(p), p.taken};
}

}  // namespace

PageModel PageModelOf(const Manifest& m, const VerifyReport& report) {
  PageModel page;
  page.factoryNumber = m.identity.factoryNumber;
  page.eklzNumber = m.identity.eklzNumber;
  page.inn = m.identity.inn;
  page.rnm = m.identity.rnm;
  if (m.ranges) {
    page.periodFrom = IsoDate(m.ranges->dateFrom);
    page.periodTo = IsoDate(m.ranges->dateTo);
  } else if (!report.documentsByDay.empty()) {
    page.periodFrom = report.documentsByDay.front().first;
    page.periodTo = report.documentsByDay.back().first;
  }
  page.shiftCount = static_cast<int64_t>(report.shifts.size());
  page.documentCount = report.documents;
  page.takenStarted = m.started;
  page.takenUpdated = m.updated;
  page.programVersion = m.programVersion;
  page.driverVersion = m.driverVersion;
  page.moneyPlaces = report.moneyPlaces;
  for (const ShiftFigures& s : report.shifts)
    page.shifts.push_back(PageShift{s.number, s.firstDate, s.lastDate, s.documents, s.sales,
                                    s.saleReturns, s.open, s.problem.empty(), s.problem});
  for (const auto& [date, documents] : report.documentsByDay)
    page.days.push_back(PageDay{date, documents});
  page.checked = report.unreadable.empty();
  for (const Check& c : report.checks) {
    PageCheck check{c.number, c.title, c.summary, c.Holds(), {}, c.moreDisagreements};
    for (const Disagreement& d : c.disagreements) check.discrepancies.push_back({d.where, d.what});
    page.checks.push_back(std::move(check));
  }
  return page;
}

bool WriteArchivePage(const std::string& dir, const VerifyReport& report, std::string& problem) {
  // The parts are counted first and their rows written from a second reading: an archive of
  // thousands of parts is never held whole for its page.
  Manifest manifest;
  PageModel::PartRows rows;
  auto count = [&](Part&& p) {
    ++rows.count;
    if (p.state != PartState::Whole) ++rows.notWhole;
  };
  switch (ReadManifest(dir, manifest, problem, count)) {
    case ManifestRead::Missing:
      problem = dir + ": в папке нет manifest.json";
      return false;
    case ManifestRead::Bad:
      return false;
    case ManifestRead::Read:
      break;
  }
  PageModel page = PageModelOf(manifest, report);
  rows.each = [&](const std::function<void(const PagePart&)>& row) {
    Manifest again;
    return ReadManifest(dir, again, problem, [&](Part&& p) { row(PagePartOf(p, again)); }) ==
           ManifestRead::Read;
  };
  page.partRows = std::move(rows);
  return WriteOverviewPage(dir, page, problem);
}

}  // namespace archive
