/*
 * Takes recorded patch runs back and turns the outcome into an UndoReport. UndoRecordedRun opens
 * the four parts, the journal and then the index, and settles an interrupted or unsealed record
 * before it looks at the caller's choice. UndoOne then removes a stale record, hands the newest
 * run to UndoNewest, or takes an earlier run out through a rewritten journal. Checks come before
 * writes, so a refusal leaves the archive as it was. Records and slots are read through
 * journal.scan(), which changes with the journal, so names and counts needed for the report are
 * taken before a step that alters it.
 */
#include "app/undo_newest_run.h"

#include <array>
#include <ctime>
#include <cwchar>
#include <map>
#include <vector>

#include "app/failure_reasons.h"
#include "app/journal_preflight.h"
#include "app/run_status.h"
#include "archive/archive_folder.h"
#include "archive/editions.h"
#include "journal/undo_out_of_order.h"
#include "journal/undo_recovery.h"
#include "journal/undo_run_states.h"
#include "platform/file_users.h"
#include "platform/safe_text.h"
#include "platform/text.h"

namespace {}  // namespace

std::wstring FormatRunTime(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  // The result points to storage the C library shares between calls, so it is used at once. It is
  // null when the time cannot be expressed as a calendar date.
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return L"an unknown time";
  wchar_t text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12. The usual text is
  // 16 characters, which leaves room for the terminator and a longer year.
  std::swprintf(text, 32, L"%04d-%02d-%02d %02d:%02d", local->tm_year + 1900, local->tm_mon + 1,
                local->tm_mday, local->tm_hour, local->tm_min);
  return text;
}

namespace {

std::wstring RunName(const UndoRecord& record) { return DescribeRun(record); }

std::wstring ChangedSince(const std::wstring& runName) {
  return L"Can't undo " + runName + L": the archive has been changed since, nothing was changed\n";
}

UndoReport Report(UndoStatus status, std::wstring message) {
  return UndoReport{status, std::move(message), {}, {}};
}

// The undo stopped before it wrote: `stop` says why.
UndoReport Stopped(StopReason stop) {
  // Every stop other than a damaged journal is reported as kCannotOpen, including an archive file
  // held by another process.
  const UndoStatus status =
      stop.kind == StopKind::kJournalDamaged ? UndoStatus::kDamaged : UndoStatus::kCannotOpen;
  // The line and the reason are taken from `stop` first, because the move below gives its contents
  // away.
  UndoReport report = Report(status, StopLine(stop));
  report.reason = stop.reason;
  report.stop = std::move(stop);
  return report;
}

// `restored` counts saved ranges. Exactly 1 takes the singular; 0 reads "0 entries".
UndoReport Undid(const std::wstring& name, unsigned restored) {
  return Report(UndoStatus::kUndone, L"Undid " + name + L": " + std::to_wstring(restored) +
                                         (restored == 1 ? L" entry" : L" entries") +
                                         L" restored\n");
}

}  // namespace

std::wstring DescribeRun(const UndoRecord& record) {
  const std::wstring name =
      record.patchName.empty() ? L"a patch" : SafeText(Utf8ToWide(record.patchName));
  return name + L" of " + FormatRunTime(record.time);
}

StopReason JournalDamaged(const UndoJournal& journal) {
  return JournalDamaged(journal, journal.scan().problem);
}

// The problem text goes into `detail` as wide text, so callers can pass a finding of their own in
// place of the scan's.
StopReason JournalDamaged(const UndoJournal& journal, const std::string& problem) {
  StopReason stop = Stop(StopKind::kJournalDamaged, journal.path());
  stop.detail = Utf8ToWide(problem);
  return stop;
}

namespace {

// Takes back the newest run, whatever its state.
UndoReport UndoNewest(UndoJournal& journal, const ArchiveFileSet& files) {
  // A copy, since MarkOpen and DropLast work on the journal that owns the slot list.
  JournalSlot slot = journal.scan().slots.back();
  // Not `last`: an undo before this one in the same call dropped that.
  const UndoRecord& record = journal.scan().records.back();
  // The proof runs before anything is written and also gets the hash recorded for the state after
  // the run. A damaged record is told apart from an archive that merely moved on, because the two
  // give different statuses.
  if (auto refusal = ProveRollback(record, files, &slot.afterHash)) {
    if (refusal->kind == RollbackRefusal::Kind::kDamaged)
      return Stopped(JournalDamaged(journal, refusal->problem));
    return Report(UndoStatus::kChangedSince, ChangedSince(RunName(record)));
  }
  // Open again while it writes: an undo cut short is finished by the next run.
  journal.MarkOpen(slot);
  const unsigned restored = RollBack(record, files);
  // `record` refers into the scan, so the name is built before DropLast removes that record.
  const std::wstring name = RunName(record);
  journal.DropLast(slot);
  return Undid(name, restored);
}

// "Mod Two and Mod Three" of the runs at `runs`.
std::wstring Titles(const std::vector<UndoRecord>& records, const std::vector<size_t>& runs) {
  std::wstring text;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Two runs give "A and B", three give "A, B and C"; a single run gets no separator.
    if (i > 0) text += i + 1 == runs.size() ? L" and " : L", ";
    text += RunTitle(records[runs[i]]);
  }
  return text;
}

