#include "app/space_forecast.h"

#include <map>
#include <utility>

#include "app/record_application.h"
#include "app/written_targets.h"
#include "payload/record_check.h"
#include "platform/free_space.h"

namespace {

// Where data appended to a part starts, and how far it reaches: the
// expansion's alignment.
constexpr uint64_t kAppendAlignment = 256;
uint64_t Aligned(uint64_t n) {
  return (n + kAppendAlignment - 1) / kAppendAlignment * kAppendAlignment;
}

// The bytes a record's target appends to its part, given the entries
// already copied by the records before it: a compressed entry's decoded
// copy, or the copy of stored bytes another entry shares, the first time
// it is written to; a resize record's data each time it moves its entry.
// The first entry of a part is never copied (it keeps offset 0).
uint64_t AppendedFor(CMIROFile_BIN_ZD3& view, const PatchRecord& record, uint32_t index,
                     std::map<std::pair<uint32_t, uint32_t>, uint64_t>& copied) {
  if (view.GetEntryOffset(index) == 0) return 0;
  const std::pair<uint32_t, uint32_t> entry{record.partNumber, index};
  const auto earlier = copied.find(entry);
  if (record.type == PATCH_TYPE_DATA && ResizesEntry(record)) {
    // An entry of that length on bytes of its own is written in place.
    const bool inPlace = earlier != copied.end() ? earlier->second == record.dataLength
                                                 : ResizeWritesInPlace(view, index, record);
    if (inPlace) return 0;
    copied[entry] = record.dataLength;
    return Aligned(record.dataLength);
  }
  if (earlier != copied.end()) return 0;
  if (view.IsEntryCompressed(index)) {
    copied[entry] = view.GetEntrySize(index);
    return Aligned(view.GetEntrySize(index));
  }
  if (view.SharesStoredBytes(index)) {
    copied[entry] = view.GetEntryStoredSize(index);
    return Aligned(view.GetEntryStoredSize(index));
  }
  return 0;
}

}  // namespace

SpaceForecast ForecastSpace(const std::vector<platform::DryRun::Growth>& growths,
                            const std::wstring& folder) {
  SpaceForecast forecast;
  const auto space = platform::FreeSpaceOf(folder);
  if (!space) return forecast;
  const uint64_t unit = space->unit;
  auto units = [unit](uint64_t bytes) { return bytes / unit + (bytes % unit != 0); };
  int64_t change = 0;
  for (const platform::DryRun::Growth& g : growths)
    change += static_cast<int64_t>(units(g.after)) - static_cast<int64_t>(units(g.before));
  forecast.known = true;
  forecast.needed = change > 0 ? static_cast<uint64_t>(change) * unit : 0;
  forecast.free = space->bytes;
  return forecast;
}

SpaceForecast ForecastSpace(const platform::DryRun& run, const std::wstring& folder) {
  return ForecastSpace(run.Growths(), folder);
}

std::array<uint64_t, kPartCount> PartLengthsAfterRun(PartViews& views, const PatchRecord* records,
                                                     uint32_t recordCount, uint32_t edition,
                                                     const BaseState* states) {
  std::array<uint64_t, kPartCount> lengths{};
  for (unsigned p = 0; p < kPartCount; ++p) lengths[p] = views[p].GetLength();
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> copied;
  ForEachWrittenTarget(views, records, recordCount, edition, states,
                       [&](const PatchRecord& record, CMIROFile_BIN_ZD3& view, uint32_t index) {
                         const uint64_t appended = AppendedFor(view, record, index, copied);
                         if (appended > 0)
                           lengths[record.partNumber] =
                               Aligned(lengths[record.partNumber]) + appended;
                       });
  return lengths;
}

std::wstring SpaceText(uint64_t bytes, bool roundUp) {
  static const wchar_t* const kUnits[] = {L"KiB", L"MiB", L"GiB"};
  unsigned u = 0;
  uint64_t scale = 1024;
  while (u + 1 < 3 && bytes >= scale * 1024) {
    scale *= 1024;
    ++u;
  }
  // Tenths of the unit, by integers: no rounding of a double in between.
  const uint64_t whole = bytes / scale;
  const uint64_t rest = bytes % scale;
  uint64_t tenths = whole * 10 + rest * 10 / scale;
  if (roundUp && rest * 10 % scale != 0) ++tenths;
  std::wstring text = std::to_wstring(tenths / 10);
  if (tenths % 10 != 0) text += L"." + std::to_wstring(tenths % 10);
  return text + L" " + kUnits[u];
}

std::wstring NotEnoughSpaceMessage(const SpaceForecast& forecast) {
  return L"Not enough free space: this patch needs " + SpaceText(forecast.needed, true) +
         L" and the disk has " + SpaceText(forecast.free, false) + L" free; nothing was changed\n";
}
