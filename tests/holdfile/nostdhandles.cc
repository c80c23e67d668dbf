// nostdhandles PROGRAM [ARG...]: starts PROGRAM without a console and with
// no standard handles at all, as a launcher that passes none does, waits
// for it and exits with its exit status. Prints nothing of its own unless
// PROGRAM cannot be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument quoted so that the C runtime splits it back unchanged.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fputs("usage: nostdhandles PROGRAM [ARG...]\n", stderr);
    return 125;
  }
  wchar_t program[MAX_PATH];
  if (::GetFullPathNameW(argv[1], MAX_PATH, program, nullptr) == 0) {
    std::fprintf(stderr, "nostdhandles: bad program path %ls\n", argv[1]);
    return 125;
  }
  std::wstring line = Quoted(program);
  for (int i = 2; i < argc; ++i) line += L" " + Quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // all three left null
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
    std::fprintf(stderr, "nostdhandles: cannot start %ls (error %lu)\n", program,
                 static_cast<unsigned long>(::GetLastError()));
    return 125;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  ::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
