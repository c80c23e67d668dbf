// Start-up on Win32: the module handle, command line and file name come
// from the system.
#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/app.h"
#include "platform/file_system.h"

namespace {
// The classic path limit, terminator included: a longer path comes back
// cut short and then names no file.
constexpr DWORD kModulePathCapacity = MAX_PATH;
}  // namespace

ModuleHandle PlatformGetModuleHandle() { return ::GetModuleHandleW(nullptr); }

const wchar_t* PlatformGetCommandLine() { return ::GetCommandLineW(); }

std::wstring platform::FileSystem::ProgramFileName(ModuleHandle module) {
  wchar_t path[kModulePathCapacity];
  const DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), path, kModulePathCapacity);
  if (n == 0) return {};
  // Older systems leave a cut path without its terminator.
  return std::wstring(path, wcsnlen(path, n));
}

bool platform::FileSystem::OpenProgramFile(ModuleHandle module, CFile& file) {
  const std::wstring path = PlatformGetModuleFileName(module);
  return file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone);
}

bool AfxWinInit(ModuleHandle instance, ModuleHandle /*prevInstance*/,
                const wchar_t* /*commandLine*/, int /*showCommand*/) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || instance == nullptr) return false;
  // A missing archive or removed disk is reported on the console, never in
  // a system dialog box that would hold the run.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  app->m_hInstance = instance;
  return true;
}
