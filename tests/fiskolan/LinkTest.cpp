// SPDX-License-Identifier: MIT
// The driver's link client on its own: retransmission, time-outs, faults and pacing, with the
// device side in process (the same sessions a server runs); and the device address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fiskolan/transport/Address.h"
#include "fiskolan/transport/Client.h"
#include "fiskolan/transport/Loopback.h"
#include "link/Frame.h"
#include "tests/link/EchoDevice.h"

namespace {

using namespace fiskolan::transport;
using namespace zvlink;
using Bytes = std::vector<uint8_t>;
using zvtest::EchoDevice;
using Clock = std::chrono::steady_clock;

// A client joined in process to an EchoDevice, with faults injected from the plan. The order of
// the members matters: the client is built from the plan and its transport calls the device, so
// both must be there before it and outlive it. The transport's callback holds this object's
// address, so the object must stay where it was built.
struct LoopbackLink {
  EchoDevice device;
  std::shared_ptr<FaultPlan> plan;
  LinkClient client;
  LoopbackLink(LinkFaults faults, LinkOptions options)
      : plan(std::make_shared<FaultPlan>(std::move(faults))),
        client(std::make_unique<LoopbackTransport>(
                   [this](std::span<const uint8_t> c) { return device.Execute(c); }, plan),
               options) {}
};

// The first value is the exchange time-out, 300 ms, short enough that tests which run into it stay
// quick. The time limits below are worked out from it.
LinkOptions Quick() { return LinkOptions{300, 20, 2}; }

// Exchanges are counted from 1, and the fault strikes the one numbered by at. With times left at 0
// it strikes every try of that exchange; with 1 it spoils the first try only and lets the repeat
// through.
LinkFault Fault(LinkFault::Kind kind, uint64_t at, int times = 0) {
  LinkFault f;
  f.kind = kind;
  f.at = at;
  f.times = times;
  return f;
}

TEST(LinkClient, CarriesOneCommandAndItsReply) {
  LoopbackLink link({}, Quick());
  ExchangeResult r = link.client.Exchange(Bytes{63});
  ASSERT_EQ(r.status, ExchangeStatus::Ok) << r.detail;
  EXPECT_EQ(r.reply, (Bytes{0, 0, 63, 1}));
  EXPECT_EQ(r.attempts, 1);
  // One payload byte plus 6 of framing were sent, and the 4-byte reply plus 6 came back.
  EXPECT_EQ(link.client.BytesSent(), 7u);
  EXPECT_EQ(link.client.BytesReceived(), 10u);
}

TEST(LinkClient, RetransmissionMendsOneBrokenReplyWithoutRunningTheCommandTwice) {
  for (auto kind : {LinkFault::Kind::Cut, LinkFault::Kind::Silent}) {
    LinkFaults faults;
    faults.faults.push_back(Fault(kind, 1, /*times=*/1));
    // For Cut, 5 of the reply frame's 11 bytes get through, so the client has a header but never a
    // whole frame.
    faults.faults.back().keepBytes = 5;
    LoopbackLink link(faults, Quick());
    ExchangeResult r = link.client.Exchange(Bytes{175, 5});
    ASSERT_EQ(r.status, ExchangeStatus::Ok) << r.detail;
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(r.reply, (Bytes{0, 0, 175, 5, 1}));
    // The second try reaches a device side that has already run the command, and it answers with
    // the kept reply. A count of 2 would mean that a command such as a sale could be carried out
    // twice.
    EXPECT_EQ(link.device.executed, 1);
  }
}

TEST(LinkClient, AFaultOnEveryTryEndsTheCallWithinTheTimeoutAndTheNextCallWorks) {
  struct Case {
    const char* name;
    LinkFault fault;
    ExchangeStatus expected;
  };
  // The fault sits on exchange 2, so the first exchange shows a working link and the third shows
  // recovery.
  LinkFault cut = Fault(LinkFault::Kind::Cut, 2);
  cut.keepBytes = 6;
  const std::vector<Case> cases = {
      {"cut short", cut, ExchangeStatus::TimedOut},
      {"silent", Fault(LinkFault::Kind::Silent, 2), ExchangeStatus::TimedOut},
      {"lost", Fault(LinkFault::Kind::Lost, 2), ExchangeStatus::Lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFaults faults;
    faults.faults.push_back(c.fault);
    LoopbackLink link(faults, Quick());
    ASSERT_EQ(link.client.Exchange(Bytes{1}).status, ExchangeStatus::Ok);
    auto start = Clock::now();
    ExchangeResult r = link.client.Exchange(Bytes{2});
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(r.status, c.expected) << r.detail;
    // All tries share one time-out: the limit here is 500 ms, while two tries with 300 ms each
    // would already take 600.
    EXPECT_LT(elapsed, std::chrono::milliseconds(Quick().timeoutMs + 200));
    ExchangeResult next = link.client.Exchange(Bytes{3});
    ASSERT_EQ(next.status, ExchangeStatus::Ok) << next.detail;
    // The echoed command byte shows that this is the answer to the third command and not a late or
    // leftover one to the second.
    EXPECT_EQ(next.reply[2], 3);
  }
}

TEST(LinkClient, ALostLinkIsNotExecutedAndIsReopenedByTheNextCall) {
  LinkFaults faults;
  faults.faults.push_back(Fault(LinkFault::Kind::Lost, 1));
  LoopbackLink link(faults, Quick());
  EXPECT_EQ(link.client.Exchange(Bytes{9}).status, ExchangeStatus::Lost);
  // The link went before the command was run, so sending it again below cannot double it.
  EXPECT_EQ(link.device.executed, 0);
  EXPECT_FALSE(link.client.IsOpen());
  ExchangeResult r = link.client.Exchange(Bytes{9});
  ASSERT_EQ(r.status, ExchangeStatus::Ok) << r.detail;
  EXPECT_EQ(link.device.executed, 1);
}

TEST(LinkClient, ALostLinkThatIsNeverRestoredKeepsFailingFast) {
  LinkFaults faults;
  faults.faults.push_back(Fault(LinkFault::Kind::Lost, 1));
  faults.faults.back().count = 0;
  LoopbackLink link(faults, Quick());
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(link.client.Exchange(Bytes{9}).status, ExchangeStatus::Lost);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(Quick().timeoutMs - 50))
        << "no waiting for a time-out";
  }
  EXPECT_EQ(link.device.executed, 0);
}

