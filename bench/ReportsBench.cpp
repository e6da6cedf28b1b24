// SPDX-License-Identifier: MIT
// Cost of decoding fragments and of reading a whole report back through the driver into the
// report file, to see that a reading grows with its blocks and nothing else.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "driver/DecimalBytes.h"
#include "driver/FiscalDriver.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempRegistry.h"

namespace {

std::string Block(int code, int bytes, int fill) {
  std::string reply = "000000000" + driver::FormatDecimalByte(code);
  for (int i = 0; i < bytes; ++i) reply += driver::FormatDecimalByte(fill);
  return reply;
}

void BM_DecodeFragment(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const std::string reply = Block(code, 26, code == 5 ? 0xE0 : 0x99);
  reports::DecodedFragments fields;
  for (auto _ : state) {
    reports::DecodeFragment(reply, fields);
    auto lines = reports::FragmentLines(fields);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_DecodeFragment)->Arg(2)->Arg(5)->Arg(16);

// A digital report of n blocks (department fragments), read with both flags clear: every block
// goes to the journal and into the file.
void BM_ReadDigitalReport(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  testsupport::TempDir dir;
  testsupport::FakeDriver fake;
  driver::FiscalDriver client;
  client.Attach(fake.Ref());
  reports::ReportFile().ReportPath = (dir.Path() / "report.txt").string();
  std::vector<testsupport::RawReply> replies(static_cast<std::size_t>(blocks - 1),
                                             {Block(2, 10, 0x12), {}});
  replies.push_back({"000218", {}});
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(reports::ReportFile().ReportPath);
    fake.Replies("175036", {{Block(2, 10, 0x12), {}}});
    fake.Replies("175005", replies);
    fake.ClearLog();
    testsupport::FakeWindow window;
    state.ResumeTiming();
    reports::ReadDigitalReport(window, client, "175036", false, false);
    benchmark::DoNotOptimize(window.journal.data());
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_ReadDigitalReport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
