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

void SetStandardOutputBinary() {
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}