TEST(LinkClient, GarbageBeforeTheReplyIsSkipped) {
  // After the stray 0x55 comes a start byte whose length bytes read 0x4099, or 16537, far more
  // than the whole reply that follows.
  LinkFault g = Fault(LinkFault::Kind::Garbage, 1);
  // A false start byte with a long length, so the reader must give it up and look again.
  g.bytes = {0x55, kStx, 0x00, 0x40, 0x99, 0xAA};
  LinkFaults faults;
  faults.faults.push_back(g);
  LoopbackLink link(faults, Quick());
  ExchangeResult r = link.client.Exchange(Bytes{174});
  ASSERT_EQ(r.status, ExchangeStatus::Ok) << r.detail;
  EXPECT_EQ(r.reply, (Bytes{0, 0, 174, 1}));
  EXPECT_EQ(link.device.executed, 1);
}

TEST(LinkClient, RepliesArePacedAtTheLineSpeed) {
  LinkFaults faults;
  faults.byteDelay = LinkFaults::DelayForBaud(9600);  // about 1.04 ms a byte
  // The reply is 100 command bytes plus 3 from the device plus 6 of framing, 109 in all and about
  // 114 ms at this speed. The 2000 ms time-out leaves ample room, so the pacing cannot end the
  // exchange.
  LoopbackLink link(faults, LinkOptions{2000, 100, 0});
  Bytes command(100, 7);
  auto start = Clock::now();
  ExchangeResult r = link.client.Exchange(command);
  auto elapsed = Clock::now() - start;
  ASSERT_EQ(r.status, ExchangeStatus::Ok) << r.detail;
  // 109 reply bytes cannot arrive faster than the line carries them.
  EXPECT_GE(elapsed, faults.byteDelay * 109);
}

