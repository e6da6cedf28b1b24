// SPDX-License-Identifier: MIT
// The manual pages, English and Russian, and the programs' --help texts name the same options
// and requests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Names {
  std::set<std::string> options;   // "--tcp", "-h"
  std::set<std::string> requests;  // "kkm-state"
  // A request's own options, from a page's "<REQUEST> OPTIONS" section: "report" -> "--type" ...
  std::map<std::string, std::set<std::string>> requestOptions;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The option words at the start of a listing line: "-h,--help", "--tcp PORT", "--if-exists TEXT".
void AddOptionWords(const std::string& head, std::set<std::string>* out) {
  std::string word;
  auto flush = [&] {
    while (!word.empty() && (word.back() == '.' || word.back() == ':')) word.pop_back();
    if (word.size() > 1 && word[0] == '-' && word != "--") out->insert(word);
    word.clear();
  };
  for (char c : head) {
    if (c == ' ' || c == ',' || c == '\t' || c == '[' || c == ']' || c == '=') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
}

// A --help text: option lines start (after indentation) with a dash, the option words up to
// the first gap of two spaces; requests are listed under a "Запросы:" heading.
Names FromHelp(const std::string& text) {
  Names n;
  std::istringstream in(text);
  std::string line;
  bool inRequests = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty()) {
      inRequests = false;
      continue;
    }
    if (t == "Запросы:") {
      inRequests = true;
      continue;
    }
    bool indented = line[0] == ' ' || line[0] == '\t';
    if (!indented) {
      inRequests = false;
      continue;
    }
    std::string head = t.substr(0, t.find("  "));
    if (t[0] == '-') {
      AddOptionWords(head, &n.options);
    } else if (inRequests) {
      n.requests.insert(head.substr(0, head.find(' ')));
    }
  }
  return n;
}

// Plain text of a roff line: no font escapes, "\-" as "-", no macro name.
std::string RoffText(std::string line) {
  if (!line.empty() && line[0] == '.') {
    size_t sp = line.find(' ');
    line = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      char c = line[i + 1];
      if (c == 'f' && i + 2 < line.size()) {
        i += 2;  // \fB, \fI, \fR, \fP
        continue;
      }
      if (c == '-') {
        out += '-';
        ++i;
        continue;
      }
      if (c == '&') {
        ++i;
        continue;
      }
    }
    if (line[i] == '"') continue;
    out += line[i];
  }
  return out;
}

// A manual page: the tags of the ".TP" items in its OPTIONS and REQUESTS sections, and in a
// section "<REQUEST> OPTIONS" for each request with options of its own; in a Russian page the
// sections are ПАРАМЕТРЫ, ЗАПРОСЫ and "ПАРАМЕТРЫ ЗАПРОСА <REQUEST>".
Names FromManPage(const std::string& text) {
  Names n;
  std::istringstream in(text);
  std::string line, section;
  bool tagNext = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = Trim(RoffText(line));
      tagNext = false;
      continue;
    }
    if (line.rfind(".TP", 0) == 0) {
      tagNext = true;
      continue;
    }
    if (!tagNext) continue;
    tagNext = false;
    std::string tag = Trim(RoffText(line));
    const std::string suffix = " OPTIONS", prefix = "ПАРАМЕТРЫ ЗАПРОСА ";
    std::string request;
    if (section.size() > suffix.size() && section.ends_with(suffix))
      request = section.substr(0, section.size() - suffix.size());
    else if (section.size() > prefix.size() && section.starts_with(prefix))
      request = section.substr(prefix.size());
    if (section == "OPTIONS" || section == "ПАРАМЕТРЫ") {
      AddOptionWords(tag, &n.options);
    } else if (!request.empty()) {
      for (char& c : request) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      AddOptionWords(tag, &n.requestOptions[request]);
    } else if (section == "REQUESTS" || section == "ЗАПРОСЫ") {
      n.requests.insert(tag.substr(0, tag.find(' ')));
    }
  }
  return n;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  *status = ::pclose(p);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& w : s) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(ManPageReading, FindsOptionsAndRequestsInBothForms) {
  // A help text in each of the two styles the programs use, and a page that lacks one option.
  const std::string cli11 =
      "zorvel-cli: requests\n"
      "Usage: zorvel-cli [OPTIONS] SUBCOMMAND\n\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  --if-exists TEXT:{append,overwrite}\n"
      "                              what to do - keep or replace\n\n"
      "Запросы:\n"
      "  kkm-state                   state\n"
      "  eklz-state                  EKLZ state\n";
  Names help = FromHelp(cli11);
  EXPECT_EQ(Join(help.options), "--help --if-exists -h");
  EXPECT_EQ(Join(help.requests), "eklz-state kkm-state");

  const std::string plain =
      "Usage: kkm-emulator (--pty | --tcp PORT)\n\n"
      "  --tcp PORT         serve on a TCP port, 0 for a free one; the ready line is the\n"
      "                     address to connect to\n"
      "  -h, --help         show this text\n";
  EXPECT_EQ(Join(FromHelp(plain).options), "--help --tcp -h");

  const std::string page =
      ".TH X 1\n.SH SYNOPSIS\n.B \\-\\-never\n.SH OPTIONS\n.TP\n.BI \\-\\-tcp \" PORT\"\nText "
      "naming \\-\\-other.\n.TP\n.BR \\-\\-help \", \" \\-h\nHelp.\n.SH REQUESTS\n.TP\n"
      ".B kkm-state\nState.\n.SH KKM-STATE OPTIONS\n.TP\n.BI \\-\\-kpk \" N\"\nK.\n"
      ".SH EXAMPLES\n.TP\n.B \\-\\-example\n";
  Names man = FromManPage(page);
  EXPECT_EQ(Join(man.options), "--help --tcp -h");
  EXPECT_EQ(Join(man.requests), "kkm-state");
  ASSERT_EQ(man.requestOptions.size(), 1u);
  EXPECT_EQ(Join(man.requestOptions["kkm-state"]), "--kpk");

  const std::string russian =
      ".TH X 1\n.SH ПАРАМЕТРЫ\n.TP\n.B \\-\\-yes\nДа.\n.SH ЗАПРОСЫ\n.TP\n.B report\nОтчет.\n"
      ".SH ПАРАМЕТРЫ ЗАПРОСА REPORT\n.TP\n.BI \\-\\-type \" ТИП\"\nТип.\n.SH ПРИМЕРЫ\n.TP\n"
      ".B \\-\\-example\n";
  Names ru = FromManPage(russian);
  EXPECT_EQ(Join(ru.options), "--yes");
  EXPECT_EQ(Join(ru.requests), "report");
  ASSERT_EQ(ru.requestOptions.size(), 1u);
  EXPECT_EQ(Join(ru.requestOptions["report"]), "--type");
}

