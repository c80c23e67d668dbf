#include "journal/undo_journal.h"

#include <cassert>
#include <cstring>

#include "hash/little_endian.h"
#include "platform/file_identity.h"
#include "platform/folder.h"

using undo_layout::kFileHeaderLength;

UndoJournal::UndoJournal(std::wstring path, SavedBytes saved)
    : path_(std::move(path)), saved_(saved) {}

// The journal is a regular file of the game folder itself: a link is never
// followed, so that its saved bytes are never written anywhere else.
constexpr uint32_t kJournalOpen =
    CFile::modeReadWrite | CFile::shareExclusive | CFile::openNoFollow;

UndoJournal::Opened UndoJournal::OpenExisting(CFileException* failure) {
  CFileException error;
  if (!file_.Open(path_.c_str(), kJournalOpen, &error)) {
    if (error.m_cause == CFileException::fileNotFound) return Opened::kMissing;
    if (failure != nullptr) *failure = error;
    return Opened::kCannotOpen;
  }
  scan_ = ScanJournal(file_, saved_);
  return Opened::kOpened;
}

void UndoJournal::Reread() {
  assert(file_.IsOpen());
  scan_ = ScanJournal(file_, saved_);
}

bool UndoJournal::IsNewest(const JournalSlot& slot) const {
  return !scan_.slots.empty() && scan_.slots.back().offset == slot.offset;
}

void UndoJournal::KeepInScan(const JournalSlot& slot) {
  for (JournalSlot& s : scan_.slots)
    if (s.offset == slot.offset) s = slot;
  AssertJournalConsistent(scan_);
}

bool UndoJournal::OpenOrCreate(CFileException* failure, bool* creating) {
  if (file_.IsOpen()) return true;
  // Created only when missing, so that an existing one is never emptied.
  CFileException error;
  if (!file_.Open(path_.c_str(), kJournalOpen, &error)) {
    const bool missing = error.m_cause == CFileException::fileNotFound;
    if (!missing || !file_.Open(path_.c_str(), kJournalOpen | CFile::createNew, &error)) {
      if (failure != nullptr) *failure = error;
      if (creating != nullptr) *creating = missing;
      return false;
    }
    created_ = true;
  }
  scan_ = ScanJournal(file_, saved_);
  return true;
}

void UndoJournal::DropUnsealedTail() {
  if (!file_.IsOpen() || !scan_.ok() || !scan_.HasUnsealedTail()) return;
  AssertJournalConsistent(scan_);
  if (scan_.validEnd <= kFileHeaderLength) {
    // Nothing but an unsealed first record or a cut header: the journal goes.
    file_.Close();
    RemoveFile(path_);
    FlushFolderOf(path_);
    scan_ = JournalScan{};
    return;
  }
  file_.SetLength(scan_.validEnd);
  file_.Flush();
  scan_.fileLength = scan_.validEnd;
  scan_.unsealed.reset();
  AssertJournalConsistent(scan_);
}

uint32_t UndoJournal::RecordVersion() const {
  return file_.IsOpen() && scan_.ok() && scan_.validEnd >= kFileHeaderLength
             ? scan_.version
             : undo_layout::kFormatVersion;
}

JournalSlot UndoJournal::Append(const UndoRecord& record, StateHasher* before) {
  CFileException error(CFileException::generic, 0, path_);
  if (!OpenOrCreate()) throw error;
  // Never append behind bytes that do not check out, nor in another format.
  if (!scan_.ok() || record.version != RecordVersion()) throw error;
  AssertJournalConsistent(scan_);
  // Behind an unfinished run a record would be damage (see ScanJournal):
  // that run is rolled back or finished first.
  assert(scan_.slots.empty() || scan_.slots.back().done());
  if (scan_.validEnd < kFileHeaderLength) {
    // The header reaches the disk before anything else: a journal whose
    // header reads as zeros then holds nothing else (see ScanJournal).
    file_.SetLength(0);
    const auto header = JournalFileHeader(record.version);
    file_.WriteAt(0, header.data(), static_cast<uint32_t>(header.size()));
    file_.Flush();
    if (created_) FlushFolderOf(path_);
    created_ = false;
    scan_.validEnd = scan_.fileLength = kFileHeaderLength;
    scan_.version = record.version;
  } else if (scan_.HasUnsealedTail()) {
    file_.SetLength(scan_.validEnd);
  }
  scan_.unsealed.reset();
  JournalSlot slot;
  slot.offset = scan_.validEnd;
  slot.length = EncodedLength(record);
  slot.Transition(RecordState::kAbsent, RecordState::kUnsealed);
  file_.Seek(static_cast<int64_t>(slot.offset), CFile::begin);
  struct ToFile : RecordSink {
    CFile& file;
    explicit ToFile(CFile& f) : file(f) {}
    void Put(const uint8_t* data, uint32_t count) override { file.Write(data, count); }
  } sink(file_);
  slot.checksum = EncodeRecord(record, sink, before);
  file_.WriteAt(slot.offset + undo_layout::kChecksumAt, slot.checksum.data(),
                static_cast<uint32_t>(slot.checksum.size()));
  file_.Flush();
  // The commit point: only now may the run write to the archive.
  const auto seal = MakeSeal(slot.length, slot.checksum);
  file_.WriteAt(slot.offset, seal.data(), static_cast<uint32_t>(seal.size()));
  file_.Flush();
  slot.Transition(RecordState::kUnsealed, RecordState::kOpen);
  scan_.validEnd = scan_.fileLength = slot.offset + slot.length;
  scan_.slots.push_back(slot);
  AssertJournalConsistent(scan_);
  return slot;
}

