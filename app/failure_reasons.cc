/*
 * Turns the error codes, exceptions and statuses a failed patch or undo run leaves behind into
 * one-line sentences that name a file, give a reason and say what to do next. The functions ending
 * in Line build and return such a sentence, so a caller can store it or pass it on; those starting
 * with Explain choose the wording and send it to the console's explanation output. File errors
 * from several paths meet in FileProblemLine, which joins ReasonOf and NextStepFor. Nothing here
 * changes a file, but two paths do look again at the system: one reads the index to count entries,
 * the other asks which process holds a file.
 */
#include "app/failure_reasons.h"

#include <algorithm>
#include <optional>

#include "app/game_folder_search.h"
#include "app/held_file_names.h"
#include "app/next_steps.h"
#include "app/recorded_runs.h"
#include "archive/archive_folder.h"
#include "archive/archive_index.h"
#include "archive/editions.h"
#include "archive/index_entry.h"
#include "archive/part_view.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_users.h"
#include "platform/folder_rights.h"
#include "platform/safe_text.h"
#include "platform/text.h"

namespace {

// Tells the game's files and the undo journal from other files, such as the patch program, by the
// end of the name alone. NextStepFor uses the answer to choose between advice about the game and
// advice to download the patch again.
bool IsArchiveFile(const std::wstring& path) {
  const std::wstring upper = [&] {
    std::wstring u = path;
    // Only a to z are raised, so the match does not depend on the locale: "linkdata0.bin" and
    // "LINKDATA0.BIN" both end in ".BIN".
    for (wchar_t& c : u)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return u;
  }();
  const auto endsWith = [&](const std::wstring& s) {
    // The length test has to come first: for a path shorter than the suffix the unsigned
    // subtraction would wrap, and compare would throw on a position past the end.
    return upper.size() >= s.size() && upper.compare(upper.size() - s.size(), s.size(), s) == 0;
  };
  return endsWith(L".BIN") || endsWith(L".IDX") || endsWith(L".UNDO");
}

// The cause decides first; causes without their own wording fall through to the system's text for
// the error code. A code of 0 means there is no such text to fetch, so a fixed phrase keeps the
// sentence whole.
std::wstring ReasonOf(const CFileException& e) {
  switch (e.m_cause) {
    case CFileException::sharingViolation:
      return L"another program has it open";
    case CFileException::endOfFile:
      return L"it ends sooner than it should";
    case CFileException::invalidFile:
      return L"it is not a regular file";
    default:
      break;
  }
  return e.m_lOsError != 0 ? OsErrorText(e.m_lOsError) : L"it cannot be used";
}

// The same cause can lead to different advice: an early end of file on a ".BIN" asks for the game
// to be restored, on a file that is not the archive's for a new download. The texts carry no full
// stop, since FileProblemLine adds it.
std::wstring NextStepFor(const CFileException& e) {
  const bool archive = IsArchiveFile(e.m_strFileName);
  switch (e.m_cause) {
    case CFileException::fileNotFound:
      return archive ? kInDataFolder + FoldersLookedInText() : kDownloadAgain;
    case CFileException::sharingViolation:
      return kCloseOthers;
    case CFileException::accessDenied:
      return kMakeWritable;
    case CFileException::diskFull:
      return L"free some space on the disk, then run the patch again";
    case CFileException::endOfFile:
      return archive ? kRestoreGame : kDownloadAgain;
    case CFileException::invalidFile:
      return archive ? kInDataFolder : kDownloadAgain;
    default:
      break;
  }
  return L"check the disk, then run the patch again";
}

// Joins the counts as a spoken list: with four parts, 10, 20, 30 and 40 give "10, 20, 30 and 40".
// A part whose `known` is false reads "no", which keeps it apart from a count of zero.
std::wstring Counts(const uint32_t (&counts)[kPartCount], const bool (&known)[kPartCount]) {
  std::wstring out;
  for (unsigned p = 0; p < kPartCount; ++p) {
    out += p == 0 ? L"" : p + 1 == kPartCount ? L" and " : L", ";
    out += known[p] ? std::to_wstring(counts[p]) : L"no";
  }
  return out;
}

// Each part's entry count as the index beside the parts lists it, read in
// pieces without trusting its length for anything but the loop.
bool FolderEntryCounts(uint32_t (&counts)[kPartCount], bool (&known)[kPartCount], uint64_t& total) {
  CFile index;
  if (!ArchiveFolder().Open(kIndexFileNumber, index, FolderMode::kInspect)) return false;
  std::fill(counts, counts + kPartCount, 0u);
  std::fill(known, known + kPartCount, false);
  total = 0;
  IndexEntry piece[256];
  uint32_t starts = 0;
  try {
    for (;;) {
      // The division drops a trailing piece smaller than one entry, so only whole entries are
      // counted.
      const uint32_t got = index.Read(piece, sizeof piece) / sizeof(IndexEntry);
      for (uint32_t i = 0; i < got; ++i) {
        // An entry at offset 0 marks the beginning of the next part's run. Offsets 0, 50, 90, 0,
        // 70 therefore count as 3 entries for the first part and 2 for the second.
        if (piece[i].offset == 0) ++starts;
        // Entries before the first offset 0, or after more starts than there are parts, belong to
        // no part. The bounds keep them out of the arrays, while `total` below still includes
        // them.
        if (starts >= 1 && starts <= kPartCount) {
          known[starts - 1] = true;
          ++counts[starts - 1];
        }
      }
      total += got;
      // A piece that is not full is the last one. An index of exactly 512 entries takes a third
      // read, which gets 0 and ends the loop.
      if (got < 256) break;
    }
  } catch (const CException&) {
    // The counts may be half filled at this point, so a caller must not use them after false.
    return false;
  }
  return true;
}

// The one way from this file to ConsoleExplain: file names and patch titles woven into a sentence
// pass through SafeText here, so new explanations should come this way too.
void Explain(const std::wstring& line) { ConsoleExplain(SafeText(line)); }

}  // namespace

