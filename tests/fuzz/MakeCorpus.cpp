// SPDX-License-Identifier: MIT
// Writes seed inputs for the fuzz targets from what the emulated register really says: a
// session of the commands the utility and the driver send (switching on, state, EKLZ state,
// registers, blocks, the report mode and report readings), and the replies to them.
//   make_fuzz_corpus <corpus folder>     (tests/fuzz/corpus)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "link/Frame.h"
#include "reports/Catalogue.h"
#include "reports/RequestView.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void Write(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Decimal(const Bytes& bytes) {
  std::string out;
  char group[4];
  for (uint8_t b : bytes) {
    std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(b));
    out += group;
  }
  return out;
}

// A command sequence as the emulator target reads it: a length byte before each command.
Bytes Session(const std::vector<Bytes>& commands) {
  Bytes out;
  for (const Bytes& c : commands) {
    out.push_back(static_cast<uint8_t>(c.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// A reading: the request, then "175005" until the end of data, then "175006".
void Reading(emulator::Device& d, const Bytes& request, std::vector<Bytes>& commands,
             std::vector<Bytes>& replies) {
  commands.push_back(request);
  replies.push_back(d.Execute(request));
  for (int n = 0; n < 400; ++n) {
    const Bytes next = {175, 5};
    commands.push_back(next);
    replies.push_back(d.Execute(next));
    if (replies.back().size() >= 2 && replies.back()[1] == 218) break;
  }
  commands.push_back({175, 6});
  replies.push_back(d.Execute(commands.back()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  emulator::Scenario s;
  s.journal.shifts = 3;
  s.journal.minReceipts = 1;
  s.journal.maxReceipts = 3;
  s.journal.lastShiftOpen = false;
  emulator::Device d(s);
  const int firstShift = s.device.activationShift + 1;

  std::vector<Bytes> commands = {
      {17, 1},         {63},    {69},    {174}, {145, 15, 0, 0}, {145, 26, 0, 0},
      {145, 28, 0, 0}, {34, 1}, {34, 4}, {16}};
  std::vector<Bytes> replies;
  for (const Bytes& c : commands) replies.push_back(d.Execute(c));
  const Bytes enter = {29, 6, 2, '3', '0'};
  commands.push_back(enter);
  replies.push_back(d.Execute(enter));
  // Both forms of every report type, as the catalogue asks for them, and of one document.
  reports::MainWindowFields fields;
  fields.ShiftFrom = firstShift;
  fields.ShiftTo = firstShift + 1;
  fields.KpkNumber = 2;
  fields.DateFromDay = 1, fields.DateFromMonth = 1, fields.DateFromYear = 4;
  fields.DateToDay = 31, fields.DateToMonth = 12, fields.DateToYear = 5;
  auto bytesOf = [](const std::string& text) {
    Bytes out;
    for (size_t at = 0; at + 3 <= text.size(); at += 3)
      out.push_back(static_cast<uint8_t>(std::stoi(text.substr(at, 3))));
    return out;
  };
  for (int type = 0; type <= 7; ++type) {
    const reports::ReportRequests r = reports::BuildReportRequests(type, fields);
    Reading(d, bytesOf(r.digital), commands, replies);
    Reading(d, bytesOf(r.text), commands, replies);
  }
  const reports::ReportRequests doc = reports::BuildDocumentRequests(3);
  Reading(d, bytesOf(doc.digital), commands, replies);

  // emulator: the whole session, and its first part alone.
  Write(root / "emulator" / "session", Session(commands));
  Write(root / "emulator" / "state-and-mode",
        Session(std::vector<Bytes>(commands.begin(), commands.begin() + 11)));

  // linkclient: real replies as answers, after noise, after a wrong sequence number, and cut.
  auto piece = [](uint8_t kind, const Bytes& bytes) {
    Bytes out = {kind, static_cast<uint8_t>(std::min<size_t>(bytes.size(), 255))};
    out.insert(out.end(), bytes.begin(), bytes.begin() + out[1]);
    return out;
  };
  for (size_t i : {size_t{1}, size_t{3}, size_t{11}, size_t{12}}) {
    const Bytes& reply = replies.at(i);
    Bytes answer = {1};
    for (uint8_t b : piece(1, reply)) answer.push_back(b);
    Write(root / "linkclient" / ("answer-" + std::to_string(i)), answer);
    Bytes noisy = {2};
    for (uint8_t b : piece(0, {0xFF, 0x02, 0x00, 0x03, 0xFF, 0x17})) noisy.push_back(b);
    for (uint8_t b : piece(3, {})) noisy.push_back(b);
    for (uint8_t b : piece(2, reply)) noisy.push_back(b);
    for (uint8_t b : piece(1, reply)) noisy.push_back(b);
    Write(root / "linkclient" / ("noisy-" + std::to_string(i)), noisy);
    Bytes frame = zvlink::EncodeFrame(1, reply);
    frame.resize(frame.size() / 2);
    Bytes cut = {1};
    for (uint8_t b : piece(0, frame)) cut.push_back(b);
    for (uint8_t b : piece(3, {})) cut.push_back(b);
    for (uint8_t b : piece(1, reply)) cut.push_back(b);
    Write(root / "linkclient" / ("cut-" + std::to_string(i)), cut);
  }

  // dump: the codes and member numbers, then the "069", "174" and register replies as text,
  // then device texts. Byte 0 is the code (modulo 7) and what the input drives (divided by 7:
  // 0 the whole dump and the range query, then in turn the query alone, the link lost early,
  // the link lost among the registers, a file appended to); byte 1 the blocks (modulo 5) and,
  // divided by 5, the status look at which the link is lost.
  {
    const std::string text = Decimal(replies.at(2)) + "\n" + Decimal(replies.at(3)) + "\n" +
                             Decimal(replies.at(4)) + "\nA.4\n000012345678\n007712345678\n" +
                             "000056781234";
    auto dumpSeed = [&](const std::string& name, uint8_t byte0, uint8_t byte1) {
      Bytes dump = {byte0, byte1, 6, 0, 0, 36, 12, 2, 40, 7};
      dump.insert(dump.end(), text.begin(), text.end());
      Write(root / "dump" / name, dump);
    };
    for (uint8_t code : {uint8_t{0}, uint8_t{3}, uint8_t{4}})
      dumpSeed("register-code-" + std::to_string(code), code, 2);
    dumpSeed("query-alone", 7 * 1, 2);
    dumpSeed("lost-at-first-look", 7 * 2, 2 + 5 * 0);
    dumpSeed("lost-before-registers", 7 * 2, 2 + 5 * 2);
    dumpSeed("lost-in-registers-10", 7 * 3, 2 + 5 * 6);
    dumpSeed("lost-in-registers-40", 7 * 3, 2 + 5 * 36);
    dumpSeed("appended", 7 * 4, 2);
  }
  // driver: the register's own replies to the commands the driver's members send, in the
  // target's order, with one left out (the register answers it) and one cut short.
  {
    emulator::Device fresh(s);
    const std::vector<Bytes> driverCommands = {{17, 1},
                                               {63},
                                               {16},
                                               {69},
                                               {174},
                                               {145, 15, 0, 0},
                                               {145, 26, 0, 0},
                                               {34, 1},
                                               {33},
                                               {29, 6, 2, '3', '0'},
                                               {30, 2, '3', '0'},
                                               {32}};
    Bytes all, cut;
    for (size_t i = 0; i < driverCommands.size(); ++i) {
      const Bytes reply = fresh.Execute(driverCommands[i]);
      if (i) all.push_back(0xFF), cut.push_back(0xFF);
      all.insert(all.end(), reply.begin(), reply.end());
      if (i == 1)
        cut.insert(cut.end(), reply.begin(), reply.begin() + reply.size() / 2);
      else if (i != 4)
        cut.insert(cut.end(), reply.begin(), reply.end());
    }
    // Byte 0 picks the member calls: 255 all nine in turn, 81 + m method m alone, m + 9 * n
    // method m then method n.
    auto withPick = [](uint8_t pick, const Bytes& replies) {
      Bytes seed = {pick};
      seed.insert(seed.end(), replies.begin(), replies.end());
      return seed;
    };
    Write(root / "driver" / "own-replies", withPick(255, all));
    Write(root / "driver" / "short-state", withPick(255, cut));
    const char* const methods[] = {"refresh-status", "refresh-mode",    "receipt-sum",
                                   "block-version",  "register",        "leave-mode",
                                   "enter-mode",     "execute-command", "complete-printout"};
    for (uint8_t m = 0; m < 9; ++m)
      Write(root / "driver" / (std::string("own-replies-") + methods[m]), withPick(81 + m, all));
    // Pairs whose first reply sets what the second reads: the mode left, then entered; the
    // mode entered, then a command; a receipt's state, then its sum.
    for (auto [m, n] : {std::pair<uint8_t, uint8_t>{5, 6}, {6, 7}, {0, 2}})
      Write(root / "driver" / (std::string("own-replies-") + methods[m] + "-then-" + methods[n]),
            withPick(static_cast<uint8_t>(m + 9 * n), all));
  }
  // takereport: the activation totals as the register gives them (the request's reply, then
  // its blocks), with the register's "174"; taken alone, with the device dump (whole and cut
  // short), and as the run over all documents appending to a file.
  {
    emulator::Device fresh(s);
    const std::string eklz = Decimal(fresh.Execute(Bytes{174}));
    fresh.Execute(Bytes{29, 6, 2, '3', '0'});
    std::vector<Bytes> cmds, got;
    Reading(fresh, {175, 36}, cmds, got);
    std::string text = Decimal(got.at(0)) + "\n" + eklz;
    for (size_t i = 1; i + 2 < got.size(); ++i) text += "\n" + Decimal(got[i]);
    // Byte 1: 16 the device dump, and bits 5 and 6 how far it goes (0 whole, 1 to 3 the link
    // lost at its first look, before its blocks, before its registers).
    for (auto [name, head] :
         {std::pair<const char*, Bytes>{"activation", {1, 0, 0}},
          std::pair<const char*, Bytes>{"activation-with-dump", {1, 16, 0}},
          std::pair<const char*, Bytes>{"activation-dump-lost-at-first-look", {1, 16 | 32, 0}},
          std::pair<const char*, Bytes>{"activation-dump-lost-before-blocks", {1, 16 | 64, 0}},
          std::pair<const char*, Bytes>{"activation-dump-lost-before-registers", {1, 16 | 96, 0}},
          std::pair<const char*, Bytes>{"all-documents-append", {8, 2, 0}}}) {
      Bytes seed = head;
      seed.insert(seed.end(), text.begin(), text.end());
      Write(root / "takereport" / name, seed);
    }
  }
  std::printf("seeds written under %s from %zu commands\n", root.c_str(), commands.size());
  return 0;
}
