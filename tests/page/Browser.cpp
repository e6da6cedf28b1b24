// SPDX-License-Identifier: MIT
#include "tests/page/Browser.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tests/support/Process.h"

namespace pagetest {

namespace fs = std::filesystem;

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(from, to - from)) / name;
    if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return {};
}

std::string FindChromium() {
  if (const char* set = std::getenv("ZORVEL_CHROMIUM"); set && *set) return set;
  for (const char* name : {"chromium", "chromium-browser"})
    if (std::string found = FindOnPath(name); !found.empty()) return found;
  return {};
}

Browser::Browser(fs::path work) : work_(std::move(work)), chromium_(FindChromium()) {
  fs::create_directories(work_ / "profile");
  fs::create_directories(work_ / "home");
}

std::vector<std::string> Browser::Command(std::vector<std::string> more) const {
  std::vector<std::string> argv = {chromium_,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + (work_ / "profile").string()};
  // The sandbox cannot start as root; a user keeps it.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

namespace {
const std::map<std::string, std::optional<std::string>> Env(const fs::path& work) {
  return {{"HOME", (work / "home").string()},
          {"XDG_CONFIG_HOME", (work / "home").string()},
          {"XDG_CACHE_HOME", (work / "home").string()},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}
}  // namespace

std::string Browser::DumpDom(const std::string& url) const {
  problem_.clear();
  if (chromium_.empty()) return problem_ = "no chromium", std::string();
  const testsupport::ProcessResult r =
      testsupport::RunProcess(Command({"--dump-dom", url}), Env(work_), 90);
  if (r.exitStatus != 0 || r.out.empty())
    problem_ = "chromium --dump-dom ended " + std::to_string(r.exitStatus) +
               (r.timedOut ? " (timed out)" : "") + ": " + r.err;
  return r.out;
}

QImage Browser::Screenshot(const std::string& url, int width, int height) const {
  problem_.clear();
  if (chromium_.empty()) return problem_ = "no chromium", QImage();
  const fs::path png = work_ / "screenshot.png";
  fs::remove(png);
  const testsupport::ProcessResult r = testsupport::RunProcess(
      Command({"--hide-scrollbars",
               "--window-size=" + std::to_string(width) + "," + std::to_string(height),
               "--screenshot=" + png.string(), url}),
      Env(work_), 90);
  QImage image(QString::fromStdString(png.string()));
  if (r.exitStatus != 0 || image.isNull())
    problem_ = "chromium --screenshot ended " + std::to_string(r.exitStatus) + ": " + r.err;
  return image.convertToFormat(QImage::Format_RGB32);
}

bool Browser::PrintPdf(const std::string& url) const {
  problem_.clear();
  if (chromium_.empty()) return problem_ = "no chromium", false;
  const fs::path pdf = work_ / "print.pdf";
  fs::remove(pdf);
  const testsupport::ProcessResult r = testsupport::RunProcess(
      Command({"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string(), url}), Env(work_), 90);
  if (r.exitStatus != 0 || !fs::exists(pdf)) {
    problem_ = "chromium --print-to-pdf ended " + std::to_string(r.exitStatus) + ": " + r.err;
    return false;
  }
  return true;
}

std::vector<std::string> Browser::PrintText(const std::string& url) const {
  if (!PrintPdf(url)) return {};
  const testsupport::ProcessResult t = testsupport::RunProcess(
      {FindOnPath("pdftotext"), "-layout", (work_ / "print.pdf").string(), "-"}, {}, 60);
  if (t.exitStatus != 0) {
    problem_ = "pdftotext ended " + std::to_string(t.exitStatus) + ": " + t.err;
    return {};
  }
  std::vector<std::string> pages;
  std::size_t from = 0;
  for (std::size_t at; (at = t.out.find('\f', from)) != std::string::npos; from = at + 1)
    pages.push_back(t.out.substr(from, at - from));
  if (from < t.out.size()) pages.push_back(t.out.substr(from));
  return pages;
}

std::vector<QImage> Browser::PrintPreview(const std::string& url, int dpi) const {
  if (!PrintPdf(url)) return {};
  const fs::path pdf = work_ / "print.pdf";
  const fs::path pages = work_ / "pages";
  fs::remove_all(pages);
  fs::create_directories(pages);
  const testsupport::ProcessResult p =
      testsupport::RunProcess({FindOnPath("pdftoppm"), "-r", std::to_string(dpi), "-png",
                               pdf.string(), (pages / "page").string()},
                              {}, 60);
  if (p.exitStatus != 0) {
    problem_ = "pdftoppm ended " + std::to_string(p.exitStatus) + ": " + p.err;
    return {};
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(pages)) files.push_back(e.path());
  // page-1.png, page-2.png, …, page-10.png: by number, not by text.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.stem().string(), y = b.stem().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::vector<QImage> images;
  for (const fs::path& f : files)
    images.push_back(
        QImage(QString::fromStdString(f.string())).convertToFormat(QImage::Format_RGB32));
  return images;
}

std::string FileUrl(const fs::path& file) { return "file://" + fs::absolute(file).string(); }

int MostRunsInARow(const QImage& image, unsigned rgb, int tolerance) {
  const int r0 = (rgb >> 16) & 0xFF, g0 = (rgb >> 8) & 0xFF, b0 = rgb & 0xFF;
  int most = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      const bool match = std::abs(qRed(p) - r0) <= tolerance &&
                         std::abs(qGreen(p) - g0) <= tolerance &&
                         std::abs(qBlue(p) - b0) <= tolerance;
      if (match && !inside) ++runs;
      inside = match;
    }
    most = std::max(most, runs);
  }
  return most;
}

double InkShare(const QImage& image) {
  if (image.isNull()) return 0;
  int64_t ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qRed(line[x]) < 235 || qGreen(line[x]) < 235 || qBlue(line[x]) < 235) ++ink;
  }
  return static_cast<double>(ink) / (static_cast<double>(image.width()) * image.height());
}

int DistinctColours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) colours.insert(line[x] & 0xFFFFFF);
  }
  return static_cast<int>(colours.size());
}