// How many of the record's saved ranges hold other bytes now.
unsigned RangesToRestore(const UndoRecord& record, const ArchiveFileSet& files) {
  unsigned count = 0;
  for (const SavedRange& range : record.ranges) {
    // HoldsEverySavedRange answers for a whole record, so each range is wrapped in a record of its
    // own to be counted separately. The count has to be made before the rollback, after which the
    // ranges hold their saved bytes again.
    UndoRecord one;
    one.ranges.push_back(range);
    if (!HoldsEverySavedRange(one, files)) ++count;
  }
  return count;
}

// Takes back run `run` of the journal's records.
UndoReport UndoOne(UndoJournal& journal, const ArchiveFileSet& files, size_t run) {
  const JournalScan& scan = journal.scan();
  // States are worked out for all records, not just `run`, because the later ones decide below
  // whether an earlier run can come out.
  const std::vector<RunState> states = RecordedRunStates(scan, files);
  const size_t count = scan.records.size();
  const UndoRecord& record = scan.records[run];
  const std::wstring title = RunTitle(record);
  // Here the archive is left alone and only the record goes. The newest record can be dropped from
  // the end; an earlier one needs the journal rewritten around it. The kUndone status lets an undo
  // of all runs carry on.
  if (states[run] == RunState::kNoLongerInstalled) {
    if (run + 1 == count) {
      const JournalSlot slot = scan.slots.back();
      journal.DropLast(slot);
    } else {
      const OutOfOrderUndo keep = PlanRecordRemoval(scan, run);
      RewriteJournal(journal, run, keep, true);
    }
    return Report(UndoStatus::kUndone,
                  title + L" is no longer installed here: its record was removed\n");
  }
  if (run + 1 == count) return UndoNewest(journal, files);
  // A later run that changed the same entries has to come out first, so the message names all such
  // runs.
  if (const std::vector<size_t> holding = RunsHoldingEntriesOf(scan.records, run);
      !holding.empty()) {
    const std::wstring names = Titles(scan.records, holding);
    return Report(UndoStatus::kHeldByLater, L"Can't undo " + title + L": " + names +
                                                L" changed its entries since; undo " + names +
                                                L" first\n");
  }
  // The run itself and every later one must still be installed. For index 1 of 4 this checks 1, 2
  // and 3, and the first that fails is the one named.
  for (size_t j = run; j < count; ++j)
    if (states[j] != RunState::kInstalled)
      return Report(UndoStatus::kChangedSince, ChangedSince(RunName(scan.records[j])));
  // The plan, name and count are all taken before RewriteJournal: it replaces the records that
  // `scan` and `record` refer to, and the recovery after it changes the bytes being counted.
  const OutOfOrderUndo plan = PlanOutOfOrderUndo(scan, run, files);
  const std::wstring name = RunName(record);
  const unsigned restored = RangesToRestore(record, files);
  RewriteJournal(journal, run, plan);
  // The new journal's newest record is the open one that takes the run
  // back: the same rollback that completes it after a crash.
  if (!journal.scan().ok()) return Stopped(JournalDamaged(journal));
  const Recovery recovery = RecoverInterruptedRun(journal, files, true);
  // The rewritten journal was built for this rollback, so any outcome but kRecovered is reported
  // as a damaged journal.
  if (recovery.outcome != Recovery::Outcome::kRecovered)
    return Stopped(JournalDamaged(journal, recovery.problem));
  return Undid(name, restored);
}

}  // namespace

