/*
 * Turns a finished dry run into one sentence for the player. It works from the DryRunResult alone
 * and runs nothing itself. Lack of space is tested first, then the run's outcome, so the count of
 * changes is reached only when the run succeeded and fits the disk.
 */
#include "app/check_verdict.h"

#include "platform/safe_text.h"
#include "platform/text.h"

namespace {

std::wstring FirstLine(const std::wstring& text) {
  const size_t end = text.find(L'\n');
  return end == std::wstring::npos ? text : text.substr(0, end);
}

}  // namespace

std::wstring PatchShownName(const PatchMetadata& metadata) {
  if (metadata.title.empty()) return L"This patch";
  std::string shown = metadata.title;
  if (!metadata.version.empty()) shown += " " + metadata.version;
  return SafeText(Utf8ToWide(shown));
}

std::wstring DryRunVerdict(const DryRunResult& result) {
  const std::wstring name = PatchShownName(result.metadata);
  const SpaceForecast& space = result.space;
  if (!space.Fits())
    return name + L" cannot be installed here: it needs " + SpaceText(space.needed, true) +
           L" and the disk has " + SpaceText(space.free, false) + L" free\n";
  if (result.outcome != RunOutcome::kSucceeded) {
    // The run's own reason, else its last line.
    std::wstring why = FirstLine(result.explanations);
    if (why.empty()) {
      // Explanations that are empty, or that begin with a line end, give way to the last line the
      // run printed; the fixed words keep the sentence whole when it printed nothing.
      const std::vector<std::wstring> lines = DryRunLines(result);
      why = lines.empty() ? L"the run would stop" : lines.back();
    }
    return name + L" cannot be installed here: " + why + L"\n";
  }
  uint32_t changes = 0;
  // Counts the traces marked applied: two applied out of five give "2 changes".
  for (const RecordTrace& t : result.records) changes += t.applied ? 1 : 0;
  if (changes == 0) return name + L" is installed here already: nothing would be written\n";
  std::wstring line = name + L" can be installed here: " + std::to_wstring(changes) +
                      (changes == 1 ? L" change" : L" changes");
  if (space.needed > 0) line += L", " + SpaceText(space.needed, true) + L" needed";
  if (space.known) line += L", " + SpaceText(space.free, false) + L" free";
  return line + L"\n";
}
