// Fault injection and the operation log, as a file system and an
// allocator wrapped around the system's (platform/file_system.h,
// platform/memory.h), in the manner of SQLite's test VFS: every I/O call
// that would reach the system is counted, a chosen one fails as the
// system would make it fail, and what reaches each file is logged for
// building power-loss states. They take the system's place at the first
// call of anything here and keep it for the rest of the test program;
// the program under test is the shipped code, with nothing of this in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reliability::fault {

// kRename and kFolderFlush: a whole-file replacement taking its target's
// name, and its flush of the folder after that.
enum class IoCall {
  kOpen,
  kSeek,
  kRead,
  kWrite,
  kLength,
  kClose,
  kFlush,
  kSetLength,
  kRename,
  kFolderFlush
};

// How the armed I/O call fails: an OS error (an open then returns false,
// every other call raises CFileException), or for reads a short count.
enum class IoFailure { kError, kShortRead };

// Whether only the armed call fails, or it and every later one of its kind
// (I/O or allocation), as on a device that has gone away for good.
enum class Persistence { kOnce, kFromThenOn };

// Clears counters, armed faults, the folder-flush failure, the action after
// a write and the operation log.
void Reset();

// Fails the n-th I/O call (1-based) counted from now; 0 disarms.
void ArmIo(uint64_t n, IoFailure how = IoFailure::kError,
           Persistence persistence = Persistence::kOnce);
// Fails the n-th allocation (1-based) counted from now; 0 disarms.
void ArmAllocation(uint64_t n, Persistence persistence = Persistence::kOnce);

uint64_t IoCallCount();
uint64_t AllocationCount();
// Whether the armed fault has been injected.
bool Fired();
// The kind of call the (first) fault hit.
IoCall FiredCall();

// What reached a file, in the order the program asked for it: the bytes of
// each write with their position, and each flush. `consoleLength` is how
// much console output the in-process run had captured at that moment
// (testing/in_process_run.h).
struct FileOperation {
  // kSetLength: the file cut or extended to `position` bytes; kRemove: the
  // file removed from its folder (made durable at once by the program);
  // kRename: the file renamed over `target` (durable only with the
  // kFolderFlush of that folder that follows it).
  enum Kind { kWrite, kFlush, kSetLength, kRemove, kRename, kFolderFlush } kind = kWrite;
  std::wstring file;    // the name the file was opened by
  std::wstring target;  // kRename: the name it took
  uint64_t position = 0;
  std::vector<uint8_t> bytes;
  size_t consoleLength = 0;
};
// Appends every write and flush to `log` from now on; null stops.
void RecordFileOperations(std::vector<FileOperation>* log);

// Calls `action` once, right after the first write that reaches a file
// whose name (as it was opened) ends in `nameEnd`: another program acting
// on the folder in the middle of a run. An empty action disarms.
void AfterFirstWriteTo(std::wstring nameEnd, std::function<void()> action);

// Makes every folder flush from now on fail with the errno value `error`;
// 0 stops. Folder flushes are not counted as I/O calls, except the one a
// whole-file replacement makes after its rename.
void FailFolderFlushes(int error);

// Makes the program's own file (platform/app.h) `path` instead of the
// running executable; empty restores it.
void OverrideProgramFile(std::wstring path);

}  // namespace reliability::fault