void ExplainLine(const std::wstring& reason) { Explain(reason); }

// The tests run from the most specific to the least: a missing journal that cannot be created,
// then a folder lacking either right, and last a folder with both rights, where what failed is
// opening it to make the changes last.
std::wstring JournalFolderLine(const std::wstring& journalPath,
                               const platform::FolderRights& rights, bool exists) {
  if (!exists && !rights.addName) return JournalNotCreatedLine(journalPath);
  if (!rights.addName || !rights.removeName)
    return journalPath +
           L": files cannot be added to or removed from its folder, as keeping the "
           L"undo data needs; " +
           kMakeWritable + L".";
  return journalPath + L": its folder cannot be opened to make its changes last; " + kMakeWritable +
         L".";
}

std::wstring JournalNotCreatedLine(const std::wstring& journalPath) {
  return journalPath + L": it cannot be created in this folder; " + kMakeWritable + L".";
}

// A recorded refusal from the system gives the better reason, so it wins; without one, all that
// can be said is that the index is read-only.
std::wstring IndexNotWritableLine(const ArchiveIndex& index) {
  const CFileException& refusal = index.WriteRefusal();
  if (refusal.m_cause != CFileException::none) return FileProblemLine(refusal);
  return index.path() + L": it can only be read, and this patch rewrites some of its records; " +
         kMakeWritable + L".";
}

std::wstring FileProblemLine(const CFileException& error) {
  // The search for the holding process is made only for a sharing violation. When it finds none,
  // the general sentence below still says that another program has the file open.
  if (error.m_cause == CFileException::sharingViolation)
    if (const auto user = platform::OtherProcessUsing({error.m_strFileName}))
      return HeldOpenLine(*user);
  return error.m_strFileName + L": " + ReasonOf(error) + L"; " + NextStepFor(error) + L".";
}

std::wstring HeldOpenLine(const platform::FileUser& user) {
  return user.path + L" is open in " + platform::DescribeFileUser(user) + L"; " + kCloseOthers +
         L".";
}

