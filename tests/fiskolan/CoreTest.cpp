// SPDX-License-Identifier: MIT
// The driver's parts that need no device: its settings file, the trace's masking of the
// password, and the one table of result codes and texts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "fiskolan/Errors.h"
#include "fiskolan/Settings.h"
#include "fiskolan/SettingsDialog.h"
#include "fiskolan/Trace.h"
#include "tests/support/TempRegistry.h"

namespace {

using fiskolan::Settings;

// Checks settings, password masking and result codes without a register. The settings tests share
// a fixture that points XDG_CONFIG_HOME at a temporary folder, so text put there by Write or by
// Settings::Save is what Settings::Load reads back, and a test that writes nothing meets a missing
// file. The masking and result code tests are plain tables of input and expected text. The last
// test asks for the settings window where its module is absent and expects an error code and a
// detail text.
class SettingsFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    std::filesystem::create_directories(Settings::File().parent_path());
    std::ofstream(Settings::File()) << text;
  }
  testsupport::TempDir home_;
  // Members are initialised in declaration order and this one reads home_'s path, so home_ has to
  // stay above it.
  testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.Path().string()};
};

TEST_F(SettingsFile, LivesUnderTheUsersConfigFolder) {
  EXPECT_EQ(Settings::File(), home_.Path() / "fiskolan" / "fiskolan.conf");
  // A relative XDG_CONFIG_HOME is expected to be ignored, and the path then comes from HOME with
  // ".config" added.
  testsupport::ScopedEnv relative("XDG_CONFIG_HOME", "relative/path");
  testsupport::ScopedEnv home("HOME", home_.Path().string());
  EXPECT_EQ(Settings::File(), home_.Path() / ".config" / "fiskolan" / "fiskolan.conf");
}

TEST_F(SettingsFile, AMissingFileGivesTheBuiltInRegister) {
  std::string warnings;
  Settings s = Settings::Load(&warnings);
  EXPECT_EQ(s.address, "emulator");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingsFile, BadLinesAreSkippedAndNamedWhileTheGoodOnesAreKept) {
  Write(
      "# a comment\n"
      "address = tcp://127.0.0.1:7001\n"
      "timeout_ms=abc\n"
      "retries=99\n"
      "byte_timeout_ms=40\n"
      "colour=blue\n"
      "address=com1\n"
      "baud=12345\n");
  std::string warnings;
  Settings s = Settings::Load(&warnings);
  EXPECT_EQ(s.address, "tcp://127.0.0.1:7001");
  EXPECT_EQ(s.timeoutMs, Settings().timeoutMs);
  EXPECT_EQ(s.retries, Settings().retries);
  EXPECT_EQ(s.byteTimeoutMs, 40);
  EXPECT_EQ(s.baud, Settings().baud);
  const std::string file = Settings::File().string();
  for (const char* named :
       {":3: timeout_ms: нужно целое число; строка пропущена",
        ":4: retries: Повторов при сбое: от 0 до 10; строка пропущена",
        ":6: colour: неизвестная настройка; строка пропущена",
        ":7: address: Адрес устройства: неизвестный адрес устройства «com1» (",
        ":8: baud: Скорость порта: скорость 12345 не поддерживается; возможные скорости: 50, "}) {
    EXPECT_NE(warnings.find(file + named), std::string::npos) << named << " in\n" << warnings;
  }
}

