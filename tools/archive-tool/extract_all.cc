#include "tools/archive-tool/extract_all.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "archive/extent.h"
#include "platform/exceptions.h"
#include "tools/archive-tool/entry_range.h"
#include "tools/archive-tool/progress_display.h"
#include "tools/authoring/atomic_file.h"
#include "tools/common/game_folder.h"
#include "tools/common/output_path.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace fs = std::filesystem;

namespace {

// "00042.bin": at least five digits, more when the part has more entries,
// so that names sort in entry order.
std::string EntryFileName(uint32_t index, uint32_t count) {
  // Adds a digit for each power of ten the highest index reaches beyond five digits. With 100000
  // entries the last index is 99999 and the width stays 5; with 100001 it becomes 6. The test for
  // 0 keeps count - 1 from wrapping round.
  size_t width = 5;
  for (uint32_t rest = count > 0 ? (count - 1) / 100000 : 0; rest > 0; rest /= 10) ++width;
  std::string digits = std::to_string(index);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits + ".bin";
}

// Reads errno, so it must be called before anything else can change it.
std::string SystemReason() { return std::generic_category().message(errno); }

// The file is written to path in the staging folder, but errors name shownAs, its place in the
// finished tree, since the staging name would mean nothing to the user.
void WriteEntryFile(const fs::path& path, const fs::path& shownAs, const EntryData& data) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create " + PathToUtf8(shownAs) + ": " + SystemReason());
  out.write(reinterpret_cast<const char*>(data.bytes.get()), data.size);
  // Closing before the test matters: buffered bytes may reach the disk only here, so a full disk
  // can show up as late as this.
  out.close();
  if (!out) throw ToolError("cannot write " + PathToUtf8(shownAs) + ": " + SystemReason());
}

// Why an entry that did not read could not: the same words verify uses.
const char* WhyUnreadable(CMIROFile_BIN_ZD3& view, uint32_t i) {
  // Tells a stored range that leaves the part file from data that is all there but cannot be
  // decoded.
  if (!LiesWithin(view.GetEntryOffset(i), view.GetEntryStoredSize(i), view.GetLength()))
    return "runs past the end of the part file";
  return "does not decode";
}

// The folder the tree is built in, beside the output so that one rename
// puts it in place; created new, so nothing in it was there before.
fs::path MakeStagingFolder(const fs::path& outDir) {
  std::error_code ec;
  for (unsigned attempt = 0; attempt < authoring::kTemporaryNameAttempts; ++attempt) {
    const fs::path staging = authoring::TemporaryNameFor(outDir, attempt);
    if (fs::create_directory(staging, ec)) return staging;
    if (ec) break;  // false without an error: the name is taken
  }
  throw ToolError("cannot create " + PathToUtf8(outDir) + ": " +
                  (ec ? ec.message() : "every temporary name beside it is taken"));
}

struct Tally {
  uint64_t selected = 0;
  uint64_t written = 0;
};

// Handles one part and adds to the running tally. Each selected entry either becomes a file or
// gets a line saying why not.
void ExtractPart(CMIROFile_BIN_ZD3& view, unsigned part, const EntryRange& range,
                 const fs::path& staging, const fs::path& outDir, ProgressDisplay& progress,
                 Tally& tally) {
  const std::string folder = "part" + std::to_string(part);
  std::error_code ec;
  fs::create_directory(staging / folder, ec);
  if (ec) throw ToolError("cannot create " + PathToUtf8(outDir / folder) + ": " + ec.message());

  const uint32_t end = range.EndIn(view.GetEntryCount());
  const std::string label = "Extracting " + GameFolder::PartFileName(part);
  for (uint32_t i = range.from; i < end; ++i) {
    progress.Update(label, i - range.from, end - range.from);
    ++tally.selected;
    EntryData data;
    const char* problem = nullptr;
    if (view.IsEntryCompressed(i) && view.GetEntrySize(i) == 0) {
      // No decoded size to decode to, as a single extract says too.
      problem = "compressed with a placeholder size";
    } else {
      try {
        data = view.ReadEntryData(i);
      } catch (const std::exception& e) {
        // Running out of memory is put down to this one entry and the run goes on; any other
        // exception ends the whole extraction.
        if (!IsOutOfMemory(e)) throw;
        problem = "too large to hold in memory";
      }
      if (!problem && !data) problem = WhyUnreadable(view, i);
    }
    if (problem) {
      progress.Clear();
      std::cout << GameFolder::PartFileName(part) << " entry " << i << ": " << problem
                << ", not written\n"
                << std::flush;
      // The entry is already counted as selected but not as written, and that gap is what
      // ExtractAll later reports.
      continue;
    }
    const std::string name = EntryFileName(i, view.GetEntryCount());
    WriteEntryFile(staging / folder / name, outDir / folder / name, data);
    ++tally.written;
  }
  progress.Update(label, end - range.from, end - range.from);
}

}  // namespace

int ExtractAll(const ParsedArguments& parsed) {
  if (parsed.Has("--motion")) throw UsageError("--motion and --all exclude each other");
  ExpectPositional(parsed, 2, "DIR OUTDIR");
  const EntryRange range = ParseEntryRange(parsed);
  GameFolder game(PathFromUtf8(parsed.positional[0]));
  OpenParts(game, range);

  if (parsed.positional[1] == "-")
    throw UsageError("--all writes a folder; standard output (\"-\") takes one entry");
  fs::path outDir = fs::absolute(PathFromUtf8(parsed.positional[1])).lexically_normal();
  if (!outDir.has_filename()) outDir = outDir.parent_path();  // "out/"
  const std::string shown = parsed.positional[1];
  if (const auto input = game.ArchiveFileAt(outDir); !input.empty())
    throw ToolError("the output " + shown + " is the archive file " + PathToUtf8(input) +
                    "; extracting into it would destroy it");
  RefuseArchiveFileOutput(outDir, shown);
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(outDir, ec));
  if (exists && (!fs::is_directory(fs::symlink_status(outDir, ec)) || !fs::is_empty(outDir, ec)))
    throw ToolError(shown +
                    " exists and is not an empty folder; extract --all writes a new folder");

  const fs::path staging = MakeStagingFolder(outDir);
  Tally tally;
  try {
    {
      ProgressDisplay progress;
      for (unsigned part = range.firstPart; part <= range.lastPart; ++part)
        ExtractPart(game.Part(part), part, range, staging, outDir, progress, tally);
    }
    // An empty folder of that name gives way to the tree.
    if (exists && !fs::remove(outDir, ec))
      throw ToolError("cannot replace the empty folder " + shown + ": " + ec.message());
    fs::rename(staging, outDir, ec);
    if (ec) throw ToolError("cannot create " + shown + ": " + ec.message());
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
  const uint64_t left = tally.selected - tally.written;
  std::cout << "Wrote " << tally.written << " of " << tally.selected << " entries to " << shown;
  if (left > 0) std::cout << "; " << left << (left == 1 ? " was" : " were") << " left out";
  std::cout << ".\n";
  return left == 0 ? kExitOk : kExitProblemsFound;
}
