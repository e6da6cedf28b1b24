// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

// The real headless Chromium that scripts/deps.sh installs, and what the tests read back from
// it: the DOM after its scripts ran, a screenshot, the print preview as pictures of its pages.
namespace pagetest {

// The program of this name in a folder of PATH ("" when none).
std::string FindOnPath(const std::string& name);
// ZORVEL_CHROMIUM when set, else chromium (or chromium-browser) on PATH; "" when there is none.
std::string FindChromium();

class Browser {
 public:
  // Its own empty profile in `work`.
  explicit Browser(std::filesystem::path work);
  // The DOM after the page's scripts ran.
  std::string DumpDom(const std::string& url) const;
  // A screenshot of a window of this size.
  QImage Screenshot(const std::string& url, int width, int height) const;
  // The print preview (A4, as the page asks) as one picture per page, at `dpi`.
  std::vector<QImage> PrintPreview(const std::string& url, int dpi) const;
  // The print preview's text, page by page (pdftotext).
  std::vector<std::string> PrintText(const std::string& url) const;
  // What went wrong in the last call ("" when nothing).
  const std::string& Problem() const { return problem_; }

 private:
  std::vector<std::string> Command(std::vector<std::string> more) const;
  // Prints the page to work/print.pdf; false (and Problem()) when it could not.
  bool PrintPdf(const std::string& url) const;
  std::filesystem::path work_;
  std::string chromium_;
  mutable std::string problem_;
};

std::string FileUrl(const std::filesystem::path& file);

// The most runs of pixels of `rgb` (each channel within `tolerance`) that one row of the image
// crosses: the number of bars of that colour a horizontal line through all of them meets.
int MostRunsInARow(const QImage& image, unsigned rgb, int tolerance = 8);
// Pixels that are not (near) white, and the number of distinct colours.
double InkShare(const QImage& image);
int DistinctColours(const QImage& image);

// The text of the element with this id (tags dropped, entities read), "" with none.
std::string TextOfId(const std::string& dom, const std::string& id);
// The texts of each cell of the table row with this id.
std::vector<std::string> CellsOfRow(const std::string& dom, const std::string& id);
// Reads the entities Chromium's serialiser writes: &nbsp; &amp; &lt; &gt; &quot; &#39;.
std::string Unescape(const std::string& html);

}  // namespace pagetest
