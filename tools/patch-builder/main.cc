// patch-builder: packages replacement data as a patch executable, and
// reads patch executables back.
#include <iostream>

#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"
#include "tools/patch-builder/commands.h"

namespace {

constexpr const char* kHelp =
    R"(Usage: patch-builder COMMAND ARGUMENTS...

Commands:
  build --patcher EXE --edition N --manifest FILE --output OUT
      Appends a payload made from the manifest to a copy of the patcher
      executable EXE (the native build or a Windows Patcher.exe) and writes
      the patch executable OUT. N is the edition code of the installations
      the patch is for: 2 and 4 select their own layouts, any other code
      the reference layout. Nothing is written unless every check passes.
  build --patcher EXE --from ORIGINAL --to MODIFIED [--edition N] --output OUT
      Compares two game folders of the same layout entry by entry, on the
      decoded bytes, and makes a record for every entry that differs: a
      motion record when only the motion region of a motion entry changed,
      else a data record with the entry's whole new content. N defaults to
      the code of ORIGINAL's layout (see archive-tool edition). Entries
      whose decoded length changed cannot be patched and are refused; when
      nothing differs, no patch is written.
  list PATCH
      Prints the header and the records of a patch executable.
  check PATCH GAMEDIR
      Makes the patcher's own run in GAMEDIR with every write kept in
      memory, so nothing is written, and prints its lines; then for each
      record the translated entry index, whether the entry is expanded, the
      size comparison, the motion header and the outcome, and the run's
      last line and exit status.

Manifest: one record a line, fields separated by white space:
      PART ENTRY TYPE FILE
  PART is 0 to 3, ENTRY the entry index in the reference layout, TYPE is
  "data" (FILE replaces the whole entry, uncompressed, exactly as long as
  the entry decodes to) or "motion" (FILE replaces the entry's motion
  region, exactly 33792 bytes), FILE is relative to the manifest's folder.
  A name with spaces goes in double quotes ("my file.bin"); inside
  them \" stands for a quote and \\ for a backslash. A '#' starts a
  comment; blank lines are allowed. Records are applied in
  manifest order; data that several records share is stored once.

Options:
  -h, --help   show this text
  --version    show the version of the tool and of the formats it handles

Exit status: 0 when all went well, 1 when check or list found records the
patcher would not apply, 2 on an error (nothing is written then).
)";

int Dispatch(const Args& args) {
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  const Args rest(args.begin() + 1, args.end());
  bool help = command == "-h" || command == "--help" || command == "help";
  for (const std::string& a : rest) help = help || a == "-h" || a == "--help";
  if (help) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (command == "build") return BuildCommand(rest);
  if (command == "list") return ListCommand(rest);
  if (command == "check") return CheckCommand(rest);
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  return RunTool("patch-builder", argc, argv, Dispatch);
}
