// SPDX-License-Identifier: MIT
// The list of registers of "archive --devices FILE": what it takes, and each bad line named by
// its number and its fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/DeviceList.h"
#include "tests/support/TempRegistry.h"

namespace {

using cli::ListedDevice;
using ::testing::HasSubstr;

TEST(DeviceList, TakesNamesAddressesAndOwnPasswordsAroundCommentsAndBlankLines) {
  const std::string text =
      "# shop 12, front row\n"
      "\n"
      "kassa-1\tserial:/dev/ttyUSB0?baud=115200\n"
      "   kassa-2   tcp://10.0.0.7:7778   0042   # its own password\r\n"
      "#kassa-3 serial:/dev/ttyUSB2\n"
      "stand emulator:/tmp/s#1.json\n"
      "demo emulator";  // no line end at the end of the file
  std::string error;
  auto list = cli::ParseDeviceList(text, "devices.txt", &error);
  ASSERT_TRUE(list) << error;
  ASSERT_EQ(list->size(), 4u);
  const ListedDevice& a = (*list)[0];
  EXPECT_EQ(a.name, "kassa-1");
  EXPECT_EQ(a.address, "serial:/dev/ttyUSB0?baud=115200");
  EXPECT_FALSE(a.password) << "the common password";
  EXPECT_EQ(a.line, 3);
  const ListedDevice& b = (*list)[1];
  EXPECT_EQ(b.name, "kassa-2");
  EXPECT_EQ(b.address, "tcp://10.0.0.7:7778");
  EXPECT_EQ(b.password.value_or(""), "0042") << "leading zeros are the password's own";
  EXPECT_EQ(b.line, 4);
  // A "#" inside a word is no comment.
  EXPECT_EQ((*list)[2].address, "emulator:/tmp/s#1.json");
  EXPECT_EQ((*list)[3].address, "emulator");
  EXPECT_EQ((*list)[3].line, 7);
}

TEST(DeviceList, ABadLineIsNamedByItsNumberAndFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a serial:/dev/ttyS0\nb\n",
       "devices.txt: строка 2: у ККМ «b» нет адреса; строка: ИМЯ АДРЕС [ПАРОЛЬ], например: "
       "касса-1 serial:/dev/ttyUSB0"},
      {"a /dev/ttyS0\n",
       "devices.txt: строка 1: «/dev/ttyS0» — не адрес устройства; адрес: "
       "emulator, emulator:ФАЙЛ.json, serial:ПУТЬ или tcp://АДРЕС:ПОРТ"},
      {"a tcp://\n", "строка 1: «tcp://» — не адрес устройства"},
      {"a serial:\n", "строка 1: «serial:» — не адрес устройства"},
      {"a serial:/dev/ttyS0 123456789\n", "строка 1: пароль ККМ «a» — от 1 до 8 цифр"},
      {"a serial:/dev/ttyS0 12a\n", "строка 1: пароль ККМ «a» — от 1 до 8 цифр"},
      {"a serial:/dev/ttyS0 30 extra\n", "строка 1: лишнее «extra»; строка: ИМЯ АДРЕС [ПАРОЛЬ]"},
      {"a serial:/dev/ttyS0\n# b\na tcp://127.0.0.1:1\n", "строка 3: имя «a» уже было выше"},
      {"a serial:/dev/ttyS0\nb serial:/dev/ttyS0\n",
       "строка 2: адрес serial:/dev/ttyS0 уже был выше: две копии программы на одной ККМ "
       "смешали бы ее ответы"},
      {"a\x01 serial:/dev/ttyS0\n", "строка 1: управляющий символ в «a?»"},
      {"# nothing\n\n   \n", "devices.txt: в списке нет ни одной ККМ"},
      {"", "devices.txt: в списке нет ни одной ККМ"},
      {std::string("a emulator\nb emul\0ator\n", 23),
       "devices.txt: это не список ККМ (байт NUL в строке 2)"},
      {"a " + std::string(100, 'x') + "\n",
       "строка 1: «" + std::string(60, 'x') + "…» — не адрес устройства"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(cli::ParseDeviceList(c.text, "devices.txt", &error));
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

TEST(DeviceList, TheBuiltInEmulatorMayBeListedMoreThanOnceAndTheListHasABound) {
  std::string error;
  EXPECT_TRUE(cli::ParseDeviceList("a emulator\nb emulator\n", "l", &error)) << error;
  std::string many;
  for (std::size_t i = 0; i <= cli::kMaxListedDevices; ++i)
    many += "k" + std::to_string(i) + " tcp://127.0.0.1:" + std::to_string(1000 + i) + "\n";
  EXPECT_FALSE(cli::ParseDeviceList(many, "l", &error));
  EXPECT_THAT(error, HasSubstr("l: строка 1001: больше 1000 ККМ в одном списке"));
}

TEST(DeviceList, AFileThatIsNoListIsRefusedBeforeItIsRead) {
  testsupport::TempDir dir;
  const std::filesystem::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path big = dir.Path() / "big";
  {
    std::ofstream out(big);
    out << std::string(cli::kMaxDeviceListBytes + 1, '#');
  }
  const std::filesystem::path good = dir.Path() / "good";
  {
    std::ofstream out(good);
    out << "a tcp://127.0.0.1:7000\n";
  }
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {(dir.Path() / "none").string(), "none: файл не найден"},
      {dir.Path().string(), ": это папка, а не файл"},
      {fifo.string(), "fifo: это не обычный файл"},
      {big.string(), "big: файл больше предела в 1048576 байт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(cli::LoadDeviceList(c.path, &error));
    EXPECT_THAT(error, HasSubstr(c.message));
  }
  std::string error;
  auto list = cli::LoadDeviceList(good.string(), &error);
  ASSERT_TRUE(list) << error;
  EXPECT_EQ(list->at(0).address, "tcp://127.0.0.1:7000");
}

}  // namespace