TEST_F(SettingsFile, SavesWhatLoadsBackAndRefusesWhatCannotBeUsed) {
  Settings s;
  s.address = "serial:/dev/ttyS1?baud=9600";
  s.baud = 19200;
  s.timeoutMs = 700;
  s.byteTimeoutMs = 25;
  s.retries = 0;
  std::string error;
  ASSERT_TRUE(s.Save(&error)) << error;
  Settings back = Settings::Load();
  EXPECT_EQ(back.address, s.address);
  EXPECT_EQ(back.baud, 19200);
  EXPECT_EQ(back.timeoutMs, 700);
  EXPECT_EQ(back.byteTimeoutMs, 25);
  EXPECT_EQ(back.retries, 0);

  // Each refusal names the setting as the settings window does.
  const std::pair<void (*)(Settings&), const char*> refused[] = {
      {[](Settings& b) { b.timeoutMs = 10; }, "Время ожидания ответа: от 50 до 60000 мс"},
      {[](Settings& b) { b.byteTimeoutMs = 0; }, "Пауза между байтами: от 1 до 10000 мс"},
      {[](Settings& b) { b.retries = 11; }, "Повторов при сбое: от 0 до 10"},
      {[](Settings& b) { b.address = "serial:/dev/ttyS1?baud=12345"; },
       "Скорость порта: скорость 12345 не поддерживается; возможные скорости: 50, "},
      {[](Settings& b) { b.address = "tcp://host"; },
       "Адрес устройства: tcp: ожидается tcp://УЗЕЛ:ПОРТ"},
  };
  for (const auto& [spoil, message] : refused) {
    Settings bad = s;
    spoil(bad);
    EXPECT_FALSE(bad.Save(&error));
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
  EXPECT_EQ(Settings::Load().timeoutMs, 700) << "a refused save leaves the file as it was";

  // A folder where the file would go: the file is not replaced, and the message says so.
  {
    testsupport::TempDir other;
    testsupport::ScopedEnv home("XDG_CONFIG_HOME", other.Path().string());
    std::filesystem::create_directories(Settings::File());
    EXPECT_FALSE(s.Save(&error));
    EXPECT_EQ(error.rfind("не заменен файл " + Settings::File().string() + ": ", 0), 0u) << error;
  }
  // A folder that cannot be made (a file stands where it would go) says so with the system's
  // reason.
  const std::string notAFolder = (home_.Path() / "plain-file").string();
  std::ofstream(notAFolder) << "x";
  testsupport::ScopedEnv home("XDG_CONFIG_HOME", notAFolder);
  EXPECT_FALSE(s.Save(&error));
  EXPECT_EQ(error.rfind("папка " + notAFolder + "/fiskolan не создана: ", 0), 0u) << error;
}

TEST_F(SettingsFile, TheVariableOverridesTheSavedAddressForOneRun) {
  Settings s;
  s.address = "tcp://127.0.0.1:7002";
  testsupport::ScopedEnv none(Settings::kDeviceEnvVar, std::nullopt);
  EXPECT_EQ(s.EffectiveAddress(), "tcp://127.0.0.1:7002");
  // The same object gives its own address first and the variable's next, so the override does not
  // need a saved file.
  testsupport::ScopedEnv set(Settings::kDeviceEnvVar, "emulator");
  EXPECT_EQ(s.EffectiveAddress(), "emulator");
}

TEST(TraceMask, HidesThePasswordOfTheModeCommandsAndNothingElse) {
  struct Case {
    std::vector<uint8_t> command;
    const char* shown;
  };
  // After 29 and 6 the rest becomes three asterisks, the length byte included, and after 30
  // everything does. Commands with nothing to hide print each byte as three digits, so 'a' gives
  // 097.
  const Case cases[] = {
      {{29, 6, 2, '3', '0'}, "029006***"},
      {{29, 6, 0}, "029006***"},  // even an empty password's length is not shown
      {{29, 6}, "029006"},
      {{29}, "029"},
      {{30, 8, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "030***"},
      {{30}, "030"},
      {{63}, "063"},
      {{145, 1, 2, 0}, "145001002000"},
      {{31, 3, 'a', 'b', 'c'}, "031003097098099"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fiskolan::Trace::MaskedCommand(c.command), c.shown);
  }
}

// A trace that cannot take a line (the file may grow no further, as on a full disk) loses it
// whole, and the next line written says how many were lost and why.
TEST(TraceFile, LinesThatCouldNotBeWrittenAreToldByTheNextOne) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "trace.txt";
  testsupport::ScopedEnv env{fiskolan::Trace::kEnvVar, path.string()};
  const fiskolan::Trace trace;
  trace.Line("first");
  const auto size = std::filesystem::file_size(path);
  {
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto* handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = size + 5;  // room for part of a line, not a whole one
    ::setrlimit(RLIMIT_FSIZE, &small);
    trace.Line("second");
    trace.Line("third");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
  }
  EXPECT_EQ(std::filesystem::file_size(path), size) << "no part of a line is left";
  trace.Line("fourth");
  trace.Line("fifth");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "first", "! строк трассировки не записано: 2 (файл больше допустимого размера)",
                "fourth", "fifth"}));
}

TEST(ResultCodes, EveryCodeHasATextOfItsOwn) {
  using namespace fiskolan;
  std::set<std::string> texts;
  const int32_t codes[] = {code::Ok,          code::NoLink,      code::BadParameter,
                           code::NoDisplay,   code::BadSettings, code::BadReply,
                           code::SumTooLarge, code::NoSuchBlock};
  for (int32_t c : codes) EXPECT_TRUE(texts.insert(ErrorTextFor(c)).second) << c;
  for (int device = 1; device <= 255; ++device) {
    int32_t c = CodeForDeviceResult(device);
    if (device == 218) {
      EXPECT_EQ(c, code::Ok);
      continue;
    }
    if (device == 11) {
      EXPECT_EQ(c, code::NoSuchBlock);
      continue;
    }
    EXPECT_EQ(c, code::DeviceBase - device);
    EXPECT_TRUE(texts.insert(ErrorTextFor(c)).second) << device << ": " << ErrorTextFor(c);
  }
  EXPECT_EQ(CodeForDeviceResult(0), code::Ok);
  EXPECT_EQ(ErrorTextFor(code::Ok), "Ошибок нет");
  EXPECT_EQ(ParamErrorTextFor(param::Ok), "Ошибок в параметрах нет");
}

}  // namespace

namespace {

// The driver without its window module beside it (here: linked into a test program, whose
// folder holds none) says so rather than failing to load or showing nothing.
TEST(SettingsWindowModule, MissingBesideTheDriverIsNoDisplayWithItsPath) {
  std::string detail;
  EXPECT_EQ(fiskolan::ShowSettingsDialog(0, &detail), fiskolan::code::NoDisplay);
  EXPECT_NE(detail.find("окно настроек не установлено ("), std::string::npos) << detail;
  EXPECT_NE(detail.find("libfiskolan-settings.so)"), std::string::npos) << detail;
}

}  // namespace
