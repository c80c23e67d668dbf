// Durable replacement with Windows calls: CREATE_NEW, FlushFileBuffers and
// a write-through MoveFileExW, which returns only once the move is on disk.
// A scanner or indexer that has the target open for a moment makes the
// move fail; it is tried again a few times, as Chromium's
// ImportantFileWriter does. Once a replacement is in place, the temporary
// files that earlier writes of ours left beside the target are removed,
// each only where its handle shows it is that very file.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/final_path_win.h"
#include "platform/folder_flush.h"
#include "platform/temporary_name.h"

namespace platform {

namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// The most one ReadFile or WriteFile is asked for: a DWORD holds the
// count, and a gigabyte keeps each call well inside it.
constexpr DWORD kMostPerCall = 0x40000000u;

// Five more tries, 100 ms apart: half a second at most.
constexpr int kMoveRetries = 5;
constexpr DWORD kMoveRetryPauseMs = 100;

// What another process holding the target for a moment gives.
bool IsPassingConflict(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

bool MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target) {
  for (int retry = 0;; ++retry) {
    if (::MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = ::GetLastError();
    if (retry == kMoveRetries || !IsPassingConflict(error)) return false;
    ::Sleep(kMoveRetryPauseMs);
    ::SetLastError(error);
  }
}

// A temporary file is stale once nothing has written it for this long. A
// live one is safe anyway: its writer holds it without sharing, so it
// cannot be opened for deletion; the one moment it is not held, between
// its writer's flush and its rename, is fresh.
constexpr uint64_t kStaleAfter100ns = uint64_t{60} * 60 * 10000000;  // an hour

uint64_t AsCount(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Removes `path` if it is, beyond doubt, a stale temporary file: a plain
// file (no folder, no link, one name only), held by no one, not written
// for kStaleAfter100ns, and the handle's final path is `ownPath` itself,
// so that a link the system follows anyway (or a file system that shows
// links as plain files) never leads the removal elsewhere. The file
// checked is the file removed: it is removed through the handle that
// checked it.
void RemoveIfStale(const std::filesystem::path& path, const std::wstring& ownPath, uint64_t now) {
  const HANDLE file = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // held, gone, or not ours to remove
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain =
      ::GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1;
  const bool stale = plain && AsCount(info.ftLastWriteTime) < now &&
                     now - AsCount(info.ftLastWriteTime) >= kStaleAfter100ns;
  if (stale && FinalPathOfHandle(file) == ownPath) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  ::CloseHandle(file);
}

// The final path of `folder` ("" for the current one), for comparing with
// the final paths of the files in it; empty when it cannot be opened.
std::optional<std::wstring> FinalFolderPath(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(L".") : folder;
  const HANDLE handle =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> path = FinalPathOfHandle(handle);
  ::CloseHandle(handle);
  return path;
}

// Removes the stale temporary files of writes to `target`, beside it.
// Best effort: whatever cannot be removed stays, and nothing is reported.
void SweepStaleTemporaries(const std::filesystem::path& target) {
  const std::wstring targetName = target.filename().wstring();
  if (targetName.empty()) return;
  const std::filesystem::path folder = target.parent_path();
  // Where a temporary of ours would be: nothing is removed without it.
  std::optional<std::wstring> finalFolder = FinalFolderPath(folder);
  if (!finalFolder || finalFolder->empty()) return;
  if (finalFolder->back() != L'\\') *finalFolder += L'\\';
  const std::filesystem::path pattern = folder / (targetName + L".partial-*");
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowTime;
  ::GetSystemTimeAsFileTime(&nowTime);
  const uint64_t now = AsCount(nowTime);
  do {
    // The pattern also meets short 8.3 names; only the full name decides.
    if (IsTemporaryNameFor(found.cFileName, targetName))
      RemoveIfStale(folder / found.cFileName, *finalFolder + found.cFileName, now);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

bool IsFileExists(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS);
}

ReplaceResult ReplaceFileDurably(const std::filesystem::path& temp,
                                 const std::filesystem::path& target, const void* data, size_t size,
                                 bool /*executable*/) {
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {ReplaceStep::kCreate, LastError()};

  auto fail = [&](ReplaceStep step) {
    const ReplaceResult result{step, LastError()};
    ::DeleteFileW(temp.c_str());
    return result;
  };
  const auto* p = static_cast<const uint8_t*>(data);
  bool ok = true;
  while (ok && size > 0) {
    const DWORD chunk = size > kMostPerCall ? kMostPerCall : static_cast<DWORD>(size);
    DWORD written = 0;
    ok = ::WriteFile(file, p, chunk, &written, nullptr) != 0;
    if (ok && written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      ok = false;
    }
    p += written;
    size -= written;
  }
  if (!ok || !::FlushFileBuffers(file)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(error);
    return fail(ReplaceStep::kWrite);
  }
  if (!::CloseHandle(file)) return fail(ReplaceStep::kWrite);
  if (!MoveIntoPlace(temp, target)) return fail(ReplaceStep::kReplace);
  SweepStaleTemporaries(target);
  return {};
}

namespace {

// The temporary file of a streamed replacement, on a handle.
class SystemReplacementFile final : public ReplacementFile {
 public:
  SystemReplacementFile(std::filesystem::path temp, HANDLE file)
      : temp_(std::move(temp)), file_(file) {}

  ~SystemReplacementFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    if (!renamed_) ::DeleteFileW(temp_.c_str());
  }

  std::error_code Write(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const DWORD chunk = size > kMostPerCall ? kMostPerCall : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!::WriteFile(file_, p, chunk, &written, nullptr)) return LastError();
      if (written == 0) {
        ::SetLastError(ERROR_DISK_FULL);
        return LastError();
      }
      p += written;
      size -= written;
    }
    return {};
  }

  bool ReadBack(uint64_t offset, void* buffer, size_t size) override {
    // Reading moves the file pointer; writes go on at the end.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    bool ok = ::SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) != 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (ok && size > 0) {
      const DWORD chunk = size > kMostPerCall ? kMostPerCall : static_cast<DWORD>(size);
      DWORD read = 0;
      ok = ::ReadFile(file_, p, chunk, &read, nullptr) != 0 && read > 0;
      p += read;
      size -= read;
    }
    at.QuadPart = 0;
    return ::SetFilePointerEx(file_, at, nullptr, FILE_END) != 0 && ok;
  }

  std::error_code Flush() override {
    if (!::FlushFileBuffers(file_)) return LastError();
    return {};
  }

  std::error_code Close() override {
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) return LastError();
    return {};
  }

  std::error_code Rename(const std::filesystem::path& target) override {
    if (!MoveIntoPlace(temp_, target)) return LastError();
    renamed_ = true;
    return {};
  }

  // The write-through move is on disk when it returns.
  std::error_code FlushFolder(const std::filesystem::path& target) override {
    return platform::FlushFolder(target.parent_path());
  }

  void SweepStale(const std::filesystem::path& target) override { SweepStaleTemporaries(target); }

 private:
  std::filesystem::path temp_;
  HANDLE file_;
  bool renamed_ = false;
};

}  // namespace

std::unique_ptr<ReplacementFile> FileSystem::CreateReplacement(const std::filesystem::path& temp,
                                                               bool /*executable*/,
                                                               std::error_code* error) {
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return nullptr;
  }
  return std::make_unique<SystemReplacementFile>(temp, file);
}

}  // namespace platform