// An error without a cause means no file operation failed: the index simply has no entries for
// this part, so the index is named and not the part.
std::wstring PartOpenFailureLine(unsigned part, const CFileException& error) {
  if (error.m_cause != CFileException::none) return FileProblemLine(error);
  return std::wstring(kIndexFileName) + L": it lists no entries for " + kPartNames[part] +
         kPartFileExtension + L", so it is cut short or damaged; " + kRestoreGame + L".";
}

// Gives one of three answers: only what the patch expects when the index cannot be read, a damaged
// index when it lists too few entries in total, or another edition when the total is large enough
// but the parts differ.
std::wstring EntryCountMismatchLine(unsigned part, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  uint32_t wanted[kPartCount];
  const bool all[kPartCount] = {true, true, true, true};
  std::copy(expected, expected + kPartCount, wanted);
  const std::wstring patchFor =
      L"this patch is for the edition whose parts hold " + Counts(wanted, all) + L" entries";
  uint32_t found[kPartCount];
  bool known[kPartCount];
  uint64_t total = 0;
  if (!FolderEntryCounts(found, known, total))
    return std::wstring(kPartNames[part]) + kPartFileExtension + L": " + patchFor + L"; " +
           kOtherVersion + L".";
  uint64_t wantedTotal = 0;
  for (uint32_t c : wanted) wantedTotal += c;
  // Sums are compared, not single parts: if the edition has 100, 200, 300 and 400 entries, an
  // index with 900 is reported as cut short, while one with 1000 or more is taken for another
  // edition. The sums are 64-bit, so adding 32-bit counts does not wrap.
  if (total < wantedTotal)
    return std::wstring(kIndexFileName) + L": it lists " + std::to_wstring(total) +
           L" entries where the game has " + std::to_wstring(wantedTotal) +
           L", so it is cut short or damaged; " + kRestoreGame + L".";
  return std::wstring(kPartNames[part]) + kPartFileExtension + L": " + patchFor +
         L"; this folder's parts hold " + Counts(found, known) +
         L": get the patch made for your edition of the game.";
}

// A null `status` means the payload could not be read at all, and an empty path becomes "The
// patch" so the sentence still has a subject.
std::wstring PayloadProblemLine(const std::wstring& programPath, const PayloadStatus* status,
                                const PayloadCheck* check) {
  const std::wstring file = programPath.empty() ? L"The patch" : programPath;
  if (status == nullptr)
    return file +
           L": it cannot be read; copy the patch again, or let your antivirus "
           L"program allow it, then run it again.";
  switch (*status) {
    case PayloadStatus::kNoMagic:
      return file +
             L": it ends without patch data, so the download is incomplete or this "
             L"is the bare patcher; " +
             kDownloadAgain + L".";
    case PayloadStatus::kBadVersion:
      return file +
             L": its patch data is of another format version than this patcher "
             L"reads (1); " +
             kDownloadAgain +
             L", or ask its author for one made "
             L"with this patcher.";
    case PayloadStatus::kInvalidTable:
    case PayloadStatus::kInvalidRecords:
      return file + L": its patch data is damaged (its record table does not fit the file); " +
             kDownloadAgain + L".";
    // The table was accepted, so the damage was found by the later checks; `check` says where, and
    // a general phrase stands in when it is null.
    case PayloadStatus::kValid:
      break;
  }
  const std::wstring what =
      check != nullptr ? Utf8ToWide(PayloadDamageText(*check)) : L"it does not match its checks";
  return file + L": its patch data is damaged (" + what + L"); " + kDownloadAgain + L".";
}

