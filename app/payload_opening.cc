#include "app/payload_opening.h"

#include <algorithm>

#include "app/failure_reasons.h"
#include "app/undo_plan.h"
#include "journal/journal_format.h"
#include "platform/app.h"
#include "platform/progress.h"

bool OpenPayloadFile(CFile& payload, const std::wstring& path) {
  return path.empty() ? PlatformOpenModuleFile(AfxGetApp()->m_hInstance, payload)
                      : payload.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone);
}

StopReason LoadPayload(CFile& payload, LoadedPayload& loaded, const std::wstring& path) {
  const std::wstring shownPath =
      path.empty() ? PlatformGetModuleFileName(AfxGetApp()->m_hInstance) : path;
  if (!OpenPayloadFile(payload, path))
    return Stop(StopKind::kPayloadUnreadable, shownPath, PayloadProblemLine(shownPath, nullptr));
  // Drawn at once: a large patch takes a moment before its first line.
  ProgressNote(L"checking the patch data");
  const PayloadStatus status = ReadPayload(payload, loaded);
  switch (status) {
    case PayloadStatus::kValid: {
      PayloadCheck check = CheckPayload(payload, loaded.header, loaded.records.get(),
                                        JournalPatchDigestKind(undo_layout::kFormatVersion));
      if (check.intact) {
        loaded.metadata = std::move(check.metadata);
        loaded.digest = check.digest;
        loaded.baseChecks = std::move(check.baseChecks);
        // Delta groups: the run reads each member as a record of its own.
        if (!check.expanded.empty()) {
          loaded.storedHeader = loaded.header;
          loaded.storedTable.assign(loaded.records.get(),
                                    loaded.records.get() + loaded.header.recordCount);
          loaded.header.recordCount = static_cast<uint32_t>(check.expanded.size());
          loaded.records = platform::Allocate<PatchRecord>(check.expanded.size());
          std::copy(check.expanded.begin(), check.expanded.end(), loaded.records.get());
        }
        return NotStopped();
      }
      return Stop(StopKind::kPayloadDamaged, shownPath,
                  PayloadProblemLine(shownPath, &status, &check));
    }
    case PayloadStatus::kNoMagic:
      return Stop(StopKind::kPayloadMissing, shownPath, PayloadProblemLine(shownPath, &status));
    case PayloadStatus::kBadVersion:
      return Stop(StopKind::kPayloadVersion, shownPath, PayloadProblemLine(shownPath, &status));
    case PayloadStatus::kInvalidTable:
    case PayloadStatus::kInvalidRecords:
      break;
  }
  return Stop(StopKind::kPayloadDamaged, shownPath, PayloadProblemLine(shownPath, &status));
}
