// archive-tool: looks into a game folder without writing to it, and takes
// back a patch run when asked to.
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"

namespace {

constexpr const char* kHelp =
    R"(Usage: archive-tool COMMAND ARGUMENTS...

Looks into a game folder (LINKDATA0.BIN to LINKDATA3.BIN and LINKDATA.idx)
for reading only: the files are opened with sharing allowed and never
written, except by undo. Entry indices count within each part as this
installation lays the parts out.

Commands:
  list DIR [--part P] [--from I] [--to J]
      Lists the entries with their offset, decoded size, stored size and
      whether they are stored compressed. --from and --to are inclusive.
  extract DIR PART INDEX OUT [--motion]
      Writes the entry's decoded bytes to OUT ("-" for standard output):
      uncompressed entries as stored, compressed ones decoded. With
      --motion, only the entry's 33792-byte motion region.
  edition DIR
      Tells which edition layout the four parts' entry counts match.
  verify DIR
      Decodes every compressed entry and reports each that fails, and
      every entry that runs past the end of its part file.
  diff OLDDIR NEWDIR
      Lists the entries whose decoded bytes differ between two folders of
      the same layout, e.g. a copy taken before a patch run and the game
      folder after it.
  undo DIR
      Takes back the newest patch run recorded in DIR's LINKDATA.undo, as
      the patch executable's --undo does: the five files become exactly
      what they were before that run. Refuses, writing nothing, when the
      archive was changed since by anything else.

Options:
  -h, --help   show this text
  --version    show the version of the tool and of the formats it handles

Exit status: 0 when all went well, 1 when verify found damaged entries,
edition found no matching layout, diff found differences or undo found
nothing to undo, 2 on an error (nothing is written then).
)";

int Dispatch(const Args& args) {
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  for (const std::string& a : rest) {
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return kExitOk;
    }
  }
  if (command == "list") return ListCommand(rest);
  if (command == "extract") return ExtractCommand(rest);
  if (command == "edition") return EditionCommand(rest);
  if (command == "verify") return VerifyCommand(rest);
  if (command == "diff") return DiffCommand(rest);
  if (command == "undo") return UndoCommand(rest);
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  return RunTool("archive-tool", argc, argv, Dispatch);
}
