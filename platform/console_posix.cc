#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/console_format.h"
#include "platform/text.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The system may take only part: of 10 bytes with 4 accepted, the next call sends the 6 from
    // offset 4.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a broken console
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void WriteConsoleText(const std::wstring& text) {
  const std::string bytes = WideToUtf8(text);
  WriteAll(STDOUT_FILENO, bytes);
}

void WriteErrorText(const std::wstring& text) { WriteAll(STDERR_FILENO, WideToUtf8(text)); }

bool ConsoleIsOwnWindow() { return false; }

// A terminal's title is its user's.
void ConsoleSetTitle(const std::wstring&) {}

void ConsoleReadChar() {
  ConsolePutPending();
  char c;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
}
