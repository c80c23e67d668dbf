#include "platform/fault_injection.h"

namespace platform::fault {

namespace {

struct State {
  uint64_t ioCalls = 0;
  uint64_t allocations = 0;
  uint64_t ioTarget = 0;
  uint64_t allocationTarget = 0;
  IoFailure ioFailure = IoFailure::kError;
  Persistence ioPersistence = Persistence::kOnce;
  Persistence allocationPersistence = Persistence::kOnce;
  bool fired = false;
  IoCall firedCall = IoCall::kOpen;
  bool moduleOverridden = false;
  std::wstring moduleFileName;
  std::string* consoleSink = nullptr;
  std::vector<FileOperation>* log = nullptr;
  std::wstring actionNameEnd;
  std::function<void()> afterWrite;
  int folderFlushError = 0;
};

// Whether call number `count` is one the armed fault covers.
bool Hits(uint64_t count, uint64_t target, Persistence persistence) {
  // Counts start at 1, so a target of 0 can stand for disarmed.
  if (target == 0) return false;
  // With a target of 3, kOnce covers call 3 alone, kFromThenOn calls 3, 4, 5 and so on.
  return persistence == Persistence::kOnce ? count == target : count >= target;
}

State& S() {
  static State state;
  return state;
}

}  // namespace

// Drops the sink and log pointers without touching what they point to.
void Reset() { S() = State{}; }

void ArmIo(uint64_t n, IoFailure how, Persistence persistence) {
  // Counting restarts, so n is relative to this moment. An armed allocation fault stays armed, but
  // the fired flag is common to both kinds and is cleared.
  S().ioCalls = 0;
  S().ioTarget = n;
  S().ioFailure = how;
  S().ioPersistence = persistence;
  S().fired = false;
}

void ArmAllocation(uint64_t n, Persistence persistence) {
  S().allocations = 0;
  S().allocationTarget = n;
  S().allocationPersistence = persistence;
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

void RecordFileOperations(std::vector<FileOperation>* log) { S().log = log; }

bool ShouldFailIo(IoCall call, IoFailure* how) {
  State& s = S();
  // Counted even when nothing is armed, so a run without faults shows how many calls there are to
  // fail.
  ++s.ioCalls;
  if (!Hits(s.ioCalls, s.ioTarget, s.ioPersistence)) return false;
  // A short read only makes sense for reads; other calls fail outright.
  *how = call == IoCall::kRead ? s.ioFailure : IoFailure::kError;
  // Under kFromThenOn later hits must not replace the kind of the first.
  if (!s.fired) s.firedCall = call;
  s.fired = true;
  return true;
}

bool ShouldFailAllocation() {
  State& s = S();
  ++s.allocations;
  if (!Hits(s.allocations, s.allocationTarget, s.allocationPersistence)) return false;
  s.fired = true;
  return true;
}

namespace {
// Needs a log to be set, which both callers check. The reference holds only until the log next
// grows.
FileOperation& Append(FileOperation::Kind kind, const std::wstring& file) {
  State& s = S();
  FileOperation& op = s.log->emplace_back();
  op.kind = kind;
  op.file = file;
  op.consoleLength = s.consoleSink != nullptr ? s.consoleSink->size() : 0;
  return op;
}
}  // namespace

void AfterFirstWriteTo(std::wstring nameEnd, std::function<void()> action) {
  S().actionNameEnd = std::move(nameEnd);
  S().afterWrite = std::move(action);
}

void RecordWrite(const std::wstring& file, uint64_t position, const void* bytes, uint32_t count) {
  State& s = S();
  const std::wstring& end = s.actionNameEnd;
  if (s.afterWrite && count > 0 && file.size() >= end.size() &&
      file.compare(file.size() - end.size(), end.size(), end) == 0) {
    // Once: the action may itself make the program write.
    const std::function<void()> action = std::move(s.afterWrite);
    s.afterWrite = nullptr;
    action();
  }
  if (S().log == nullptr || count == 0) return;
  FileOperation& op = Append(FileOperation::kWrite, file);
  op.position = position;
  const auto* p = static_cast<const uint8_t*>(bytes);
  op.bytes.assign(p, p + count);
}

void RecordFlush(const std::wstring& file) {
  if (S().log != nullptr) Append(FileOperation::kFlush, file);
}

void RecordSetLength(const std::wstring& file, uint64_t length) {
  if (S().log != nullptr) Append(FileOperation::kSetLength, file).position = length;
}

void RecordRemove(const std::wstring& file) {
  if (S().log != nullptr) Append(FileOperation::kRemove, file);
}

void RecordRename(const std::wstring& file, const std::wstring& target) {
  if (S().log != nullptr) Append(FileOperation::kRename, file).target = target;
}

void RecordFolderFlush(const std::wstring& folder) {
  if (S().log != nullptr) Append(FileOperation::kFolderFlush, folder);
}

void FailFolderFlushes(int error) { S().folderFlushError = error; }

int FolderFlushFailure() { return S().folderFlushError; }

const std::wstring* ModuleFileNameOverride() {
  // Points into the shared state, so a later override or Reset changes the text behind it.
  return S().moduleOverridden ? &S().moduleFileName : nullptr;
}

std::string* ConsoleSink() { return S().consoleSink; }

}  // namespace platform::fault
