#include "platform/fault_injection.h"

namespace platform::fault {

namespace {

struct State {
  uint64_t ioCalls = 0;
  uint64_t allocations = 0;
  uint64_t ioTarget = 0;
  uint64_t allocationTarget = 0;
  IoFailure ioFailure = IoFailure::kError;
  bool fired = false;
  IoCall firedCall = IoCall::kOpen;
  bool moduleOverridden = false;
  std::wstring moduleFileName;
  std::string* consoleSink = nullptr;
};

State& S() {
  static State state;
  return state;
}

}  // namespace

void Reset() { S() = State{}; }

void ArmIo(uint64_t n, IoFailure how) {
  S().ioCalls = 0;
  S().ioTarget = n;
  S().ioFailure = how;
  S().fired = false;
}

void ArmAllocation(uint64_t n) {
  S().allocations = 0;
  S().allocationTarget = n;
  S().fired = false;
}

uint64_t IoCallCount() { return S().ioCalls; }
uint64_t AllocationCount() { return S().allocations; }
bool Fired() { return S().fired; }
IoCall FiredCall() { return S().firedCall; }

void OverrideModuleFileName(std::wstring path) {
  S().moduleOverridden = true;
  S().moduleFileName = std::move(path);
}

void CaptureConsole(std::string* sink) { S().consoleSink = sink; }

bool ShouldFailIo(IoCall call, IoFailure* how) {
  State& s = S();
  ++s.ioCalls;
  if (s.ioTarget == 0 || s.ioCalls != s.ioTarget) return false;
  // A short read only makes sense for reads; other calls fail outright.
  *how = call == IoCall::kRead ? s.ioFailure : IoFailure::kError;
  s.fired = true;
  s.firedCall = call;
  return true;
}

bool ShouldFailAllocation() {
  State& s = S();
  ++s.allocations;
  if (s.allocationTarget == 0 || s.allocations != s.allocationTarget) return false;
  s.fired = true;
  return true;
}

const std::wstring* ModuleFileNameOverride() {
  return S().moduleOverridden ? &S().moduleFileName : nullptr;
}

std::string* ConsoleSink() { return S().consoleSink; }

}  // namespace platform::fault
