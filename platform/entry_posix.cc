// POSIX programs start in main; hand over to the wide entry point.
#include <clocale>
#include <string>
#include <vector>

#include "platform/text.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);

int main(int argc, char* argv[], char* envp[]) {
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
