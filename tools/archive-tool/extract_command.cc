// archive-tool extract: an entry's decoded bytes, or its motion region,
// into a file; the file appears only when everything was read. With --all,
// every selected entry into a folder tree.
#include <iostream>

#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "platform/terminal.h"
#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/extract_all.h"
#include "tools/authoring/atomic_file.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/motion_region.h"
#include "tools/common/output_path.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

// Gives the error messages below one wording for an entry: its index within the part, then the
// part's file name.
std::string EntryName(unsigned part, uint32_t index) {
  return "entry " + std::to_string(index) + " of " + GameFolder::PartFileName(part);
}

}  // namespace

int ExtractCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(
      args,
      {{"--motion", false}, {"--all", false}, {"--part", true}, {"--from", true}, {"--to", true}});
  if (parsed.Has("--all")) return ExtractAll(parsed);
  for (const char* option : {"--part", "--from", "--to"})
    if (parsed.Has(option))
      throw UsageError(std::string(option) + " goes with --all; one entry is PART INDEX");
  ExpectPositional(parsed, 4, "DIR PART INDEX OUT");
  const uint32_t part = NumberArgument(parsed.positional[1], "part");
  const uint32_t index = NumberArgument(parsed.positional[2], "entry index");
  const std::string& out = parsed.positional[3];
  if (part >= kPartCount) throw UsageError("part " + parsed.positional[1] + " is not 0, 1, 2 or 3");

  GameFolder game(PathFromUtf8(parsed.positional[0]));
  if (out != "-") {
    if (const auto input = game.ArchiveFileAt(PathFromUtf8(out)); !input.empty())
      throw ToolError("the output " + out + " is the archive file " + PathToUtf8(input) +
                      "; extracting into it would destroy it");
    RefuseArchiveFileOutput(PathFromUtf8(out), out);
  } else {
    RefuseArchiveFileAsStandardOutput();
  }
  CheckEntryExists(game, part, index);
  CMIROFile_BIN_ZD3& view = game.Part(part);
  const bool compressed = view.IsEntryCompressed(index);
  if (!compressed &&
      !LiesWithin(view.GetEntryOffset(index), view.GetEntryStoredSize(index), view.GetLength()))
    throw ToolError(EntryName(part, index) + " runs past the end of the part file");

  if (compressed && view.GetEntrySize(index) == 0)
    throw ToolError(EntryName(part, index) +
                    " is compressed with a placeholder size; there is nothing to decode it to");

  const EntryData data = view.ReadEntryData(index);
  if (!data) throw ToolError(EntryName(part, index) + " does not decode");

  const uint8_t* begin = data.bytes.get();
  uint64_t size = data.size;
  if (parsed.Has("--motion")) {
    const auto region =
        compressed ? MotionRegionIn(data.bytes.get(), data.size) : LocateMotionRegion(view, index);
    if (!region)
      throw ToolError(EntryName(part, index) +
                      " has no motion region (no motion header, or the entry is too short)");
    begin += region->headerLength;
    size = kMotionRegionSize;
  }

  const authoring::Bytes bytes(begin, begin + size);
  if (out == "-") {
    std::cout.flush();
    SetStandardOutputBinary();
    std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
  } else {
    authoring::WriteFileAtomically(PathFromUtf8(out), bytes);
  }
  return kExitOk;
}
