#include "app/space_forecast.h"

#include <set>
#include <utility>

#include "archive/editions.h"
#include "platform/free_space.h"

namespace {

// Where data appended to a part starts, and how far it reaches: the
// expansion's alignment.
constexpr uint64_t kAppendAlignment = 256;
uint64_t Aligned(uint64_t n) { return (n + kAppendAlignment - 1) / kAppendAlignment * kAppendAlignment; }

// The bytes a record's target appends to its part, given the entries
// already copied by the records before it: a compressed entry's decoded
// copy, the first time it is written to. The first entry of a part is
// never copied (it keeps offset 0).
uint64_t AppendedFor(CMIROFile_BIN_ZD3& view, uint32_t part, uint32_t index,
                     std::set<std::pair<uint32_t, uint32_t>>& copied) {
  if (!view.IsEntryCompressed(index) || view.GetEntryOffset(index) == 0) return 0;
  if (!copied.insert({part, index}).second) return 0;
  return Aligned(view.GetEntrySize(index));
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
  std::set<std::pair<uint32_t, uint32_t>> copied;
  for (uint32_t r = 0; r < recordCount; ++r) {
    const PatchRecord& record = records[r];
    if (record.dataLength == 0 || record.partNumber >= kPartCount) continue;
    if (states != nullptr && states[r] == BaseState::kInPlace) continue;
    if (record.type != PATCH_TYPE_DATA && record.type != PATCH_TYPE_MOTION) continue;
    CMIROFile_BIN_ZD3& view = views[record.partNumber];
    const uint32_t index = TranslateEntryIndex(edition, record.partNumber, record.entryIndex);
    if (index >= view.GetEntryCount()) continue;
    const uint64_t appended = AppendedFor(view, record.partNumber, index, copied);
    if (appended > 0) lengths[record.partNumber] = Aligned(lengths[record.partNumber]) + appended;
  }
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