// Tries the most helpful advice first: undo an older version of this patch, then undo the recorded
// runs, and only when no run is recorded, restore the game's files.
void ExplainNotTheBase(const std::wstring& first, uint32_t count,
                       const std::vector<const RecordedRun*>& runs, uint32_t unrecorded,
                       const std::string& title, bool forceHelps) {
  // An older version of this very patch is what the player has to take back.
  if (runs.size() == 1 && unrecorded == 0) {
    // This shortcut is taken only when one run accounts for all the targets; with others changed
    // by something unrecorded, undoing that run would not be enough.
    const std::wstring same = SameTitleRunName(runs[0]->record, title);
    if (!same.empty()) {
      Explain(same + L" is installed: take it back with its --undo, then run this patch.");
      return;
    }
  }
  // `first` stands for one target, so a `count` of 3 gives "... and 2 more hold" and a `count` of
  // 1 just "... holds".
  const std::wstring what =
      first + (count > 1 ? L" and " + std::to_wstring(count - 1) + L" more" : L"") +
      (count > 1 ? L" hold" : L" holds") + L" data this patch was not made for: ";
  // Where every such record is a change from its base, --force has nothing to apply.
  const std::wstring kForce =
      forceHelps ? L"or run this patch with --force to apply it anyway (--undo takes it back)."
                 : L"then run this patch again.";
  if (!runs.empty()) {
    const auto runNumber = [](const RecordedRun* run) { return std::to_wstring(run->number); };
    std::wstring named, undos;
    for (size_t i = 0; i < runs.size(); ++i) {
      const wchar_t* sep = i == 0 ? L"" : i + 1 == runs.size() ? L" and " : L", ";
      named += sep + DescribeRun(runs[i]->record) + L" (run " + runNumber(runs[i]) + L")";
      // The parentheses make a wstring before `sep` is added, as two plain wide-character pointers
      // cannot be joined with +. Runs 7 and 5 give "--undo --run 7 and --undo --run 5", in the
      // order of `runs`, which the "newest first" below relies on.
      undos += sep + (L"--undo --run " + runNumber(runs[i]));
    }
    const std::wstring rest =
        unrecorded == 0 ? L""
                        : L" (something this folder's journal does not record, such as a mod "
                          L"manager or a game update, changed the other " +
                              std::to_wstring(unrecorded) + L")";
    // With unrecorded changes the runs explain only part of the targets, hence "some of them";
    // `rest` then gives the number of the others.
    const std::wstring them = count == 1 ? L"it" : unrecorded > 0 ? L"some of them" : L"them";
    if (runs.size() == 1)
      Explain(what + DescribeRun(runs[0]->record) + L", run " + runNumber(runs[0]) +
              L" recorded here, changed " + them + rest + L"; take it back with " + undos +
              L" (or that patch's own --undo), " + kForce);
    else
      Explain(what + L"runs recorded here changed " + them + L": " + named + rest +
              L"; take them back with " + undos +
              L", newest first (or each patch's own "
              L"--undo), " +
              kForce);
    return;
  }
  Explain(what + L"another patch, a mod manager, an archive tool or a game update changed " +
          (count > 1 ? L"them" : L"it") + L", or the patch is for another version of the game; " +
          L"restore the game's files (the game's own verify or repair, or your backup), " + kForce);
}

// With `explained` set, the lines before have already given a cause and a remedy, so this one only
// adds the group rule; otherwise it must supply both itself.
void ExplainRefusedGroup(const std::wstring& first, uint32_t count, bool explained) {
  const std::wstring named =
      first + (count > 1 ? L" and " + std::to_wstring(count - 1) + L" more are" : L" is");
  const std::wstring rule =
      L" this patch changes them as one group, which applies only where every entry of the "
      L"group holds the data the patch was made for";
  if (explained) {
    Explain(named + L" refused with the entries named above:" + rule + L".");
    return;
  }
  Explain(named + L" refused:" + rule +
          L", and one or more of them do not (another patch, a mod manager, an archive tool or a "
          L"game update changed them, or the patch is for another version of the game); restore "
          L"the game's files (the game's own verify or repair, or your backup), then run this "
          L"patch again.");
}

void ExplainDamagedTargets(const std::wstring& first, uint32_t count) {
  Explain(first + (count > 1 ? L" and " + std::to_wstring(count - 1) + L" more are" : L" is") +
          L" stored compressed and " + (count > 1 ? L"do" : L"does") +
          L" not decode, so the game's data is damaged there; " + kRestoreGame + L".");
}

