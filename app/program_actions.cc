#include "app/program_actions.h"

#include <exception>

#include "app/dry_run.h"
#include "app/failure_reasons.h"
#include "app/payload_opening.h"
#include "app/run_status.h"
#include "app/stop_reason.h"
#include "app/undo_newest_run.h"
#include "app/undo_plan.h"
#include "journal/journal_format.h"
#include "payload/version_text.h"
#include "platform/app.h"
#include "platform/console.h"
#include "platform/folder_path.h"
#include "platform/safe_text.h"
#include "platform/text.h"

std::wstring ProgramFileName() {
  const std::wstring path = PlatformGetModuleFileName(AfxGetApp()->m_hInstance);
  const std::wstring name = platform::FileNameOf(path);
  return name.empty() ? L"Patch" : SafeText(name);
}

std::wstring PatchAboutText(const PayloadCheck& check) {
  if (!check.intact)
    return L"This program's patch data is damaged: it would refuse to run (" +
           Utf8ToWide(QuotedStopLine(StopKind::kPayloadDamaged)) + L").\n\n";
  if (check.metadata.empty()) return {};
  return L"Patch: " + SafeText(Utf8ToWide(DescribeMetadata(check.metadata))) + L"\n\n";
}

int ShowHelp() {
  CFile self;
  LoadedPayload loaded;
  bool haveHeader = false;
  std::wstring about;
  uint32_t changingRecords = 0;
  try {
    haveHeader = OpenPayloadFile(self, L"") && ReadPayload(self, loaded) == PayloadStatus::kValid;
    if (haveHeader) {
      for (uint32_t i = 0; i < loaded.header.recordCount; ++i)
        if (loaded.records[i].dataLength != 0) ++changingRecords;
      // Only the metadata's own check: --help stays quick for any patch.
      about = PatchAboutText(
          CheckPayload(self, loaded.header, loaded.records.get(), std::nullopt, true));
    }
  } catch (const std::exception&) {
  }
  ConsolePrintf(L"%s", HelpText(ProgramFileName(), haveHeader ? &loaded.header : nullptr,
                                changingRecords, about)
                           .c_str());
  return kExitOk;
}

int ShowVersion() {
  const PatchMetadata metadata = ReadPatchMetadata();
  const std::wstring patch =
      metadata.empty() ? std::wstring() : SafeText(Utf8ToWide(DescribeMetadata(metadata)));
  ConsolePrintf(L"%s", VersionText(undo_layout::kFormatVersion, patch).c_str());
  return kExitOk;
}

int ShowUsage(const std::wstring& problem) {
  const std::wstring program = ProgramFileName();
  ConsolePrintf(L"%s: %s\n%s", program.c_str(), SafeText(problem).c_str(),
                UsageText(program).c_str());
  // In a console shared with a shell the wait is skipped, so a script does not hang on it.
  if (ConsoleIsOwnWindow()) {
    ConsolePrintf(L"Press Any Key...");
    ConsoleReadChar();
  }
  return kExitCannotStart;
}

int RunUndo(const std::wstring& patchFile, unsigned run, bool all) {
  try {
    UndoChoice choice;
    choice.kind = all        ? UndoChoice::Kind::kAll
                  : run != 0 ? UndoChoice::Kind::kRun
                             : UndoChoice::Kind::kPatch;
    choice.run = run;
    // This patch: the digest its runs' records hold. A program without
    // readable patch data takes back the newest run, as it always did.
    CFile self;
    LoadedPayload loaded;
    if (choice.kind == UndoChoice::Kind::kPatch) {
      if (OpenPayloadFile(self, patchFile) && ReadPayload(self, loaded) == PayloadStatus::kValid) {
        choice.patchDigest = [&self, &loaded](uint32_t version) {
          return PatchDigest(version, self, loaded.header, loaded.records.get());
        };
        choice.patchTableDigest = [&loaded](uint32_t version) {
          return PatchTableDigest(JournalHashAlgorithm(version), loaded.header,
                                  loaded.records.get());
        };
      } else {
        choice.kind = UndoChoice::Kind::kNewest;
      }
    }
    const UndoReport report = UndoRecordedRun(L"", choice);
    ConsolePrintf(L"%s", report.message.c_str());
    ExplainUndoReport(report);
    if (report.status == UndoStatus::kNothingToUndo) return kExitNothingToDo;
    return report.ok() ? kExitOk : kExitRefused;
  } catch (const std::exception& e) {
    ReportFailure(e);
  }
  return kExitError;
}

int ShowStatus(bool json) {
  try {
    const StatusReport report = ReadRunStatus(L"");
    if (!report.ok) {
      ConsolePrintf(L"%s", report.message.c_str());
      return kExitRefused;
    }
    if (json) {
      ConsolePrintf(L"%s", Utf8ToWide(StatusJson(report)).c_str());
    } else {
      ConsolePrintf(L"%s", StatusText(report).c_str());
    }
    return kExitOk;
  } catch (const std::exception& e) {
    ReportFailure(e);
  }
  return kExitError;
}
