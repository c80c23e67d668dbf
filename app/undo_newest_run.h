// Undoing the newest recorded patch run of a game folder: what the patch
// executable's --undo and archive-tool's undo both do.
#pragma once

#include <functional>
#include <string>

#include "app/stop_reason.h"
#include "journal/undo_journal.h"

enum class [[nodiscard]] UndoStatus{
    kUndone,         // the newest finished run was taken back
    kRecovered,      // the newest run had been cut short and is now rolled back
    kNothingToUndo,  // no journal, or no record in it
    kChangedSince,   // the archive is no longer as that run left it: nothing written
    kHeldByLater,    // a later run changed what it saved: nothing written
    kDamaged,        // the journal does not check out: nothing written
    kCannotOpen,     // an archive file cannot be opened for writing
};

struct [[nodiscard]] UndoReport {
  UndoStatus status = UndoStatus::kNothingToUndo;
  std::wstring message;  // one line for the console, with its line end
  // Why, when it was known where the undo stopped (standard error's line).
  std::wstring reason;
  // kDamaged and kCannotOpen: the stop, with the failing call's error.
  StopReason stop;
  bool ok() const { return status == UndoStatus::kUndone || status == UndoStatus::kRecovered; }
};

// Which recorded run an undo takes back: the newest; run N as --status
// numbers them (from 1); every run, newest first, until one cannot be; or
// the newest run of the patch whose digest (in a record's format version)
// `patchDigest` gives. A run that is not the newest is taken back when no
// later run changed what it saved (undo_out_of_order.h); a run no longer
// installed only has its record removed (except by kNewest, which keeps
// the plain undo of the newest run).
struct UndoChoice {
  enum class Kind { kNewest, kRun, kAll, kPatch };
  Kind kind = Kind::kNewest;
  unsigned run = 0;
  std::function<JournalDigest(uint32_t version)> patchDigest;
  // When given, the digest of the patch's header and table alone, which a
  // format 4 record's body holds: a record that names another table is
  // passed over without the patch's data being read.
  std::function<JournalDigest(uint32_t version)> patchTableDigest;
};

// Takes back the chosen run recorded in `folder` (empty: the current
// folder) and removes its record. Raises CFileException when an archive
// file or the journal cannot be read or written midway.
UndoReport UndoRecordedRun(const std::wstring& folder, const UndoChoice& choice);
inline UndoReport UndoNewestRun(const std::wstring& folder) { return UndoRecordedRun(folder, {}); }

// The run as the journal names it: "NAME of 2026-12-14 10:31".
std::wstring DescribeRun(const UndoRecord& record);

// "2026-12-14 10:31", in local time.
std::wstring FormatRunTime(uint64_t seconds);

// The stop for a journal that does not check out.
StopReason JournalDamaged(const UndoJournal& journal);
// The same for a record that checks out but cannot be right.
StopReason JournalDamaged(const UndoJournal& journal, const std::string& problem);

// The line that a rolled-back interrupted run gives.
inline constexpr wchar_t kRecoveredMessage[] = L"Restored the archive after an interrupted run\n";
// The line when an interrupted run's record does not fit the archive now.
inline constexpr wchar_t kCantRecoverMessage[] =
    L"Can't restore the archive after an interrupted run: it was changed since\n";
// The line after the error of a run that failed midway and took back what
// it wrote.
inline constexpr wchar_t kFailedRunRestoredMessage[] =
    L"Restored the archive as it was before this run\n";
