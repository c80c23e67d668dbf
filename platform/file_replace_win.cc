// Durable replacement with Windows calls: CREATE_NEW, FlushFileBuffers and
// a write-through MoveFileExW, which returns only once the move is on disk.
#include <windows.h>

#include <cstdint>

#include "platform/file_replace.h"

namespace platform {

namespace {

std::error_code LastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

bool IsFileExists(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS);
}

ReplaceResult ReplaceFileDurably(const std::filesystem::path& temp,
                                 const std::filesystem::path& target, const void* data,
                                 size_t size, bool /*executable*/) {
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
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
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
  if (!::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(ReplaceStep::kReplace);
  return {};
}

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

StreamedReplacement::~StreamedReplacement() {
  if (open_) {
    ::CloseHandle(AsHandle(handle_));
    ::DeleteFileW(temp_.c_str());
  }
}

ReplaceResult StreamedReplacement::Fail(ReplaceStep step) {
  const ReplaceResult result{step, LastError()};
  if (open_) {
    ::CloseHandle(AsHandle(handle_));
    ::DeleteFileW(temp_.c_str());
    open_ = false;
  }
  return result;
}

ReplaceResult StreamedReplacement::Create(const std::filesystem::path& temp, bool /*executable*/) {
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {ReplaceStep::kCreate, LastError()};
  temp_ = temp;
  handle_ = reinterpret_cast<intptr_t>(file);
  open_ = true;
  return {};
}

ReplaceResult StreamedReplacement::Write(const void* data, size_t size) {
  if (!open_) return {ReplaceStep::kWrite, std::make_error_code(std::errc::bad_file_descriptor)};
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), p, chunk, &written, nullptr)) return Fail(ReplaceStep::kWrite);
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return Fail(ReplaceStep::kWrite);
    }
    p += written;
    size -= written;
  }
  return {};
}

bool StreamedReplacement::ReadBack(uint64_t offset, void* buffer, size_t size) {
  if (!open_) return false;
  // Reading moves the file pointer; writes go on at the end.
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool ok = ::SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) != 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (ok && size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD read = 0;
    ok = ::ReadFile(AsHandle(handle_), p, chunk, &read, nullptr) != 0 && read > 0;
    p += read;
    size -= read;
  }
  at.QuadPart = 0;
  return ::SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_END) != 0 && ok;
}

ReplaceResult StreamedReplacement::Commit(const std::filesystem::path& target) {
  if (!open_) return {ReplaceStep::kWrite, std::make_error_code(std::errc::bad_file_descriptor)};
  if (!::FlushFileBuffers(AsHandle(handle_))) return Fail(ReplaceStep::kWrite);
  open_ = false;
  if (!::CloseHandle(AsHandle(handle_))) {
    const ReplaceResult result{ReplaceStep::kWrite, LastError()};
    ::DeleteFileW(temp_.c_str());
    return result;
  }
  if (!::MoveFileExW(temp_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const ReplaceResult result{ReplaceStep::kReplace, LastError()};
    ::DeleteFileW(temp_.c_str());
    return result;
  }
  return {};
}

}  // namespace platform

