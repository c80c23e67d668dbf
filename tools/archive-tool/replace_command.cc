// archive-tool replace: puts files into entries of an author's working
// folder with the patcher's own archive code: in place where the length
// matches (a compressed entry expanded first, one on stored bytes another
// entry shares moved first), appended behind its part with its index
// record repointed where the length differs. Every check is made before
// the first write; the parts are flushed before the index, which so never
// names a copy that is not on the disk.
#include <algorithm>
#include <iostream>
#include <system_error>

#include "archive/archive_folder.h"
#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "platform/text.h"
#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/input_file.h"
#include "tools/common/motion_region.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace fs = std::filesystem;

namespace {

// One file to put into one entry.
struct Replacement {
  unsigned part = 0;
  // Not yet checked against the part when it is filled in; Decoded does that before anything else
  // uses it.
  uint32_t index = 0;
  fs::path file;
  // True when the file holds only the motion region and the rest of the entry is to stay as it is.
  bool motion = false;
};

std::string EntryName(unsigned part, uint32_t index) {
  return GameFolder::PartFileName(part) + " entry " + std::to_string(index);
}

// A file's bytes as an entry's new content.
class BytesContent final : public EntryContent {
 public:
  // Keeps a reference, not a copy, so the vector has to outlive this object; in Put it belongs to
  // the caller and does.
  explicit BytesContent(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Returns the number of bytes written at `at`, which for a file taken over as it is equals the
  // file's length.
  std::optional<uint32_t> WriteTo(CFile& part, uint64_t at) override {
    part.WriteExactlyAt(at, bytes_.data(), bytes_.size());
    return static_cast<uint32_t>(bytes_.size());
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// The entries of the folder tree that extract --all writes:
// DUMPDIR/partP/NNNNN.bin.
std::vector<Replacement> DumpedEntries(const fs::path& dump) {
  if (!fs::is_directory(dump)) throw ToolError(PathToUtf8(dump) + " is not a folder");
  std::vector<Replacement> found;
  for (unsigned part = 0; part < kPartCount; ++part) {
    const fs::path dir = dump / ("part" + std::to_string(part));
    // A missing part folder is skipped, since extract --all can be limited to one part. A folder
    // with none of them gives an empty list, and the command then reports 0 of 0 entries.
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const std::string name = PathToUtf8(e.path().filename());
      const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : "";
      // Digits only, and at most nine of them: the largest name, 999999999, still fits the 32-bit
      // index, so the conversion below can neither fail nor overflow. `00012.bin` has the stem
      // `00012` and becomes entry 12.
      const bool entryName =
          name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0 && !stem.empty() &&
          stem.size() <= 9 &&
          std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
      // One stray file or subfolder rejects the whole dump, so that a misnamed file is reported
      // instead of being silently left out.
      if (!entryName || !e.is_regular_file())
        throw ToolError(PathToUtf8(e.path()) +
                        " is not an entry file as extract --all names "
                        "them (part" +
                        std::to_string(part) + "/NNNNN.bin)");
      found.push_back({part, static_cast<uint32_t>(std::stoul(stem)), e.path(), false});
    }
  }
  // A directory iterator promises no order; sorting makes the checks, the writes and the printed
  // lines follow part and entry order.
  std::sort(found.begin(), found.end(), [](const Replacement& a, const Replacement& b) {
    return a.part != b.part ? a.part < b.part : a.index < b.index;
  });
  return found;
}

class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& dir) {
    // Written as a patch run writes a game folder.
    const ArchiveFolder folder = GameFolder::ArchiveFolderAt(dir);
    // Opens all the parts, even if one entry of one part is to change, so that a file that cannot
    // be opened shows before anything is written. The views share the one index_.
    for (unsigned part = 0; part < kPartCount; ++part) {
      CFileException error;
      if (!folder.OpenPart(part, views_[part], index_, FolderMode::kRun, &error))
        throw ToolError("cannot open for writing: " + WideToUtf8(error.GetErrorMessage()));
    }
    if (!index_.IsWritable())
      throw ToolError("cannot open " + PathToUtf8(dir / ArchiveFolder::FileName(kIndexFileNumber)) +
                      " for writing");
  }
  CMIROFile_BIN_ZD3& Part(unsigned part) { return views_[part]; }
  // To be called once, after the last Put. Parts without a mark in `written` need no flush, but
  // the index is committed in any case.
  void Commit(const bool (&written)[kPartCount]) {
    for (unsigned part = 0; part < kPartCount; ++part)
      if (written[part]) views_[part].file().Flush();
    index_.CommitPending();
  }

