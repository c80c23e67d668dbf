// Test-only hooks into the platform layer: count I/O calls and allocations,
// fail a chosen one, and run the patch in-process on a prepared file.
// Only the test variant of the platform library (built with
// PATCHER_FAULT_INJECTION) defines these; the shipped program has none.
#pragma once

#include <cstdint>
#include <string>

namespace platform::fault {

enum class IoCall { kOpen, kSeek, kRead, kWrite, kLength, kClose };

// How the armed I/O call fails: an OS error (an open then returns false,
// every other call raises CFileException), or for reads a short count.
enum class IoFailure { kError, kShortRead };

// Clears counters, armed faults, the module override and the console sink.
void Reset();

// Fails the n-th I/O call (1-based) counted from now; 0 disarms.
void ArmIo(uint64_t n, IoFailure how = IoFailure::kError);
// Fails the n-th allocation (1-based) counted from now; 0 disarms.
void ArmAllocation(uint64_t n);

uint64_t IoCallCount();
uint64_t AllocationCount();
// Whether the armed fault has been injected.
bool Fired();
// The kind of call the fault hit.
IoCall FiredCall();

// Makes the program's own file `path` instead of the running executable.
void OverrideModuleFileName(std::wstring path);

// Collects console output here instead of standard output, and answers the
// closing one-character read at once. Null restores the real console.
void CaptureConsole(std::string* sink);

// Hook points, called by the platform layer.
// True when this I/O call must fail; `how` says the way.
bool ShouldFailIo(IoCall call, IoFailure* how);
bool ShouldFailAllocation();
const std::wstring* ModuleFileNameOverride();
std::string* ConsoleSink();

}  // namespace platform::fault
