// SPDX-License-Identifier: MIT
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/FakeWindow.h"

namespace devinfotest {

// A DecimalByteString of the given byte values.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += driver::FormatDecimalByte(v);
  return out;
}

// `count` bytes of zero with some bytes set: {{byte, value}, ...}.
inline std::string BytesAt(int count, const std::vector<std::pair<int, int>>& set) {
  std::vector<int> values(static_cast<std::size_t>(count), 0);
  for (auto [at, v] : set) values.at(static_cast<std::size_t>(at)) = v;
  std::string out;
  for (int v : values) out += driver::FormatDecimalByte(v);
  return out;
}

// The handler tests' world: a fake driver attached to the client and a scripted window whose
// controls hold a password and a KPK number that the handlers must take in and reset.
class HandlerTest : public ::testing::Test {
 public:
  void SetUp() override {
    driver.Attach(fake.Ref());
    window.controls.PasswordText = "30";
    window.controls.KpkNumber = 77;
    window.journal = {"old line 1", "old line 2"};
  }

  // Events from the first one equal to `from` on (the whole list when absent).
  std::vector<std::string> EventsFrom(const std::string& from) const {
    auto it = std::find(window.events.begin(), window.events.end(), from);
    return {it, window.events.end()};
  }

  testsupport::FakeDriver fake;
  driver::FiscalDriver driver;
  testsupport::FakeWindow window;
};

}  // namespace devinfotest
