// POSIX programs start in main; hand over to the wide entry point.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/text.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);

namespace {

// A program started with a standard descriptor closed would hand that
// number to the first file it opens, and console text would then land in
// that file. /dev/null takes each closed one before anything is opened.
void FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) ::_exit(1);  // no safe way to run on
    // Descriptors are handed out lowest first, so this one is `fd`; still,
    // make sure nothing else holds that number.
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char* argv[], char* envp[]) {
  FillClosedStandardDescriptors();
  // A reader that goes away must not end the run: the write fails instead,
  // and console writes that fail are dropped.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
  std::vector<std::wstring> env;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) env.push_back(Utf8ToWide(*e));

  std::vector<wchar_t*> wargv;
  for (auto& a : args) wargv.push_back(a.data());
  wargv.push_back(nullptr);
  std::vector<wchar_t*> wenvp;
  for (auto& e : env) wenvp.push_back(e.data());
  wenvp.push_back(nullptr);
  return wmain(argc, wargv.data(), wenvp.data());
}
