#include "app/undo_newest_run.h"

#include <array>
#include <ctime>
#include <cwchar>

#include "archive/editions.h"
#include "app/journal_preflight.h"
#include "platform/safe_text.h"
#include "archive/archive_files.h"
#include "archive/undo_recovery.h"
#include "platform/text.h"

namespace {

}  // namespace

std::wstring FormatRunTime(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return L"an unknown time";
  wchar_t text[32];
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
  return UndoReport{status, std::move(message), {}};
}

}  // namespace

std::wstring DescribeRun(const UndoRecord& record) {
  const std::wstring name = record.patchName.empty() ? L"a patch" : SafeText(Utf8ToWide(record.patchName));
  return name + L" of " + FormatRunTime(record.time);
}

std::wstring PathInFolder(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  return last == L'/' || last == L'\\' ? folder + name : folder + L'/' + name;
}

std::wstring JournalProblemMessage(const UndoJournal& journal) {
  return JournalProblemMessage(journal, journal.scan().problem);
}

std::wstring JournalProblemMessage(const UndoJournal& journal, const std::string& problem) {
  return L"Damaged undo data in " + journal.path() + L" (" + Utf8ToWide(problem) +
         L"): nothing was changed\n";
}

UndoReport UndoNewestRun(const std::wstring& folder) {
  // The parts first, as a patch run holds them: no run can start meanwhile.
  std::array<CFile, kPartCount> parts;
  for (unsigned p = 0; p < kPartCount; ++p) {
    const std::wstring path = PathInFolder(folder, std::wstring(kPartNames[p]) + kPartFileExtension);
    if (!parts[p].Open(path.c_str(), CFile::modeReadWrite | CFile::shareExclusive))
      return Report(UndoStatus::kCannotOpen, L"Can't open " + path + L"\n");
  }
  UndoJournal journal(PathInFolder(folder, kUndoJournalFileName), SavedBytes::kLeaveInFile);
  switch (journal.OpenExisting()) {
    case UndoJournal::Opened::kMissing:
      return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
    case UndoJournal::Opened::kCannotOpen:
      return Report(UndoStatus::kCannotOpen, L"Can't open " + journal.path() + L"\n");
    case UndoJournal::Opened::kOpened:
      break;
  }
  if (!journal.scan().ok()) return Report(UndoStatus::kDamaged, JournalProblemMessage(journal));
  const bool interrupted = HasInterruptedRun(journal.scan());
  if (!interrupted && journal.scan().slots.empty())
    return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
  if (std::wstring why = JournalStepsProblem(journal); !why.empty()) {
    UndoReport report = Report(UndoStatus::kCannotOpen, L"Can't open " + journal.path() + L"\n");
    report.reason = std::move(why);
    return report;
  }

  const std::wstring indexPath = ParsePartFileName(parts[0].GetFilePath())->indexPath;
  CFile index;
  if (!index.Open(indexPath.c_str(), CFile::modeReadWrite | CFile::shareExclusive))
    return Report(UndoStatus::kCannotOpen, L"Can't open " + indexPath + L"\n");
  const ArchiveFileSet files = {&parts[0], &parts[1], &parts[2], &parts[3], &index};

  if (interrupted) {
    const UndoRecord& record = journal.scan().unsealed ? *journal.scan().unsealed : *journal.scan().last;
    const std::wstring name = RunName(record);
    const Recovery recovery = RecoverInterruptedRun(journal, files, true);
    switch (recovery.outcome) {
      case Recovery::Outcome::kRecovered:
        return Report(UndoStatus::kRecovered, kRecoveredMessage);
      case Recovery::Outcome::kRefused:
        return Report(UndoStatus::kChangedSince, ChangedSince(name));
      case Recovery::Outcome::kDamaged:
        return Report(UndoStatus::kDamaged, JournalProblemMessage(journal, recovery.problem));
      case Recovery::Outcome::kNothing:
        break;  // a record that never got to write, now dropped
    }
    if (journal.scan().slots.empty()) return Report(UndoStatus::kNothingToUndo, L"Nothing to undo\n");
  }

  JournalSlot slot = journal.scan().slots.back();
  const UndoRecord& record = *journal.scan().last;
  if (auto refusal = ProveRollback(record, files, &slot.afterHash)) {
    if (refusal->kind == RollbackRefusal::Kind::kDamaged)
      return Report(UndoStatus::kDamaged, JournalProblemMessage(journal, refusal->problem));
    return Report(UndoStatus::kChangedSince, ChangedSince(RunName(record)));
  }
  // Open again while it writes: an undo cut short is finished by the next run.
  journal.MarkOpen(slot);
  const unsigned restored = RollBack(record, files);
  const std::wstring name = RunName(record);
  journal.DropLast(slot);
  return Report(UndoStatus::kUndone, L"Undid " + name + L": " + std::to_wstring(restored) +
                                         (restored == 1 ? L" entry" : L" entries") + L" restored\n");
}