// The ".SH" headings of a page, as plain text.
std::vector<std::string> Headings(const std::string& text) {
  std::vector<std::string> headings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(".SH ", 0) == 0) headings.push_back(Trim(RoffText(line)));
  return headings;
}

// Cyrillic letters are two bytes in UTF-8, the first of them 0xD0 or 0xD1.
bool HasCyrillic(const std::string& text) {
  return text.find('\xD0') != std::string::npos || text.find('\xD1') != std::string::npos;
}

struct Program {
  const char* name;
  const char* executable;
  const char* page;
  bool hasRequests;
  bool russian;  // the page's headings are Russian
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class ManPageAgrees : public ::testing::TestWithParam<Program> {};

TEST_P(ManPageAgrees, WithHelp) {
  const Program& p = GetParam();
  int status = -1;
  std::string help = RunCommand(std::string("'") + p.executable + "' --help 2>&1", &status);
  ASSERT_EQ(status, 0) << help;
  std::string page = ReadFile(p.page);
  ASSERT_FALSE(page.empty()) << p.page;

  // One language in a page's headings.
  for (const std::string& heading : Headings(page))
    EXPECT_EQ(HasCyrillic(heading), p.russian) << p.page << ": .SH " << heading;

  Names fromHelp = FromHelp(help);
  Names fromPage = FromManPage(page);
  // Reading either text wrong would make both sides empty and agree.
  ASSERT_TRUE(fromHelp.options.count("--help")) << help;
  ASSERT_TRUE(fromPage.options.count("--help")) << p.page;
  EXPECT_EQ(Join(fromPage.options), Join(fromHelp.options)) << "options of " << p.name;
  if (p.hasRequests) {
    ASSERT_FALSE(fromHelp.requests.empty()) << help;
  }
  EXPECT_EQ(Join(fromPage.requests), Join(fromHelp.requests)) << "requests of " << p.name;

  // Each request's own options, as "REQUEST --help" lists them, beside the page's section for
  // that request; every request answers --help, so none is skipped.
  std::set<std::string> withOptions;
  for (const std::string& request : fromHelp.requests) {
    std::string own =
        RunCommand(std::string("'") + p.executable + "' " + request + " --help 2>&1", &status);
    ASSERT_EQ(status, 0) << request << ": " << own;
    std::set<std::string> options = FromHelp(own).options;
    ASSERT_TRUE(options.count("--help")) << request << ": " << own;
    options.erase("--help");
    options.erase("-h");
    std::set<std::string> documented = fromPage.requestOptions[request];
    documented.erase("--help");
    documented.erase("-h");
    EXPECT_EQ(Join(documented), Join(options)) << "options of " << p.name << " " << request;
    if (!options.empty()) withOptions.insert(request);
  }
  for (const auto& [request, options] : fromPage.requestOptions) {
    if (!options.empty()) {
      EXPECT_TRUE(withOptions.count(request)) << "the page documents options of " << request;
    }
  }
}

// docs/man holds the Russian pages of the programs; docs/man/en their English pages.
const Program kPrograms[] = {
    {"kkm_emulator_ru", KKM_EMULATOR, ZORVEL_MAN_DIR "/kkm-emulator.1", false, true},
    {"kkm_emulator_en", KKM_EMULATOR, ZORVEL_MAN_DIR "/en/kkm-emulator.1", false, false},
#ifdef ZORVEL_CLI
    {"zorvel_cli_ru", ZORVEL_CLI, ZORVEL_MAN_DIR "/zorvel-cli.1", true, true},
    {"zorvel_cli_en", ZORVEL_CLI, ZORVEL_MAN_DIR "/en/zorvel-cli.1", true, false},
#endif
#ifdef ZORVEL_WINDOW
    {"zorvel_ru", ZORVEL_WINDOW, ZORVEL_MAN_DIR "/zorvel.1", false, true},
    {"zorvel_en", ZORVEL_WINDOW, ZORVEL_MAN_DIR "/en/zorvel.1", false, false},
#endif
};

INSTANTIATE_TEST_SUITE_P(Programs, ManPageAgrees, ::testing::ValuesIn(kPrograms),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
