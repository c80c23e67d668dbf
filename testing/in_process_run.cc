#include "testing/in_process_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/console.h"
#include "platform/text.h"
#include "testing/fault_injection.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);

namespace reliability {

namespace {

// Standard output goes to a file of its own for the run; `start` is where
// the run's own output begins in it.
struct Capture {
  int file = -1;
  off_t start = 0;
};
Capture g_capture;

// Puts `fd` in place of descriptor `target`; the one before, to restore.
int Redirect(int fd, int target) {
  const int saved = ::dup(target);
  if (saved < 0 || ::dup2(fd, target) < 0) throw std::runtime_error("cannot redirect");
  return saved;
}

void Restore(int saved, int target) {
  ::dup2(saved, target);
  ::close(saved);
}

}  // namespace

size_t CapturedConsoleLength() {
  if (g_capture.file < 0) return 0;
  struct stat st {};
  if (::fstat(g_capture.file, &st) != 0) return 0;
  return static_cast<size_t>(st.st_size - g_capture.start);
}

InProcessResult RunInProcess(const std::filesystem::path& dir,
                             const std::filesystem::path& patchFile) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fault::OverrideProgramFile(Utf8ToWide(patchFile.string()));
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("no file for standard output");
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int savedOut = Redirect(::fileno(capture), STDOUT_FILENO);
  const int savedErr = Redirect(nothing, STDERR_FILENO);
  const int savedIn = Redirect(nothing, STDIN_FILENO);
  g_capture.file = ::fileno(capture);
  // A fresh line, as at the start of a process.
  ConsolePrintf(L"\n");
  g_capture.start = ::lseek(g_capture.file, 0, SEEK_END);
  wchar_t name[] = L"patch";
  wchar_t* argv[] = {name, nullptr};
  wchar_t* envp[] = {nullptr};
  InProcessResult result;
  result.exitCode = wmain(1, argv, envp);
  result.output.resize(CapturedConsoleLength());
  g_capture = {};
  ::pread(::fileno(capture), result.output.data(), result.output.size(),
          static_cast<off_t>(::lseek(::fileno(capture), 0, SEEK_END) - result.output.size()));
  Restore(savedIn, STDIN_FILENO);
  Restore(savedErr, STDERR_FILENO);
  Restore(savedOut, STDOUT_FILENO);
  ::close(nothing);
  std::fclose(capture);
  fault::OverrideProgramFile({});
  std::filesystem::current_path(previous);
  return result;
}

}  // namespace reliability