std::string Unescape(const std::string& html) {
  static const std::pair<std::string, std::string> entities[] = {
      {"&nbsp;", "\xC2\xA0"}, {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""},       {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    bool done = false;
    if (html[i] == '&')
      for (const auto& [entity, text] : entities)
        if (html.compare(i, entity.size(), entity) == 0) {
          out += text;
          i += entity.size();
          done = true;
          break;
        }
    if (!done) out += html[i++];
  }
  return out;
}

namespace {
std::string DropTags(const std::string& html) {
  std::string out;
  bool tag = false;
  for (char c : html) {
    if (c == '<')
      tag = true;
    else if (c == '>')
      tag = false;
    else if (!tag)
      out += c;
  }
  return Unescape(out);
}

// The content of the element whose start tag holds id="id", up to the end tag `close`.
std::string ContentOf(const std::string& dom, const std::string& id, const std::string& close) {
  const std::size_t at = dom.find("id=\"" + id + "\"");
  if (at == std::string::npos) return {};
  const std::size_t open = dom.find('>', at);
  const std::size_t end = dom.find(close, open);
  if (open == std::string::npos || end == std::string::npos) return {};
  return dom.substr(open + 1, end - open - 1);
}
}  // namespace

std::string TextOfId(const std::string& dom, const std::string& id) {
  const std::size_t at = dom.find("id=\"" + id + "\"");
  if (at == std::string::npos) return {};
  const std::size_t start = dom.rfind('<', at);
  std::string tag;
  for (std::size_t i = start + 1;
       i < dom.size() && std::isalnum(static_cast<unsigned char>(dom[i])); ++i)
    tag += dom[i];
  return DropTags(ContentOf(dom, id, "</" + tag + ">"));
}

std::vector<std::string> CellsOfRow(const std::string& dom, const std::string& id) {
  const std::string row = ContentOf(dom, id, "</tr>");
  std::vector<std::string> cells;
  for (std::size_t at = row.find("<td"); at != std::string::npos; at = row.find("<td", at + 1)) {
    const std::size_t open = row.find('>', at), end = row.find("</td>", at);
    if (open == std::string::npos || end == std::string::npos) break;
    cells.push_back(DropTags(row.substr(open + 1, end - open - 1)));
  }
  return cells;
}

}  // namespace pagetest