// These are the two payloads for which EncodeFrame returns nothing, so the client must report a
// failure without the device seeing a command.
TEST(LinkClient, RefusesCommandsThatCannotBeFramed) {
  LoopbackLink link({}, Quick());
  EXPECT_NE(link.client.Exchange(Bytes{}).status, ExchangeStatus::Ok);
  EXPECT_NE(link.client.Exchange(Bytes(kMaxPayload + 1, 1)).status, ExchangeStatus::Ok);
  EXPECT_EQ(link.device.executed, 0);
}

TEST(DeviceAddress, ParsesEveryFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    DeviceAddress::Kind kind;
    const char* pathOrHost;
    int portOrBaud;
  };
  using K = DeviceAddress::Kind;
  const std::vector<Case> cases = {
      {"emulator", true, K::Emulator, "", 0},
      {"emulator:/tmp/s.json", true, K::Emulator, "/tmp/s.json", 0},
      {"serial:/dev/ttyUSB0?baud=115200", true, K::Serial, "/dev/ttyUSB0", 115200},
      {"serial:/dev/pts/3", true, K::Serial, "/dev/pts/3", 0},
      {"tcp://127.0.0.1:7778", true, K::Tcp, "127.0.0.1", 7778},
      {"tcp://[::1]:7778", true, K::Tcp, "::1", 7778},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto a = ParseDeviceAddress(c.text, &error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a->kind, c.kind);
    if (c.kind == K::Tcp) {
      EXPECT_EQ(a->host, c.pathOrHost);
      EXPECT_EQ(a->port, c.portOrBaud);
    } else {
      EXPECT_EQ(a->path, c.pathOrHost);
      EXPECT_EQ(a->baud, c.portOrBaud);
    }
    auto again = ParseDeviceAddress(a->ToString(), &error);
    ASSERT_TRUE(again.has_value()) << a->ToString();
    EXPECT_EQ(again->ToString(), a->ToString());
  }
}

// What the user reads after "Ошибка в настройках драйвера: " or in the settings window.
TEST(DeviceAddress, RefusesWhatItCannotUseAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"emulator:", "emulator: после двоеточия не указан файл сценария (emulator:ФАЙЛ.json)"},
      {"serial:ttyUSB0", "serial: нужен полный путь к устройству, например serial:/dev/ttyUSB0"},
      {"serial:/dev/ttyS0?speed=9600",
       "serial: после «?» ожидается baud=СКОРОСТЬ, задано «?speed=9600»"},
      {"serial:/dev/ttyS0?baud=fast",
       "serial: после «?» ожидается baud=СКОРОСТЬ, задано «?baud=fast»"},
      {"tcp://127.0.0.1", "tcp: ожидается tcp://УЗЕЛ:ПОРТ"},
      {"tcp://[::1]7778", "tcp: ожидается tcp://[АДРЕС]:ПОРТ"},
      {"tcp://127.0.0.1:0", "tcp: нужны узел и порт от 1 до 65535"},
      {"tcp://127.0.0.1:70000", "tcp: нужны узел и порт от 1 до 65535"},
      {"tcp://:7778", "tcp: нужны узел и порт от 1 до 65535"},
      {"com1",
       "неизвестный адрес устройства «com1» (возможны emulator, emulator:ФАЙЛ.json, "
       "serial:ПУТЬ, tcp://УЗЕЛ:ПОРТ)"},
      {"serial:/dev/tty\nS0", "в адресе устройства есть управляющий символ"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseDeviceAddress(text, &error).has_value());
    EXPECT_EQ(error, message);
  }
}

}  // namespace
