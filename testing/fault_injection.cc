#include "testing/fault_injection.h"

#include <cerrno>
#include <memory>

#include "platform/app.h"
#include "platform/file.h"
#include "platform/file_backend.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "testing/in_process_run.h"

namespace reliability::fault {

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
  std::vector<FileOperation>* log = nullptr;
  std::wstring actionNameEnd;
  std::function<void()> afterWrite;
  int folderFlushError = 0;
};

State& S() {
  static State state;
  return state;
}

std::wstring& ProgramFile() {
  static std::wstring path;
  return path;
}

// Whether call number `count` is one the armed fault covers.
bool Hits(uint64_t count, uint64_t target, Persistence persistence) {
  if (target == 0) return false;
  return persistence == Persistence::kOnce ? count == target : count >= target;
}

// True when this I/O call must fail; `how` says the way.
bool ShouldFailIo(IoCall call, IoFailure* how = nullptr) {
  State& s = S();
  ++s.ioCalls;
  if (!Hits(s.ioCalls, s.ioTarget, s.ioPersistence)) return false;
  // A short read only makes sense for reads; other calls fail outright.
  if (how != nullptr) *how = call == IoCall::kRead ? s.ioFailure : IoFailure::kError;
  if (!s.fired) s.firedCall = call;
  s.fired = true;
  return true;
}

FileOperation* Append(FileOperation::Kind kind, const std::wstring& file) {
  State& s = S();
  if (s.log == nullptr) return nullptr;
  FileOperation& op = s.log->emplace_back();
  op.kind = kind;
  op.file = file;
  op.consoleLength = CapturedConsoleLength();
  return &op;
}

void RecordWrite(const std::wstring& file, uint64_t position, const void* bytes, uint64_t count) {
  State& s = S();
  const std::wstring& end = s.actionNameEnd;
  if (s.afterWrite && count > 0 && file.size() >= end.size() &&
      file.compare(file.size() - end.size(), end.size(), end) == 0) {
    // Once: the action may itself make the program write.
    const std::function<void()> action = std::move(s.afterWrite);
    s.afterWrite = nullptr;
    action();
  }
  if (count == 0) return;
  if (FileOperation* op = Append(FileOperation::kWrite, file)) {
    op->position = position;
    const auto* p = static_cast<const uint8_t*>(bytes);
    op->bytes.assign(p, p + count);
  }
}

[[noreturn]] void Raise(int error, const std::wstring& name) {
  throw CFileException(CauseOfOsError(error), error, name);
}

// An open file whose calls that reach the system may fail, and whose
// changes are logged.
class FaultyFile final : public platform::FileBackend {
 public:
  FaultyFile(std::unique_ptr<platform::FileBackend> base, const std::wstring& name)
      : base_(std::move(base)), name_(name) {}

  uint32_t Read(uint64_t position, void* buffer, uint32_t count) override {
    if (IoFailure how{}; ShouldFailIo(IoCall::kRead, &how)) {
      if (how != IoFailure::kShortRead) Raise(EIO, name_);
      count /= 2;
    }
    return base_->Read(position, buffer, count);
  }

  void Write(uint64_t position, const void* buffer, uint32_t count) override {
    // A disk that fills up takes part of the write, then refuses the rest.
    const bool diskFull = ShouldFailIo(IoCall::kWrite);
    const uint32_t taken = diskFull ? count / 2 : count;
    base_->Write(position, buffer, taken);
    RecordWrite(name_, position, buffer, taken);
    if (diskFull) Raise(ENOSPC, name_);
  }

  void WriteAt(uint64_t position, const void* buffer, uint32_t count) override {
    // An in-place overwrite inside one sector allocates nothing and is
    // copied whole: when it fails, it fails before writing.
    if (ShouldFailIo(IoCall::kWrite)) Raise(EIO, name_);
    base_->WriteAt(position, buffer, count);
    RecordWrite(name_, position, buffer, count);
  }

  void Flush() override {
    if (ShouldFailIo(IoCall::kFlush)) Raise(EIO, name_);
    base_->Flush();
    Append(FileOperation::kFlush, name_);
  }

  void SetLength(uint64_t length) override {
    if (ShouldFailIo(IoCall::kSetLength)) Raise(EIO, name_);
    base_->SetLength(length);
    if (FileOperation* op = Append(FileOperation::kSetLength, name_)) op->position = length;
  }

  uint64_t GetLength() const override {
    // A length the system's file knows already asks the system nothing.
    const auto* system = dynamic_cast<const platform::SystemFile*>(base_.get());
    if ((system == nullptr || !system->KnowsLength()) && ShouldFailIo(IoCall::kLength))
      Raise(EIO, name_);
    return base_->GetLength();
  }

  void Close() override {
    if (ShouldFailIo(IoCall::kClose)) {
      base_.reset();  // closed all the same
      Raise(EIO, name_);
    }
    base_->Close();
  }

  std::string Identity() const override { return base_->Identity(); }

 private:
  std::unique_ptr<platform::FileBackend> base_;
  const std::wstring& name_;
};

std::error_code IoError() { return {EIO, std::generic_category()}; }

// The temporary file of a whole-file replacement, likewise.
class FaultyReplacement final : public platform::ReplacementFile {
 public:
  FaultyReplacement(std::unique_ptr<platform::ReplacementFile> base, std::wstring name)
      : base_(std::move(base)), name_(std::move(name)) {}