 private:
  // Has to stay declared above views_, because members are destroyed in reverse order.
  ArchiveIndex index_;  // outlives the views
  CMIROFile_BIN_ZD3 views_[kPartCount];
};

// What the entry decodes to, or a ToolError.
EntryData Decoded(CMIROFile_BIN_ZD3& view, unsigned part, uint32_t index) {
  // Comes before every other use of the index, since the calls below ask the view about that
  // entry.
  if (index >= view.GetEntryCount())
    throw ToolError(GameFolder::PartFileName(part) + " has no entry " + std::to_string(index) +
                    " (it has " + std::to_string(view.GetEntryCount()) + ")");
  // Only an entry stored uncompressed is measured against the part's length here. A compressed one
  // goes straight to ReadEntryData, and an empty result is reported as not decoding.
  if (!view.IsEntryCompressed(index) &&
      !LiesWithin(view.GetEntryOffset(index), view.GetEntryStoredSize(index), view.GetLength()))
    throw ToolError(EntryName(part, index) + " runs past the end of the part file");
  EntryData data = view.ReadEntryData(index);
  if (!data) throw ToolError(EntryName(part, index) + " does not decode");
  return data;
}

// Why the file cannot go into the entry, or nothing; false in `changes`
// when the entry holds the file's bytes already.
std::string Check(CMIROFile_BIN_ZD3& view, const Replacement& r, const std::vector<uint8_t>& bytes,
                  bool& changes) {
  // Raises its error at once for an entry that is missing or unreadable, unlike the reasons
  // returned below, which the caller gathers for all files. It also confirms the index before the
  // view is asked for the entry's offset.
  const EntryData data = Decoded(view, r.part, r.index);
  const bool start = view.GetEntryOffset(r.index) == 0;
  // True when the entry's present bytes cannot simply be overwritten, so that Put would have to
  // give it a new place first.
  const bool moves = view.IsEntryCompressed(r.index) || view.SharesStoredBytes(r.index);
  if (r.motion) {
    const auto region = MotionRegionIn(data.bytes.get(), data.size);
    if (!region) return "has no motion region";
    if (bytes.size() != kMotionRegionSize)
      return "has a motion region of " + std::to_string(kMotionRegionSize) +
             " bytes; the file has " + std::to_string(bytes.size());
    // The region starts headerLength bytes into the decoded entry. The sizes were found equal just
    // above, so the comparison stays inside the region.
    changes = !std::equal(bytes.begin(), bytes.end(), data.bytes.get() + region->headerLength);
  } else {
    if (bytes.empty()) return "cannot be made empty";
    // The sizes must be compared first: this form of std::equal reads as many bytes from the entry
    // as the file has, and would run past a shorter entry.
    changes =
        bytes.size() != data.size || !std::equal(bytes.begin(), bytes.end(), data.bytes.get());
    // An entry at offset 0 can take only a file of its own length, because another length means
    // appending. With 100 bytes in the entry and 120 in the file, this is where it is refused.
    if (changes && start && bytes.size() != data.size)
      return "starts its part and holds " + std::to_string(data.size) + " bytes; the file has " +
             std::to_string(bytes.size()) + ", and the first entry of a part is never moved";
  }
  // Asked only if something would change: a compressed first entry whose decoded bytes equal the
  // file's is accepted and left alone.
  if (changes && start && moves)
    return "starts its part, where it is never expanded or moved, and cannot be written in "
           "place (it is stored compressed, or on stored bytes another entry shares)";
  return {};
}

// Writes the file into the entry; returns what was done.
std::string Put(CMIROFile_BIN_ZD3& view, const Replacement& r, const std::vector<uint8_t>& bytes) {
  // Relies on Check having passed for the same file: a motion file has exactly the region's size,
  // and an entry at the start of its part needs neither moving nor expanding.
  const uint32_t i = r.index;
  // The length of the entry's content: for a compressed entry the size the index gives for the
  // decoded bytes, otherwise the number of bytes stored.
  const uint32_t decoded =
      view.IsEntryCompressed(i) ? view.GetEntrySize(i) : view.GetEntryStoredSize(i);
  // A new length replaces the entry as a whole, so a compressed one need not be expanded first.
  // For 120 bytes over 100, the message gives the new offset and `100 -> 120 bytes`.
  if (!r.motion && bytes.size() != decoded) {
    BytesContent content(bytes);
    if (!view.RelocateEntry(i, content)) throw ToolError(EntryName(r.part, i) + " cannot be moved");
    return "appended at offset " + std::to_string(view.GetEntryOffset(i)) + " (" +
           std::to_string(decoded) + " -> " + std::to_string(bytes.size()) + " bytes)";
  }
  std::string how = "written in place";
  if (view.IsEntryCompressed(i)) {
    if (!view.ExpandEntry(i)) throw ToolError(EntryName(r.part, i) + " cannot be expanded");
    how = "expanded to offset " + std::to_string(view.GetEntryOffset(i)) + " and written there";
  } else if (view.SharesStoredBytes(i)) {
    // Writing in place would also change the other entry that uses these bytes, so this one gets a
    // copy of its own first.
    if (!view.MoveEntry(i)) throw ToolError(EntryName(r.part, i) + " cannot be moved");
    how = "moved off shared stored bytes to offset " + std::to_string(view.GetEntryOffset(i)) +
          " and written there";
  }
  // Read only now, because expanding or moving has given the entry a new offset.
  uint64_t at = view.GetEntryOffset(i);
  if (r.motion) {
    uint32_t size = 0;
    // Replaces `at` with the position of the region, so that the write below leaves the bytes in
    // front of it alone.
    if (!LocateMotionBlock(view, i, size, at))
      throw ToolError(EntryName(r.part, i) + " has no motion region");
  }
  // Cannot spill into the next entry: the file is as long as the entry here, or as the motion
  // region within it.
  view.file().WriteExactlyAt(at, bytes.data(), bytes.size());
  return how;
}

}  // namespace

int ReplaceCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--motion", false}, {"--from-dump", true}});
  std::vector<Replacement> wanted;
  fs::path dir;
  if (parsed.Has("--from-dump")) {
    if (parsed.Has("--motion")) throw UsageError("--motion goes with one entry, not --from-dump");
    ExpectPositional(parsed, 1, "DIR");
    dir = PathFromUtf8(parsed.positional[0]);
    wanted = DumpedEntries(PathFromUtf8(*parsed.Value("--from-dump")));
  } else {
    ExpectPositional(parsed, 4, "DIR PART INDEX FILE");
    dir = PathFromUtf8(parsed.positional[0]);
    const uint32_t part = NumberArgument(parsed.positional[1], "part");
    // Must precede any use of the number, which later selects an element of views_.
    if (part >= kPartCount)
      throw UsageError("part " + parsed.positional[1] + " is not 0, 1, 2 or 3");
    wanted.push_back({part, NumberArgument(parsed.positional[2], "entry index"),
                      PathFromUtf8(parsed.positional[3]), parsed.Has("--motion")});
  }
  // A folder with patch runs recorded: writing there would make them
  // impossible to undo.
  std::error_code ec;
  // An error while looking for the journal counts as finding it: if its absence cannot be
  // confirmed, the folder is refused. The test stands before WorkingFolder, which opens the files
  // for writing.
  if (fs::exists(dir / ArchiveFolder::FileName(kJournalFileNumber), ec) || ec)
    throw ToolError(PathToUtf8(dir) +
                    ": this folder has patches installed: work on a copy of "
                    "the game's files");

  WorkingFolder folder(dir);
  // Every check first, two entries' bytes in memory at a time.
  std::vector<const Replacement*> changing;
  std::vector<std::string> problems;
  for (const Replacement& r : wanted) {
    const std::vector<uint8_t> bytes = ReadInputFile(r.file);
    bool changes = false;
    const std::string problem = Check(folder.Part(r.part), r, bytes, changes);
    if (!problem.empty()) problems.push_back(EntryName(r.part, r.index) + " " + problem);
    // Points into `wanted`, which must not grow from here on, or the pointers would dangle.
    if (changes) changing.push_back(&r);
  }
  // All refusals are listed in one error, and since no Put has run yet, a single bad file keeps
  // the good ones from being written too.
  if (!problems.empty()) {
    std::string text = "nothing written:";
    for (const std::string& p : problems) text += "\n" + p;
    throw ToolError(text);
  }
  bool written[kPartCount] = {};
  for (const Replacement* r : changing) {
    // Read a second time instead of being kept from the first pass, so that a large dump is not
    // held in memory whole.
    const std::vector<uint8_t> bytes = ReadInputFile(r->file);
    const std::string how = Put(folder.Part(r->part), *r, bytes);
    written[r->part] = true;
    std::cout << EntryName(r->part, r->index) << ": " << how << "\n";
  }
  folder.Commit(written);
  // Files that matched their entries count only in the second number: a dump of three with one
  // difference gives `1 of 3 entries replaced.`
  std::cout << changing.size() << " of " << wanted.size()
            << (wanted.size() == 1 ? " entry" : " entries") << " replaced.\n";
  return kExitOk;
}
