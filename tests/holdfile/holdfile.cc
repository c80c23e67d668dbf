// holdfile PATH: opens an existing file for reading and writing with no
// sharing, prints "held" and keeps it until the process is killed. Tests use
// it to be "another program" that has a part file open.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 2) {
    std::fputs("usage: holdfile PATH\n", stderr);
    return 2;
  }
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holdfile: cannot open %ls (error %lu)\n", argv[1],
                 static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
