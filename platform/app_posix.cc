// Start-up on POSIX: the module is the running executable, reached through
// /proc/self/exe. That link opens the file itself however long its path
// is; its text, which the kernel refuses past a page, only names it.
// Where no /proc is mounted (a bare chroot or container), the path the
// program was started by stands in for it.
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace {

constexpr char kSelfExe[] = "/proc/self/exe";

// Stands for "this program" where Windows has its module handle.
char g_moduleToken;

// The path execve was given, made absolute against the folder the program
// started in; fixed at the first call, which start-up makes.
const std::string& StartPath() {
  static const std::string path = [] {
    const char* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (given == nullptr || *given == '\0') return std::string();
    if (*given == '/') return std::string(given);
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return std::string();
      cwd.resize(cwd.size() * 2);
    }
    return std::string(cwd.data()) + "/" + given;
  }();
  return path;
}

bool HaveProc() { return ::access(kSelfExe, F_OK) == 0; }

std::string ReadSelfExe() {
  if (!HaveProc()) return StartPath();
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(kSelfExe, buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

ModuleHandle PlatformGetModuleHandle() { return &g_moduleToken; }

const wchar_t* PlatformGetCommandLine() { return L""; }

std::wstring platform::FileSystem::ProgramFileName(ModuleHandle module) {
  if (module != &g_moduleToken) return {};
  return Utf8ToWide(ReadSelfExe());
}

bool platform::FileSystem::OpenProgramFile(ModuleHandle module, CFile& file) {
  if (module != &g_moduleToken) return false;
  const std::wstring self = Utf8ToWide(HaveProc() ? kSelfExe : StartPath());
  if (self.empty()) return false;
  if (!file.Open(self.c_str(), CFile::modeRead | CFile::shareDenyNone)) return false;
  if (std::wstring name = PlatformGetModuleFileName(module); !name.empty())
    file.SetFilePath(std::move(name));
  return true;
}

bool AfxWinInit(ModuleHandle instance, ModuleHandle /*prevInstance*/,
                const wchar_t* /*commandLine*/, int /*showCommand*/) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || instance == nullptr) return false;
  // Without its own file the program has no payload to run.
  if (!HaveProc() && (StartPath().empty() || ::access(StartPath().c_str(), R_OK) != 0))
    return false;
  app->m_hInstance = instance;
  return true;
}
