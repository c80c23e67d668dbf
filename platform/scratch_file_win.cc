// In the user's folder for temporary files, deleted by the system when its
// one handle closes (the program's end included).
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/scratch_file.h"

namespace platform {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Splits the position into two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// The system takes a 32-bit count. Without the cap, a request of exactly 4 GiB would be cast to 0;
// with it, 3 GiB takes three calls.
constexpr size_t kMostPerCall = 1u << 30;

}  // namespace

std::unique_ptr<ScratchFile> ScratchFile::Create() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH is the size the system wanted, and the buffer was not filled.
  if (length == 0 || length > MAX_PATH) return nullptr;
  wchar_t name[MAX_PATH + 1];
  // The 0 makes the system pick a unique name and create an empty file under it, which
  // CREATE_ALWAYS then reopens.
  if (::GetTempFileNameW(folder, L"pat", 0, name) == 0) return nullptr;
  HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // Delete-on-close never took hold, so the empty file must be removed by name.
  if (file == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return nullptr;
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(reinterpret_cast<intptr_t>(file)));
}

ScratchFile::~ScratchFile() { ::CloseHandle(H(handle_)); }

bool ScratchFile::Write(uint64_t position, const uint8_t* data, size_t count) {
  while (count > 0) {
    // Rebuilt on each turn because the position has moved. The handle was not opened for
    // overlapped use, so the call returns when the transfer is done.
    OVERLAPPED at = At(position);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(count, kMostPerCall));
    if (!::WriteFile(H(handle_), data, want, &n, &at) || n == 0) return false;
    data += n;
    position += n;
    count -= n;
  }
  return true;
}

bool ScratchFile::Read(uint64_t position, uint8_t* out, size_t count) const {
  while (count > 0) {
    OVERLAPPED at = At(position);
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(count, kMostPerCall));
    // Reading at or past the end fails here, even if earlier turns have filled part of `out`.
    if (!::ReadFile(H(handle_), out, want, &n, &at) || n == 0) return false;
    out += n;
    position += n;
    count -= n;
  }
  return true;
}

}  // namespace platform
