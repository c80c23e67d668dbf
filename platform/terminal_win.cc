#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/terminal.h"

bool StandardErrorIsTerminal() {
  // _isatty is also true for the NUL device; a console has a console mode.
  if (!_isatty(_fileno(stderr))) return false;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // A character in the last column makes the console wrap by itself.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 1 ? static_cast<unsigned>(columns - 1) : 0;
}

void SetStandardOutputBinary() {
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}