uint64_t UndoJournal::LengthAfterAppend(const UndoRecord& record) const {
  return std::max(scan_.validEnd, kFileHeaderLength) + EncodedLength(record);
}

void UndoJournal::MarkDone(JournalSlot& slot, const JournalDigest& afterHash,
                           const JournalDigest& patchDigest) {
  using namespace undo_layout;
  assert(IsNewest(slot) && slot.state == RecordState::kOpen);
  AssertJournalConsistent(scan_);
  uint8_t end[kBodyAt - kAfterHashAt];
  const JournalDigest digests = EndDigests(scan_.version, afterHash, patchDigest);
  std::memcpy(end, digests.data(), digests.size());
  const auto check = EndCheck(slot.checksum, digests);
  std::memcpy(end + (kEndCheckAt - kAfterHashAt), check.data(), check.size());
  file_.WriteAt(slot.offset + kAfterHashAt, end, sizeof end);
  // The run's commit point: from here on its record is finished, "DONE"
  // on the disk or not (RecoverInterruptedRun tells an open record with
  // its end from an interrupted one by that end alone).
  file_.Flush();
  slot.Transition(RecordState::kOpen, RecordState::kEnded);
  SplitEndDigests(scan_.version, digests.data(), slot.afterHash, slot.patchDigest);
  WriteDoneState(slot, false);
}

void UndoJournal::ConfirmDone(JournalSlot& slot) {
  assert(IsNewest(slot) && slot.state == RecordState::kEnded);
  WriteDoneState(slot, true);
}

void UndoJournal::WriteDoneState(JournalSlot& slot, bool flush) {
  // A positioned write of one aligned word, over bytes the file has; the
  // next flush of the journal carries it, and nothing needs it sooner.
  uint8_t state[4];
  StoreLe32(state, undo_layout::kStateDone);
  file_.WriteAt(slot.offset + undo_layout::kStateAt, state, sizeof state);
  if (flush) file_.Flush();
  slot.Transition(RecordState::kEnded, RecordState::kDone);
  KeepInScan(slot);
}

void UndoJournal::MarkOpen(JournalSlot& slot) {
  using namespace undo_layout;
  assert(IsNewest(slot) && slot.state == RecordState::kDone);
  AssertJournalConsistent(scan_);
  // The end goes first: an open record with its end would read as a
  // finished run, and "DONE" over a cleared end reads as open.
  const uint8_t zeros[kBodyAt - kAfterHashAt] = {};
  file_.WriteAt(slot.offset + kAfterHashAt, zeros, sizeof zeros);
  file_.Flush();
  uint8_t state[4];
  StoreLe32(state, kStateOpen);
  file_.WriteAt(slot.offset + kStateAt, state, sizeof state);
  file_.Flush();
  slot.Transition(RecordState::kDone, RecordState::kOpen);
  KeepInScan(slot);
}

void UndoJournal::DropLast(const JournalSlot& slot) {
  // The newest sealed record, or an unsealed one behind them.
  assert(IsRecordMove(slot.state, RecordState::kDropped));
  assert(slot.state == RecordState::kUnsealed ? slot.offset >= scan_.validEnd : IsNewest(slot));
  AssertJournalConsistent(scan_);
  // Another program's file now at the name is not ours to remove.
  if (slot.offset <= undo_layout::kFileHeaderLength &&
      platform::NameRefersTo(path_, file_, platform::LinkAtName::kIsItself)) {
    // A close that fails (the device failing) must not keep the file: what
    // it holds goes with it.
    try {
      file_.Close();
    } catch (const CFileException&) {
    }
    RemoveFile(path_);
    FlushFolderOf(path_);
    scan_ = JournalScan{};
    return;
  }
  file_.SetLength(slot.offset);
  file_.Flush();
  scan_.validEnd = scan_.fileLength = slot.offset;
  if (!scan_.slots.empty() && scan_.slots.back().offset == slot.offset) {
    scan_.slots.pop_back();
    if (scan_.records.size() > scan_.slots.size()) scan_.records.pop_back();
  }
  scan_.last.reset();
  scan_.unsealed.reset();
  AssertJournalConsistent(scan_);
}

void UndoJournal::Close() { file_.Close(); }
