// Why a run or an undo stopped and what the player can do about it: one
// line on standard error after each refusal or failure line, naming the
// file that really failed and the system's reason where there is one.
// Standard output keeps the run's own lines, unchanged. The reasons are
// worded here from what the failing call kept (stop_reason.h carries it
// up); nothing here opens a file again to find out why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/undo_newest_run.h"
#include "payload/payload_loader.h"
#include "platform/exceptions.h"

class ArchiveIndex;
struct RecordedRun;
namespace platform {
struct FileUser;
struct FolderRights;
}  // namespace platform

// "<file>: <reason>; <what to do>." for a file the system would not open,
// read or write.
std::wstring FileProblemLine(const CFileException& error);
// "<file> is open in game.exe (PID 4242); <what to do>." for a file that
// another process holds open.
std::wstring HeldOpenLine(const platform::FileUser& user);

// A reason decided where the failure happened, given on standard error
// after the line that reported it.
void ExplainLine(const std::wstring& reason);

// The reason for "Can't open LINKDATA.undo" when the journal's folder
// lacks one of `rights` (the steps every journal needs); `exists` says
// whether the journal is there already.
std::wstring JournalFolderLine(const std::wstring& journalPath,
                               const platform::FolderRights& rights, bool exists);
// The reason when the journal was missing and could not be created.
std::wstring JournalNotCreatedLine(const std::wstring& journalPath);

// After "Can't open LINKDATA.idx" from a run that may rewrite index
// records: why the index would open for reading only.
std::wstring IndexNotWritableLine(const ArchiveIndex& index);

// After "Can't open LINKDATAn.BIN": `error` as the part view's Open left
// it (the part or the index; no cause when the index has no run for it).
std::wstring PartOpenFailureLine(unsigned part, const CFileException& error);
// After "Invalid LINKDATAn.BIN": the edition's counts against the folder's.
std::wstring EntryCountMismatchLine(unsigned part, uint32_t edition);

// After a payload message: "Can't open patch data" (`status` null), or
// one of `status`; `check` says what is damaged when the checks failed.
std::wstring PayloadProblemLine(const std::wstring& programPath, const PayloadStatus* status,
                                const PayloadCheck* check = nullptr);

// After "Damaged undo data in ...", and after "Can't restore the archive
// after an interrupted run: it was changed since".
std::wstring DamagedJournalLine();
std::wstring ChangedSinceInterruptedRunLine();

// After the last line of a run that its base checks refused: `first`
// names the first target ("LINKDATA0.BIN entry 12") of `count` that hold
// neither the data the patch was made for nor its own; `runs` are the
// recorded runs that last changed some of them, newest first, and
// `unrecorded` of them no recorded run changed. `title` is this patch's,
// to tell an older version of it. `forceHelps` false: every one of them is
// a change from its base, which --force cannot apply, so it is not offered.
void ExplainNotTheBase(const std::wstring& first, uint32_t count,
                       const std::vector<const RecordedRun*>& runs, uint32_t unrecorded,
                       const std::string& title, bool forceHelps = true);
// After the last line of a run that its base checks refused: `first`
// names the first of `count` members of delta groups that were refused
// with their group while no recorded run changed them. A group is judged
// as one, so each may hold its own base still; `explained`: the lines
// before named what changed the others.
void ExplainRefusedGroup(const std::wstring& first, uint32_t count, bool explained);
// After the last line of a run that its base checks refused: `first`
// names the first of `count` base-checked targets that are stored
// compressed and do not decode, so their data is damaged.
void ExplainDamagedTargets(const std::wstring& first, uint32_t count);
// After "Success!" or "Failed: ...": `inPlace` of `withData` records already
// held this patch's data, so nothing was written for them; `forced`
// records were applied on data the patch was not made for (--force).
void ExplainBaseOutcome(uint32_t inPlace, uint32_t withData, uint32_t forced);

// After "Failed: N of M patches were not applied".
void ExplainUnappliedRecords();

// After "Error: ..." that an exception stopped the run or the undo with.
void ExplainException(const std::exception& error);

// After --undo's line.
void ExplainUndoReport(const UndoReport& report);
