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

}  // namespace platform