  std::error_code Write(const void* data, size_t size) override {
    if (ShouldFailIo(IoCall::kWrite)) return IoError();
    if (const std::error_code error = base_->Write(data, size)) return error;
    RecordWrite(name_, written_, data, size);
    written_ += size;
    return {};
  }

  bool ReadBack(uint64_t offset, void* buffer, size_t size) override {
    if (ShouldFailIo(IoCall::kRead)) return false;
    return base_->ReadBack(offset, buffer, size);
  }

  std::error_code Flush() override {
    if (ShouldFailIo(IoCall::kFlush)) return IoError();
    if (const std::error_code error = base_->Flush()) return error;
    Append(FileOperation::kFlush, name_);
    return {};
  }

  std::error_code Close() override { return base_->Close(); }

  std::error_code Rename(const std::filesystem::path& target) override {
    if (ShouldFailIo(IoCall::kRename)) return IoError();
    if (const std::error_code error = base_->Rename(target)) return error;
    if (FileOperation* op = Append(FileOperation::kRename, name_)) op->target = target.wstring();
    return {};
  }

  std::error_code FlushFolder(const std::filesystem::path& target) override {
    if (ShouldFailIo(IoCall::kFolderFlush)) return IoError();
    if (const int error = S().folderFlushError) return {error, std::generic_category()};
    if (const std::error_code error = base_->FlushFolder(target)) return error;
    Append(FileOperation::kFolderFlush, target.parent_path().wstring());
    return {};
  }

  void SweepStale(const std::filesystem::path& target) override { base_->SweepStale(target); }

 private:
  std::unique_ptr<platform::ReplacementFile> base_;
  std::wstring name_;
  uint64_t written_ = 0;
};

class FaultFileSystem final : public platform::FileSystemWrapper {
 public:
  FaultFileSystem() : FileSystemWrapper(platform::SystemFileSystem()) {}

  std::unique_ptr<platform::FileBackend> Open(const wchar_t* fileName,
                                              const platform::OpenDecision& decision,
                                              const std::wstring& name,
                                              CFileException* error) override {
    // A refused open never reaches the system.
    if (decision.refusal == platform::OpenRefusal::kNone && ShouldFailIo(IoCall::kOpen)) {
      if (error != nullptr) *error = CFileException(CauseOfOsError(EIO), EIO, fileName);
      return nullptr;
    }
    std::unique_ptr<platform::FileBackend> file = base().Open(fileName, decision, name, error);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultyFile>(std::move(file), name);
  }

  void Remove(const std::wstring& path) override {
    base().Remove(path);
    Append(FileOperation::kRemove, path);
  }

  // Folder flushes besides a replacement's are not counted as I/O calls.
  std::error_code FlushFolder(const std::filesystem::path& folder) override {
    const std::error_code error = base().FlushFolder(folder);
    if (!error && S().folderFlushError != 0) return {S().folderFlushError, std::generic_category()};
    return error;
  }

  std::unique_ptr<platform::ReplacementFile> CreateReplacement(const std::filesystem::path& temp,
                                                               bool executable,
                                                               std::error_code* error) override {
    if (ShouldFailIo(IoCall::kOpen)) {
      *error = IoError();
      return nullptr;
    }
    std::unique_ptr<platform::ReplacementFile> file =
        base().CreateReplacement(temp, executable, error);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultyReplacement>(std::move(file), temp.wstring());
  }

  std::wstring ProgramFileName(void* module) override {
    return ProgramFile().empty() ? base().ProgramFileName(module) : ProgramFile();
  }

  bool OpenProgramFile(void* module, CFile& file) override {
    if (ProgramFile().empty()) return base().OpenProgramFile(module, file);
    return file.Open(ProgramFile().c_str(), CFile::modeRead | CFile::shareDenyNone);
  }
};

class FaultAllocator final : public platform::Allocator {
 public:
  void* Allocate(std::size_t bytes) override {
    State& s = S();
    ++s.allocations;
    if (Hits(s.allocations, s.allocationTarget, s.allocationPersistence)) {
      s.fired = true;
      return nullptr;
    }
    return Allocator::Allocate(bytes);
  }
};

// In the system's place from the first use on.
void Install() {
  static struct Installed {
    FaultFileSystem fs;
    FaultAllocator allocator;
    platform::UseFileSystem useFs{fs};
    platform::UseAllocator useAllocator{allocator};
  } installed;
}

}  // namespace

void Reset() {
  Install();
  S() = State{};
}

void ArmIo(uint64_t n, IoFailure how, Persistence persistence) {
  Install();
  S().ioCalls = 0;
  S().ioTarget = n;
  S().ioFailure = how;
  S().ioPersistence = persistence;
  S().fired = false;
}

void ArmAllocation(uint64_t n, Persistence persistence) {
  Install();
  S().allocations = 0;
  S().allocationTarget = n;
  S().allocationPersistence = persistence;
  S().fired = false;
}

uint64_t IoCallCount() { return S().ioCalls; }
uint64_t AllocationCount() { return S().allocations; }
bool Fired() { return S().fired; }
IoCall FiredCall() { return S().firedCall; }

void RecordFileOperations(std::vector<FileOperation>* log) {
  Install();
  S().log = log;
}

void AfterFirstWriteTo(std::wstring nameEnd, std::function<void()> action) {
  Install();
  S().actionNameEnd = std::move(nameEnd);
  S().afterWrite = std::move(action);
}

void FailFolderFlushes(int error) {
  Install();
  S().folderFlushError = error;
}

void OverrideProgramFile(std::wstring path) {
  Install();
  ProgramFile() = std::move(path);
}

}  // namespace reliability::fault
