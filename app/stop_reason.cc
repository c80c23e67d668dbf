#include "app/stop_reason.h"

#include "app/failure_reasons.h"
#include "app/undo_newest_run.h"
#include "platform/console.h"
#include "platform/safe_text.h"
#include "platform/text.h"

StopReason Stop(StopKind kind, std::wstring file, std::wstring reason) {
  StopReason stop;
  stop.kind = kind;
  stop.file = std::move(file);
  stop.reason = std::move(reason);
  return stop;
}

StopReason CannotOpen(std::wstring file, const CFileException& error) {
  StopReason stop = Stop(StopKind::kCannotOpen, std::move(file));
  stop.error = error;
  return stop;
}

std::wstring StopLine(const StopReason& stop) {
  switch (stop.kind) {
    case StopKind::kNone:
      return {};
    case StopKind::kPayloadUnreadable:
      return L"Can't open patch data\n";
    case StopKind::kPayloadMissing:
      return L"Can't find patch data\n";
    case StopKind::kPayloadVersion:
      return L"Unsupport patch data version\n";
    case StopKind::kPayloadDamaged:
      return L"Invalid patch data\n";
    case StopKind::kCannotOpen:
      return L"Can't open " + stop.file + L"\n";
    case StopKind::kInvalidPart:
      return L"Invalid " + stop.file + L"\n";
    case StopKind::kJournalDamaged:
      return L"Damaged undo data in " + stop.file + L" (" + stop.detail +
             L"): nothing was changed\n";
    case StopKind::kCannotRecover:
      return kCantRecoverMessage;
    case StopKind::kNotEnoughSpace:
      return stop.detail;
  }
  return {};
}

std::wstring StopExplanation(const StopReason& stop) {
  if (!stop.reason.empty()) return stop.reason;
  switch (stop.kind) {
    case StopKind::kJournalDamaged:
      return DamagedJournalLine();
    case StopKind::kCannotRecover:
      return ChangedSinceInterruptedRunLine();
    case StopKind::kCannotOpen:
      return FileProblemLine(stop.error.m_cause != CFileException::none
                                 ? stop.error
                                 : CFileException(CFileException::generic, 0, stop.file));
    case StopKind::kNone:
    case StopKind::kPayloadUnreadable:
    case StopKind::kPayloadMissing:
    case StopKind::kPayloadVersion:
    case StopKind::kPayloadDamaged:
    case StopKind::kInvalidPart:
    case StopKind::kNotEnoughSpace:
      break;
  }
  return {};
}

const wchar_t* StopDryRunWords(StopKind kind) {
  if (kind == StopKind::kPayloadDamaged)
    return L"The patch data is damaged (a record does not match the check stored with it) or "
           L"does not lie inside the program's file: nothing would be opened or written. Get "
           L"the patch again.\n";
  return L"";
}

std::string QuotedStopLine(StopKind kind) {
  std::wstring line = StopLine(Stop(kind));
  if (!line.empty() && line.back() == L'\n') line.pop_back();
  std::string quoted = "\"";
  quoted += WideToUtf8(line);
  quoted += '"';
  return quoted;
}

void ReportStop(const StopReason& stop) {
  ConsolePrintf(L"%s", StopLine(stop).c_str());
  const std::wstring why = StopExplanation(stop);
  if (!why.empty()) ExplainLine(why);
}

void ReportFailure(const std::exception& error) {
  ConsolePrintf(L"%sError: %s\n", ConsoleAtLineStart() ? L"" : L"\t",
                SafeText(ErrorMessageOf(error)).c_str());
  ExplainException(error);
}
