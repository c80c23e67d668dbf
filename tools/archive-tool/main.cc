// archive-tool: looks into a game folder without writing to it, takes back
// a patch run when asked to, and puts files into an author's working copy.
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"

namespace {

constexpr const char* kHelp =
    R"(Usage: archive-tool COMMAND ARGUMENTS...

Looks into a game folder (LINKDATA0.BIN to LINKDATA3.BIN and LINKDATA.idx)
for reading only: the files are opened with sharing allowed and never
written, except by undo and by replace (for an author's working copy). Entry indices count within each part as this
installation lays the parts out.

Commands:
  list DIR [--part P] [--from I] [--to J] [--json]
      Lists the entries with their offset, decoded size, stored size and
      whether they are stored compressed. --from and --to are inclusive.
  extract DIR PART INDEX OUT [--motion]
      Writes the entry's decoded bytes to OUT ("-" for standard output):
      uncompressed entries as stored, compressed ones decoded. With
      --motion, only the entry's 33792-byte motion region.
  extract --all DIR OUTDIR [--part P] [--from I] [--to J]
      Writes every entry (of part P, from I to J inclusive) decoded, in one
      pass, as OUTDIR/part0/00000.bin, OUTDIR/part0/00001.bin ... (the index
      zero-padded to at least five digits, so that names sort in entry
      order). OUTDIR must be new or an empty folder; it appears only once
      every entry has been read, and an error leaves nothing behind.
      Entries that cannot be read or decoded are reported by index and
      left out; the exit status is then 1.
  edition DIR [--json]
      Tells which edition the installation is, from the four parts' entry
      counts, and the --edition value to build patches for it with.
  verify DIR [--json]
      Decodes every compressed entry and reports each that fails, and
      every entry that runs past the end of its part file.
  diff OLDDIR NEWDIR [--json]
      Lists the entries whose decoded bytes differ between two folders of
      the same layout, e.g. a copy taken before a patch run and the game
      folder after it.
  replace DIR PART INDEX FILE [--motion]
  replace DIR --from-dump DUMPDIR
      Puts FILE into the entry (with --motion, into its motion region)
      with the patcher's own code: in place when the length is the
      entry's (a compressed entry expanded first, one on stored bytes
      another entry shares moved first), appended behind its part and
      its index record repointed when the length differs. --from-dump
      puts back every file of a tree that extract --all wrote, replacing
      the entries whose bytes differ. For an author's working copy of the
      game's files: refuses a folder holding LINKDATA.undo, and writes
      nothing when any file does not fit its entry (a part's first entry
      is never moved).
  status DIR [--json]
      Lists the patch runs recorded in DIR's LINKDATA.undo, oldest first,
      and the state of each (installed, changed since, no longer
      installed), as the patch executable's --status does.
  undo DIR [--run N | --all]
      Takes back the newest patch run recorded in DIR's LINKDATA.undo (run
      N of status, or every run, newest first), as the patch executable's
      --undo does: the five files become exactly what they were before
      that run. Refuses, writing nothing, when the
      archive was changed since by anything else.

--json prints one JSON document on standard output instead of the text,
with the same exit status. Numbers are exact unsigned integers; text is
UTF-8, with bytes that are not valid UTF-8 written as \ufffd.
  list:    {"entries": [{"part", "index", "offset", "size", "stored_size",
           "compressed"}...]}  (size is the decoded size the index gives)
  edition: {"entry_counts": [4 numbers], "edition": the --edition value or
           null, "layout": its name or null, "layouts": [{"edition",
           "layout", "entry_counts"}...] (every layout known)}
  verify:  {"problems": [{"part", "index", "problem", "offset",
           "stored_size", "size"}...], "entries_checked",
           "compressed_decoded", "failed", "placeholders_skipped"}; problem
           is "does_not_decode", "past_end_of_part" or "placeholder_size"
  diff:    {"differences": [{"part", "index", "change", "old_decodes",
           "new_decodes", "old_size", "new_size", "differing_bytes",
           "old_compressed", "new_compressed", "old_offset",
           "new_offset"}...], "entries_compared", "entries_differing"};
           change is "bytes", "size" or "decoding"; old_size and new_size
           are the decoded sizes (null where the entry does not decode),
           differing_bytes is null unless change is "bytes"

Options:
  -h, --help   show this text
  --version    show the version of the tool and of the formats it handles

Exit status: 0 when all went well, 1 when verify found damaged entries,
extract --all left out entries it could not read, edition found no
matching layout, diff found differences or undo found nothing to undo, 2 on
an error (nothing is written then).
)";

// Picks the command by its first argument and hands it the remaining ones; what the command
// returns becomes the result unchanged. `args` must start with the command, not with the program's
// name. Errors leave as exceptions, both those raised here and those raised inside a command,
// because nothing in this function catches them.
int Dispatch(const Args& args) {
  // Has to come first: args[0] and begin() + 1 below both need at least one argument.
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  // The commands get their arguments without their own name, so that positional[0] in ListCommand,
  // for instance, is DIR. With `list DIR --json`, rest holds `DIR` and `--json`; with `list` alone
  // it is empty, and the command itself then complains about the missing folder.
  const Args rest(args.begin() + 1, args.end());
  // The bare word `help` counts only here, in first place; further on it can be an ordinary
  // argument, such as a folder of that name.
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  // A help switch anywhere wins over the command, before the command's name is even looked at.
  // `undo DIR --help` prints the text and undoes nothing, and an unknown command followed by -h
  // ends with kExitOk as well. The switch is matched wherever it stands, so an argument spelled
  // exactly -h cannot be passed on to a command as a value or file name.
  for (const std::string& a : rest) {
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return kExitOk;
    }
  }
  // Names are compared whole and by case: `List` or `ver` matches nothing and falls through to the
  // error at the end. A new command needs a line here, its declaration in commands.h and its entry
  // in the help text.
  if (command == "list") return ListCommand(rest);
  if (command == "extract") return ExtractCommand(rest);
  if (command == "edition") return EditionCommand(rest);
  if (command == "verify") return VerifyCommand(rest);
  if (command == "diff") return DiffCommand(rest);
  if (command == "undo") return UndoCommand(rest);
  if (command == "replace") return ReplaceCommand(rest);
  if (command == "status") return StatusCommand(rest);
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

// The wide entry point receives the arguments as UTF-16, so that folder names outside the system's
// code page arrive intact. The third parameter, the environment, is unused.
int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  // Dispatch is passed as a function for RunTool to call with the arguments; the name given first
  // is the tool's own.
  return RunTool("archive-tool", argc, argv, Dispatch);
}
