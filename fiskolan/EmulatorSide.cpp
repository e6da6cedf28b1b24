// SPDX-License-Identifier: MIT
#include "fiskolan/EmulatorSide.h"

#include "emulator/Device.h"
#include "emulator/LinkFaults.h"
#include "emulator/Scenario.h"
#include "fiskolan/transport/Loopback.h"

namespace fiskolan {

struct EmulatorSide::Impl {
  std::unique_ptr<emulator::Device> device;
  std::shared_ptr<zvlink::FaultPlan> plan;
};

EmulatorSide::EmulatorSide(const std::string& scenarioPath) : impl_(std::make_shared<Impl>()) {
  emulator::Scenario scenario;
  if (!scenarioPath.empty()) scenario = emulator::LoadScenario(scenarioPath);
  impl_->plan = std::make_shared<zvlink::FaultPlan>(emulator::LinkFaultsFor(scenario.faults));
  for (const emulator::MemberResult& m : scenario.memberResults) {
    overrides_.push_back({m.member, m.code, m.times, 0});
  }
  impl_->device = std::make_unique<emulator::Device>(std::move(scenario));
}

EmulatorSide::~EmulatorSide() = default;

emulator::Device& EmulatorSide::Device() { return *impl_->device; }

std::unique_ptr<transport::Transport> EmulatorSide::NewTransport() {
  std::shared_ptr<Impl> impl = impl_;
  return std::make_unique<transport::LoopbackTransport>(
      [impl](std::span<const uint8_t> command) { return impl->device->Execute(command); },
      impl->plan);
}

}  // namespace fiskolan
