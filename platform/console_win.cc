// Console on Win32. A real console gets the wide text itself; a file or
// pipe gets its bytes, with CRLF line ends as text-mode output has them.
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/console_format.h"
#include "platform/text.h"

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    if (c == L'\n') out.push_back(L'\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

namespace {

void WriteTo(DWORD stream, const std::wstring& text) {
  HANDLE out = ::GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::wstring lines = WithCrLf(text);
  // Each call goes straight to the system, so every message is out at once.
  if (IsConsole(out)) {
    DWORD written = 0;
    ::WriteConsoleW(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    return;
  }
  const std::string bytes = WideToUtf8(lines);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                     nullptr) ||
        n == 0)
      return;  // nowhere to report a broken console
    done += n;
  }
}

}  // namespace

void WriteConsoleText(const std::wstring& text) { WriteTo(STD_OUTPUT_HANDLE, text); }

void WriteErrorText(const std::wstring& text) { WriteTo(STD_ERROR_HANDLE, text); }

void ConsoleSetTitle(const std::wstring& title) {
  if (!title.empty()) ::SetConsoleTitleW(title.c_str());
}

bool ConsoleIsOwnWindow() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void ConsoleReadChar() {
  ConsolePutPending();
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;  // no input at all
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) {
    // Line input returns once the player presses Enter. The whole line is
    // taken, so that nothing typed is left for the command prompt to run.
    wchar_t line[256];
    DWORD n = 0;
    while (::ReadConsoleW(in, line, 256, &n, nullptr) && n > 0 && (mode & ENABLE_LINE_INPUT) != 0 &&
           line[n - 1] != L'\n') {
    }
    return;
  }
  // A file or pipe: one byte, or nothing at its end.
  char c;
  DWORD n = 0;
  ::ReadFile(in, &c, 1, &n, nullptr);
}
