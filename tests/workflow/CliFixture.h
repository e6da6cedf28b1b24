// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace workflowtest {

// A register of four shifts with one or two receipts each, its clock past the last shift: the
// small journal that most runs of zorvel-cli take.
inline constexpr char kSmallRegister[] = R"({
  "device": {"password": "30",
             "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
  "journal": {"seed": 3, "shifts": 4, "receipts_per_shift": [1, 2]},
  "clock": {"start": "2005-02-03 12:00:00"}
})";

// zorvel-cli as a real process on the build tree's driver, found through a registry of the
// test's own, with a settings folder of its own and the emulated register of `scenarioText`.
class CliProcessTest : public ::testing::Test {
 protected:
  CliProcessTest(const char* scenarioText, int timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {
    registry.WriteEntry("AddIn.Fiskolan",
                        std::string("progid=AddIn.Fiskolan\n"
                                    "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                    "inproc=") +
                            FISKOLAN_LIBRARY + "\n");
    fiskolantest::WriteFile(scenario, scenarioText);
  }
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()},
            {"XDG_CONFIG_HOME", dir.Path().string()},
            {"FISKOLAN_DEVICE", "emulator:" + scenario.string()},
            {"FISKOLAN_TRACE", std::nullopt},
            {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}};
  }
  testsupport::ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVEL_CLI);
    testsupport::ProcessResult r = testsupport::RunProcess(args, Env(), timeoutSeconds_);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  // The register the driver builds from the same scenario, for the values a run must give.
  emulator::Device Twin() const {
    return emulator::Device(emulator::LoadScenario(scenario.string()));
  }

  testsupport::TempDir dir;
  testsupport::TempRegistry registry;
  std::filesystem::path scenario = dir.Path() / "register.json";
  std::filesystem::path file = dir.Path() / "report.txt";

 private:
  int timeoutSeconds_;
};

}  // namespace workflowtest