// The two reports are independent, so a run with forced records and records already in place
// prints both lines.
void ExplainBaseOutcome(uint32_t inPlace, uint32_t withData, uint32_t forced) {
  if (forced > 0)
    Explain(std::to_wstring(forced) + (forced == 1 ? L" record was" : L" records were") +
            L" applied on data this patch was not made for (--force); --undo takes the run back.");
  // The test for more than 0 keeps a patch without data records from being called already applied.
  // Of 5 records, 5 in place give this line, 2 give "2 of 5" below, and 0 give none.
  if (inPlace == withData && inPlace > 0) {
    Explain(
        L"This patch was already applied here: every record held its data, so nothing was "
        L"written.");
  } else if (inPlace > 0) {
    Explain(std::to_wstring(inPlace) + L" of " + std::to_wstring(withData) +
            L" records already held this patch's data: nothing was written for them.");
  }
}

void ExplainUnappliedRecords() {
  Explain(
      L"Some patches did not fit these game files; the lines above say why. Check that "
      L"this patch is meant for your version of the game.");
}

void ExplainException(const std::exception& error) {
  // Tested first so that a file taken away during the run gets its own advice even where the cast
  // to CFileException below would succeed too.
  if (const auto* gone = dynamic_cast<const CFileTakenAwayException*>(&error)) {
    Explain(gone->m_strFileName +
            L": another program renamed a file over it or removed it while the patch was "
            L"writing, so the patch took back what it had written; close every program that "
            L"may change the game's files (mod managers, sync or backup tools), restore the "
            L"game's files if that name now holds other data, then run the patch again.");
    return;
  }
  if (const auto* file = dynamic_cast<const CFileException*>(&error)) {
    Explain(FileProblemLine(*file));
    return;
  }
  // Other exceptions add no explanation, leaving the caller's own error line to stand alone.
  if (IsOutOfMemory(error))
    Explain(L"The computer ran out of memory; close other programs, then run it again.");
}

std::wstring DamagedJournalLine() {
  return std::wstring(
             L"LINKDATA.undo: it does not check out, so no run can be taken back or "
             L"rolled back safely; ") +
         kRestoreGame + L" (LINKDATA.undo may then be deleted).";
}

std::wstring ChangedSinceInterruptedRunLine() {
  return std::wstring(
             L"LINKDATA.undo: the game's files were changed after the interrupted run "
             L"(another tool, a game update or repair), so rolling it back now would "
             L"damage them; ") +
         kRestoreGame + L" (LINKDATA.undo may then be deleted).";
}

// Success needs no explanation and prints nothing. The switch has no default, so a new UndoStatus
// stays silent here until it gets a case.
void ExplainUndoReport(const UndoReport& report) {
  switch (report.status) {
    case UndoStatus::kUndone:
    case UndoStatus::kRecovered:
      return;
    case UndoStatus::kHeldByLater:
      Explain(
          L"LINKDATA.undo: a later patch run changed the entries that this one saved; "
          L"taking this one back first would undo part of that run. --status lists the runs.");
      return;
    case UndoStatus::kNothingToUndo:
      // A reason recorded by the undo itself is more exact than the general text, so it replaces
      // it.
      if (!report.reason.empty()) {
        Explain(report.reason);
        return;
      }
      Explain(
          L"LINKDATA.undo: no patch run is recorded in this folder, so there is nothing to "
          L"take back; if the game was patched elsewhere, run --undo in that folder.");
      return;
    case UndoStatus::kChangedSince:
      Explain(std::wstring(L"The game's files were changed after that run (a game update, a "
                           L"repair or another patch), and undoing it now would damage them; ") +
              kRestoreGame + L".");
      return;
    case UndoStatus::kDamaged:
    case UndoStatus::kCannotOpen:
      Explain(StopExplanation(report.stop));
      return;
  }
}
