#include "payload/version_text.h"

#include "payload/patch_format.h"
#include "payload/version.h"

std::wstring VersionText(uint32_t journalVersion, const std::wstring& patch) {
  return L"Patcher " PATCHER_VERSION + (patch.empty() ? std::wstring() : L", patch " + patch) +
         L" (patch data version " + std::to_wstring(PATCH_VERSION) + L", undo journal version " +
         std::to_wstring(journalVersion) + L")\n";
}