UndoReport UndoRecordedRun(const std::wstring& folderPath, const UndoChoice& choice) {
  const ArchiveFolder folder(folderPath);
  // The parts first, as a patch run holds them: no run can start meanwhile.
  std::array<CFile, kPartCount> parts;
  for (unsigned p = 0; p < kPartCount; ++p) {
    CFileException error;
    if (!folder.Open(p, parts[p], FolderMode::kUndo, &error))
      return Stopped(CannotOpen(folder.PartPath(p), error));
  }
  if (const auto user = platform::OtherProcessUsing(folder.ArchivePaths()))
    return Stopped(Stop(StopKind::kCannotOpen, user->path, HeldOpenLine(*user)));
  UndoJournal journal(folder.JournalPath(), SavedBytes::kLeaveInFile);
  CFileException journalError;
  switch (journal.OpenExisting(&journalError)) {
    case UndoJournal::Opened::kMissing:
      return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
    case UndoJournal::Opened::kCannotOpen:
      return Stopped(CannotOpen(journal.path(), journalError));
    case UndoJournal::Opened::kOpened:
      break;
  }
  if (!journal.scan().ok()) return Stopped(JournalDamaged(journal));
  const bool interrupted = HasInterruptedRun(journal.scan());
  // With nothing recorded at all, the answer is given before the journal's steps are checked.
  if (!interrupted && !journal.scan().HasUnsealedTail() && journal.scan().slots.empty())
    return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
  // This has to come before DropUnsealedTail, the first step here that changes the journal.
  if (std::wstring why = JournalStepsProblem(journal); !why.empty())
    return Stopped(Stop(StopKind::kCannotOpen, journal.path(), std::move(why)));
  if (!interrupted) {
    // A record that was never sealed never wrote: it goes, as at a run's
    // start, and the file with it when it held nothing else.
    journal.DropUnsealedTail();
    // Tested again because the dropped tail may have been the journal's whole content.
    if (journal.scan().slots.empty())
      return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
  }

  // The index last, once the journal checks out; it closes before the journal.
  CFile index;
  CFileException indexError;
  if (!folder.Open(kIndexFileNumber, index, FolderMode::kUndo, &indexError))
    return Stopped(CannotOpen(folder.IndexPath(), indexError));
  // Saved ranges name a file by its place in this set: the parts by number, then the index.
  const ArchiveFileSet files = {&parts[0], &parts[1], &parts[2], &parts[3], &index};

  if (interrupted) {
    // The interrupted record is either the unsealed one or the last sealed one. Its name is copied
    // now because recovery may drop the record.
    const UndoRecord& record =
        journal.scan().unsealed ? *journal.scan().unsealed : *journal.scan().last;
    const std::wstring name = RunName(record);
    const Recovery recovery = RecoverInterruptedRun(journal, files, true);
    switch (recovery.outcome) {
      // Rolling back the interrupted run counts as the whole undo: the caller's choice is not
      // applied on top of it.
      case Recovery::Outcome::kRecovered:
        return Report(UndoStatus::kRecovered, kRecoveredMessage);
      case Recovery::Outcome::kRefused:
        return Report(UndoStatus::kChangedSince, ChangedSince(name));
      case Recovery::Outcome::kDamaged:
        return Stopped(JournalDamaged(journal, recovery.problem));
      case Recovery::Outcome::kNothing:
        break;  // a record that never got to write, now dropped
    }
    // If finished runs remain, the undo goes on to the chosen one.
    if (journal.scan().slots.empty())
      return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
  }

  if (choice.kind == UndoChoice::Kind::kNewest) return UndoNewest(journal, files);
  std::wstring lines;
  // Only kAll comes round again; the other kinds return within the first pass. The scan is read
  // afresh each time because UndoOne has removed a record.
  for (;;) {
    const JournalScan& scan = journal.scan();
    const size_t count = scan.records.size();
    // Running out of records is success once a run has been taken back, and "nothing to undo"
    // otherwise.
    if (count == 0 || !journal.IsOpen()) {
      if (!lines.empty()) return Report(UndoStatus::kUndone, lines);
      return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
    }
    size_t run = count - 1;
    if (choice.kind == UndoChoice::Kind::kRun) {
      // Run numbers start at 1, so with three records 3 becomes index 2, while 0 and 4 are
      // refused.
      if (choice.run == 0 || choice.run > count) {
        UndoReport report = Report(
            UndoStatus::kNothingToUndo,
            L"Nothing to undo: no run " + std::to_wstring(choice.run) + L" is recorded here\n");
        report.reason = L"LINKDATA.undo records " + std::to_wstring(count) +
                        (count == 1 ? L" run" : L" runs") + L"; --status lists them.";
        return report;
      }
      run = choice.run - 1;
    } else if (choice.kind == UndoChoice::Kind::kPatch) {
      bool found = false;
      std::map<uint32_t, JournalDigest> digests;  // hashing the patch once per format
      std::map<uint32_t, JournalDigest> tables;
      // With three records the body sees 2, 1, 0, so the newest matching run wins. kPatch needs
      // `patchDigest` set; `patchTableDigest` may be empty.
      for (size_t r = count; r-- > 0 && !found;) {
        const uint32_t version = scan.records[r].version;
        const std::optional<JournalDigest> recorded = RecordedPatchDigest(scan, r);
        if (!recorded) continue;
        // The table digest is compared first because it is cheap; a mismatch skips the full
        // digest, which is computed at most once per version.
        if (PatchDigestAtEnd(version) && choice.patchTableDigest) {
          if (!tables.count(version)) tables[version] = choice.patchTableDigest(version);
          if (scan.records[r].patchHash != tables[version]) continue;
        }
        if (!digests.count(version)) digests[version] = choice.patchDigest(version);
        if (*recorded == digests[version]) {
          run = r;
          found = true;
        }
      }
      if (!found) {
        UndoReport report = Report(UndoStatus::kNothingToUndo,
                                   L"Nothing to undo: this patch is not installed here\n");
        report.reason =
            L"LINKDATA.undo records no run of this patch in this folder; --status lists "
            L"the runs it records.";
        return report;
      }
    }
    UndoReport one = UndoOne(journal, files, run);
    if (choice.kind != UndoChoice::Kind::kAll) return one;
    lines += one.message;
    // A stop at the third run still shows the lines of the two already undone, under the status of
    // the one that stopped.
    one.message = lines;
    if (!one.ok()) return one;
  }
}
