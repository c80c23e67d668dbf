// Start-up on POSIX: the module is the running executable, found through
// /proc/self/exe, which has no length limit.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/text.h"

#ifdef PATCHER_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

namespace {

// Stands for "this program" where Windows has its module handle.
char g_moduleToken;

std::string ReadSelfExe() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

ModuleHandle PlatformGetModuleHandle() { return &g_moduleToken; }

const wchar_t* PlatformGetCommandLine() { return L""; }

std::wstring PlatformGetModuleFileName(ModuleHandle module) {
  if (module != &g_moduleToken) return {};
#ifdef PATCHER_FAULT_INJECTION
  if (const std::wstring* path = platform::fault::ModuleFileNameOverride()) return *path;
#endif
  return Utf8ToWide(ReadSelfExe());
}

bool AfxWinInit(ModuleHandle instance, ModuleHandle /*prevInstance*/,
                const wchar_t* commandLine, int /*showCommand*/) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || instance == nullptr) return false;
  // Without its own file the program has no payload to run.
  if (PlatformGetModuleFileName(instance).empty()) return false;
  app->m_hInstance = instance;
  app->m_strCommandLine = commandLine != nullptr ? commandLine : L"";
  return true;
}
