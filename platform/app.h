// The application object and start-up, and what the OS tells about the
// running program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

// Opaque module handle: HMODULE on Windows, a token on POSIX.
using ModuleHandle = void*;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  ModuleHandle m_hInstance = nullptr;
};

// The program's one application object; created before wmain runs.
CWinApp* AfxGetApp();

// Framework start-up; returns false when the program cannot run at all.
bool AfxWinInit(ModuleHandle instance, ModuleHandle prevInstance, const wchar_t* commandLine,
                int showCommand);

ModuleHandle PlatformGetModuleHandle();
const wchar_t* PlatformGetCommandLine();
// Full path of the module's file; empty when the OS cannot tell.
std::wstring PlatformGetModuleFileName(ModuleHandle module);
// Opens the module's own file for reading, with sharing allowed; false when
// it cannot be opened. Messages about the open file name it by its path
// where the OS can tell it.
bool PlatformOpenModuleFile(ModuleHandle module, CFile& file);
