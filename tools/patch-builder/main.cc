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
  build --patcher EXE --edition N --manifest FILE [--against GAMEDIR] --output OUT
      Appends a payload made from the manifest to a copy of the patcher
      executable EXE (the native build or a Windows Patcher.exe) and writes
      the patch executable OUT. N is the edition code of the installations
      the patch is for: 2 and 4 select their own layouts, any other code
      the reference layout. With --against, every record is checked in the
      game folder GAMEDIR as the patcher will find it (the entry's decoded
      length, its motion region), and the patch carries base checks from
      it. Nothing is written unless every check passes.
  build --patcher EXE --from ORIGINAL --to MODIFIED [--edition N] --output OUT
      Compares two game folders of the same layout entry by entry, on the
      decoded bytes, and makes a record for every entry that differs: a
      motion record when only the motion region of a motion entry changed,
      else a data record with the entry's whole new content. N defaults to
      the code of ORIGINAL's layout (see archive-tool edition). Entries
      whose decoded length changed cannot be patched and are refused; when
      nothing differs, no patch is written. The patch carries base checks
      from ORIGINAL.
      With --patch-file instead of --patcher EXE, either form writes the
      patch data alone as OUT (say MyMod.patch): a patch file, which the
      patcher of any system applies when it is given (or dropped onto it).
      Both forms take --title T, --patch-version V and --author A (each
      optional), which name the patch in its --help, --check and --undo and
      in list: UTF-8 without control characters, at most 80, 24 and 80
      characters. Each record is stored in its smallest form: as it is,
      compressed, or, where its base is known, as the change from it (which
      only applies on that base, --force or not); --threads T compresses on
      T threads (default: the machine's cores), the patch the same.
      Changes stored that way go into delta groups (the default; also
      --delta-groups), which cost a few bytes a change: a group applies
      only where all its entries hold their base (or are all patched
      already), and is refused whole, --force or not, when any one of its
      entries holds other bytes (say another mod's). --no-delta-groups
      stores every record on its own, judged by itself: a refusal names
      only the entries that hold other bytes, and a record stored whole
      can still be forced over them. Every record carries a CRC-32, so
      that a damaged copy is refused whole. A patch with base checks
      refuses game data it was not made for (exit status 3, nothing
      written; Patch --force applies it anyway) and passes over records
      whose data is in place already.
  list PATCH [--json]
      Prints the header, the patch's title, version and author, whether
      the records' checks hold, and the records of a patch executable.
  check PATCH GAMEDIR [--json]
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
  manifest order (a delta group's members together, where its first
  member stands); data that several records share is stored once.

--json prints one JSON document on standard output instead of the text,
with the same exit status; on an error nothing is printed there. Numbers
are exact unsigned integers; text is UTF-8, with bytes that are not valid
UTF-8 written as \ufffd. A value that does not apply is null.
  list:  {"file", "file_length", "image_length", "version", "edition",
         "layout", "record_count", "table_offset", "metadata",
         "checks", "damaged_record", "records_valid", "records":
         [{"number", "part", "entry_index", "type", "type_number",
         "data_offset", "data_length", "metadata", "compressed",
         "stored_length", "resize"}...]}
         metadata is {"title", "version", "author"} or null; checks is
         "checked" (every record's check holds), "unchecked" (no record
         carries one), "damaged" (damaged_record fails, or null when the header or a
         zeroed table is what is damaged) or null when
         records_valid is false (a record names a part above 3 or data
         outside the file); type is "data", "motion" or "unknown"; a
         record's metadata is true for the record naming the patch,
         resize for one whose data replaces a whole entry of any length.
  check: {"patch": {"file", "edition", "layout", "record_count",
         "metadata"}, "lines": [the run's lines], "records": [{"number",
         "part", "entry_index", "type", "type_number", "data_length",
         "target", "translated_index", "entry_count", "entry",
         "stored_offset", "stored_size", "entry_offset", "entry_size",
         "motion_region_found", "motion_header_size",
         "motion_region_offset", "target_size", "sizes_equal",
         "part_length", "runs_past_part", "applied", "outcome"}...],
         "records_with_data", "records_applied", "last_line",
         "exit_status", "patch_data_damaged", "peak_memory_bytes"}
         records holds the records with data the run reached; target is
         the run's name for the entry ("LINKDATA0-12"), outcome the text
         the run printed for it; entry is "uncompressed", "expanded",
         "expanded_earlier" (by an earlier record), "not_expanded",
         "moved" (off stored bytes another entry shares), "moved_earlier",
         "not_moved", "out_of_range" or "not_examined" (unknown type);
         target_size is the entry's or motion region's size the record
         was compared with; exit_status is the real run's, last_line
         its last line.

Options:
  -h, --help   show this text
  --version    show the version of the tool and of the formats it handles

Exit status: 0 when all went well, 1 when check or list found records the
patcher would not apply, 2 on an error (nothing is written then).
)";

// Picks the command from the first argument and hands it the remaining ones, returning the
// command's own result as the exit status. For "list my.patch --json", ListCommand receives
// "my.patch" and "--json". A call that names no known command leaves by a UsageError instead of a
// return value.
int Dispatch(const Args& args) {
  // Must come first: the lines below take the first element and the range after it, which an empty
  // list does not have.
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  // A copy without the command's name, so that the commands see only their own arguments. With a
  // single argument the range is empty, and a command is then called with no arguments at all.
  const Args rest(args.begin() + 1, args.end());
  // The bare word "help" counts only in the first place. Later on it is an ordinary argument, so
  // "list help" goes to ListCommand with "help" as its argument, which leaves a file of that name
  // usable.
  bool help = command == "-h" || command == "--help" || command == "help";
  // The two option forms count in any place, and without regard to what stands before them: in
  // "build --title -h" the last word asks for help and is not taken as the title. Once set, the
  // flag stays set.
  for (const std::string& a : rest) help = help || a == "-h" || a == "--help";
  // Decided before any command is called, so a request for help starts no work, even when the rest
  // of the line is complete. It also comes before the command's name is judged: "unknown --help"
  // prints the text and succeeds.
  if (help) {
    // Help that was asked for is a normal result, so it goes to standard output and can be piped
    // or redirected.
    std::cout << kHelp;
    return kExitOk;
  }
  // Names are compared exactly, with case: "Build" matches none of these and falls through to the
  // error below. A new command needs its own line here, ahead of the throw.
  if (command == "build") return BuildCommand(rest);
  if (command == "list") return ListCommand(rest);
  if (command == "check") return CheckCommand(rest);
  // Reached only when no name matched. The word is quoted in the message, so that an empty or
  // oddly spaced argument can still be made out.
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

// The wide entry point receives the arguments as UTF-16 on Windows, so file names outside the
// current code page arrive intact. Dispatch works on narrow strings, so the arguments pass through
// RunTool first. The environment parameter is left unnamed because it is not used.
int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  // Dispatch is passed as a function, not called here, so the exceptions it throws surface inside
  // RunTool, which is also given the tool's name.
  return RunTool("patch-builder", argc, argv, Dispatch);
}
