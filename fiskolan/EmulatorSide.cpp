#include "fiskolan/EmulatorSide.h"

#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "fiskolan/link/Loopback.h"

namespace fiskolan {

link::LinkFaults LinkFaultsFor(const emulator::Faults& faults) {
  link::LinkFaults out;
  for (const emulator::LinkFault& f : faults.link) {
    link::LinkFault l;
    switch (f.kind) {
      case emulator::LinkFaultKind::Lost: l.kind = link::LinkFault::Kind::Lost; break;
      case emulator::LinkFaultKind::Cut: l.kind = link::LinkFault::Kind::Cut; break;
      case emulator::LinkFaultKind::Garbage: l.kind = link::LinkFault::Kind::Garbage; break;
    }
    l.at = f.at > 0 ? static_cast<uint64_t>(f.at) : 1;
    l.count = f.count > 0 ? static_cast<uint64_t>(f.count) : 0;
    l.keepBytes = f.keepBytes > 0 ? static_cast<size_t>(f.keepBytes) : 0;
    l.bytes = f.bytes;
    out.faults.push_back(std::move(l));
  }
  out.byteDelay = std::chrono::microseconds(emulator::ByteDelayMicros(faults));
  return out;
}

struct EmulatorSide::Impl {
  std::unique_ptr<emulator::Device> device;
  std::shared_ptr<link::FaultPlan> plan;
};

EmulatorSide::EmulatorSide(const std::string& scenarioPath) : impl_(std::make_shared<Impl>()) {
  emulator::Scenario scenario;
  if (!scenarioPath.empty()) scenario = emulator::LoadScenario(scenarioPath);
  impl_->plan = std::make_shared<link::FaultPlan>(LinkFaultsFor(scenario.faults));
  for (const emulator::MemberResult& m : scenario.memberResults) {
    overrides_.push_back({m.member, m.code, m.times, 0});
  }
  impl_->device = std::make_unique<emulator::Device>(std::move(scenario));
}

EmulatorSide::~EmulatorSide() = default;

emulator::Device& EmulatorSide::Device() { return *impl_->device; }

std::unique_ptr<link::Transport> EmulatorSide::NewTransport() {
  std::shared_ptr<Impl> impl = impl_;
  return std::make_unique<link::LoopbackTransport>(
      [impl](std::span<const uint8_t> command) { return impl->device->Execute(command); },
      impl->plan);
}

}  // namespace fiskolan
