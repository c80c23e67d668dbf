/*
 * Runs a patch through the same RunPatch as a real run, but with a DryRun in its settings and the
 * console captured, then explains the outcome in words. DryRunPatch does the work and fills a
 * DryRunResult with the record traces, the captured text, the space forecast and the patch's
 * metadata. The report functions only read that result, so they can be called afterwards in
 * whatever order suits the caller. DryRunReport puts the pieces together: the verdict, the lines
 * the patcher would print, then what they mean record by record.
 */
#include "app/dry_run.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/base_check.h"
#include "app/check_verdict.h"
#include "app/payload_opening.h"
#include "archive/editions.h"
#include "archive/motion_locator.h"
#include "platform/console.h"
#include "platform/file_overlay.h"
#include "platform/safe_text.h"
#include "platform/text.h"

namespace {

std::wstring Bytes(uint64_t n) { return std::to_wstring(n) + L" bytes"; }
std::wstring At(uint64_t offset) { return L" at offset " + std::to_wstring(offset); }

// Splits at line ends without keeping them. A final line end adds no empty line, while an empty
// line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Callers rely on this when they
// take the last element as the run's last line.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(L'\n', from);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::wstring TypeName(uint32_t type) {
  if (type == PATCH_TYPE_DATA) return L"data";
  if (type == PATCH_TYPE_MOTION) return L"motion";
  return L"type " + std::to_wstring(type);
}

// Describes one record from its trace, without reading the archive. A case that returns has said
// all there is to say; one that breaks goes on to the motion and size lines, which test for
// themselves whether the trace holds what they print.
void Explain(const RecordTrace& t, EntryState state, std::wstring& out) {
  const PatchRecord& r = t.record;
  const std::wstring part = std::wstring(kPartNames[r.partNumber]) + kPartFileExtension;
  const bool motion = r.type == PATCH_TYPE_MOTION;
  switch (state) {
    case EntryState::kBadType:
      out += L"  type: neither data (0) nor motion (1)\n";
      return;
    case EntryState::kOutOfRange:
      // The index is printed as signed, so 4294967295 shows as -1.
      out += L"  entry: index " + std::to_wstring(static_cast<int32_t>(t.index)) + L" is beyond " +
             part + L", which has " + std::to_wstring(t.entryCount) + L" entries\n";
      break;
    case EntryState::kExpanded:
      out += L"  entry: compressed, " + Bytes(t.storedSize) + L" stored" + At(t.storedOffset) +
             L"; expanded to " + Bytes(t.entrySize) + At(t.entryOffset) + L"\n";
      break;
    case EntryState::kNotExpanded:
      // A stored offset of 0 marks the first entry of a part, which is the reason given for it; at
      // other offsets the text can only name the possible causes. The cases for entries not
      // resized and not moved choose their words in the same way.
      out += L"  entry: compressed, " + Bytes(t.storedSize) + L" stored" + At(t.storedOffset) +
             (t.storedOffset == 0 ? std::wstring(L"; the first entry of a part is never expanded")
                                  : L"; not expanded: the index cannot be opened for writing "
                                    L"(read-only, or held by another program), or the entry "
                                    L"does not decode") +
             L"\n";
      return;
    case EntryState::kExpandedEarlier:
      out += L"  entry: expanded by an earlier record, " + Bytes(t.entrySize) + At(t.entryOffset) +
             L"\n";
      break;
    case EntryState::kUncompressed:
      out += L"  entry: uncompressed, " + Bytes(t.entrySize) + At(t.entryOffset) + L"\n";
      break;
    case EntryState::kMoved:
      out += L"  entry: uncompressed, " + Bytes(t.storedSize) + At(t.storedOffset) +
             L", on stored bytes another entry shares; moved to a copy of its own" +
             At(t.entryOffset) + L"\n";
      break;
    case EntryState::kMovedEarlier:
      out +=
          L"  entry: moved by an earlier record, " + Bytes(t.entrySize) + At(t.entryOffset) + L"\n";
      break;
    // The entry may have had another length than the record, so this case writes its own size line
    // and returns; the common one below would say "they differ" about a record that is free to
    // differ. Equal offsets before and after mean the entry stayed where it was.
    case EntryState::kResized:
      out += L"  entry: " + std::wstring(t.compressed ? L"compressed, " : L"uncompressed, ") +
             Bytes(t.targetSize) + (t.compressed ? L" decoded, " : L", ") + Bytes(t.storedSize) +
             L" stored" + At(t.storedOffset) +
             (t.entryOffset == t.storedOffset
                  ? std::wstring(L"; it has the record's length, so it is written in place")
                  : L"; replaced by a copy of the record's " + Bytes(t.entrySize) +
                        At(t.entryOffset)) +
             L"\n";
      out += L"  size: entry " + Bytes(t.targetSize) + L", record " + Bytes(r.dataLength) +
             L": a resize record, so any length\n";
      return;
    case EntryState::kNotResized:
      out += L"  entry: " + Bytes(t.storedSize) + L" stored" + At(t.storedOffset) +
             L"; not resized: " +
             (t.storedOffset == 0 ? std::wstring(L"the first entry of a part is never moved")
                                  : L"the index cannot be opened for writing (read-only, or "
                                    L"held by another program)") +
             L"\n";
      return;
    case EntryState::kNotMoved:
      out += L"  entry: uncompressed, " + Bytes(t.storedSize) + At(t.storedOffset) +
             L", on stored bytes another entry shares; not moved: " +
             (t.storedOffset == 0 ? std::wstring(L"the first entry of a part is never moved")
                                  : L"the index cannot be opened for writing (read-only, or "
                                    L"held by another program)") +
             L"\n";
      return;
  }
  // The index test keeps an out-of-range record, which also gets this far, from being told that
  // its entry lacks a motion header.
  if (motion && t.index < t.entryCount) {
    // The header's length is the distance from the entry to its region: an entry at 4096 with its
    // region at 4352 has 256 bytes of header.
    if (t.targetFound) {
      out += L"  motion header: " + Bytes(t.targetOffset - t.entryOffset) + L"; region of " +
             Bytes(kMotionRegionSize) + At(t.targetOffset) + L"\n";
    } else {
      out +=
          L"  motion header: none at the start of the entry, or the region does not fit in "
          L"the entry or in the part\n";
    }
  }
  if (!t.sizeChecked) return;
  const std::wstring what = motion ? L"region " : L"entry ";
  const bool equal = t.targetSize == r.dataLength;
  out += L"  size: " + what + Bytes(t.targetSize) + L", record " + Bytes(r.dataLength) +
         (equal ? L": equal\n" : L": they differ\n");
  // With equal sizes, a record that was still not applied is put down to its place: the target
  // would run past the end of the part.
  if (equal && !t.applied) {
    out += L"  place: the " + what + L"runs past the end of the part (" + part + L" has " +
           Bytes(t.partLength) + L" by then), so nothing is written\n";
  }
}

void ExplainBase(BaseState state, std::wstring& out) {
  switch (state) {
    case BaseState::kUnchecked:
      return;
    case BaseState::kBase:
      out += L"  base: the target holds the data this patch was made for\n";
      return;
    case BaseState::kInPlace:
      out += L"  base: the target already holds this record's data: nothing is written\n";
      return;
    case BaseState::kOther:
      out += L"  base: the target holds neither the data this patch was made for nor its own\n";
      return;
    case BaseState::kDamaged:
      out +=
          L"  base: the target is stored compressed and does not decode: its data is "
          L"damaged, and no record can be applied there\n";
      return;
  }
}

}  // namespace

std::vector<std::wstring> DryRunLines(const DryRunResult& result) { return Lines(result.lines); }

// The patcher's texts may begin with a tab that sets them off in its own output; one is dropped
// here, because the report adds its own label in front.
std::wstring DryRunOutcomeText(const RecordTrace& trace) {
  std::wstring text = RecordOutcomeText(trace.outcome);
  if (!text.empty() && text[0] == L'\t') text.erase(0, 1);
  return text;
}

// Failure is not reported: a payload that does not open or is not valid, or a std::exception on
// the way, gives empty metadata. The verdict then says "This patch" and the report leaves out its
// "Patch:" line.
PatchMetadata ReadPatchMetadata(const std::wstring& payloadPath) {
  CFile file;
  LoadedPayload loaded;
  try {
    if (OpenPayloadFile(file, payloadPath) && ReadPayload(file, loaded) == PayloadStatus::kValid)
      return CheckPayload(file, loaded.header, loaded.records.get(), std::nullopt, true).metadata;
  } catch (const std::exception&) {
  }
  return {};
}

DryRunResult DryRunPatch(const std::wstring& payloadPath, bool force, platform::DryRun* within) {
  DryRunResult result;
  // Inside a dry run already (patches checked in turn), that one.
  std::optional<platform::DryRun> own;
  // Held in an optional that lives until the function returns, so the reference below stays good
  // and the byte counts and the forecast can still be read after the run.
  if (within == nullptr) own.emplace();
  platform::DryRun& dryRun = within != nullptr ? *within : *own;
  // Alone, the run's writes that nothing reads again need not stay in memory.
  if (own) dryRun.AllowForgetting(true);
  // The forecast the run made before its first write; without one (the
  // run stopped sooner) what the files went to.
  std::optional<SpaceForecast> asked;
  {
    // The capture lasts for this block only, so its text and explanations have to be copied into
    // the result before the block ends.
    ConsoleCapture capture;
    RunSettings settings;
    settings.payloadPath = payloadPath;
    // The settings hold pointers into `result` and to locals of this function; RunPatch fills them
    // in while it runs.
    settings.trace = &result.records;
    settings.force = force;
    settings.space = &asked;
    settings.dryRun = &dryRun;
    settings.stop = &result.stop;
    result.outcome = RunPatch(settings);
    result.lines = capture.text();
    result.explanations = capture.explanations();
  }
  result.peakOverlayBytes = dryRun.PeakBytesHeld();
  result.spilledBytes = dryRun.BytesSpilled();
  result.space = asked ? *asked : ForecastSpace(dryRun);
  result.metadata = ReadPatchMetadata(payloadPath);
  return result;
}

std::wstring ExplainDryRun(const DryRunResult& result) {
  std::wstring out;
  uint32_t applied = 0;
  // The base checks refused the run: their reasons are the only lines.
  bool refused = false;
  // A pass of its own, because one refused record changes how the others are explained, including
  // those listed before it.
  for (const RecordTrace& t : result.records)
    refused = refused || t.outcome == RecordOutcome::kNotTheBase;
  for (const RecordTrace& t : result.records) {
    const PatchRecord& r = t.record;
    out += L"Record " + std::to_wstring(t.number) + L": part " + std::to_wstring(r.partNumber) +
           L" entry " + std::to_wstring(r.entryIndex) + L", " + TypeName(r.type) + L", " +
           Bytes(r.dataLength) + L" -> " + kPartNames[r.partNumber] + L"-" +
           std::to_wstring(static_cast<int32_t>(t.index)) + L"\n";
    ExplainBase(t.base, out);
    // A record already in place, or one of a refused run, is not looked at further.
    if (t.base != BaseState::kInPlace && !refused) Explain(t, t.entry, out);
    const std::wstring outcome = t.outcome == RecordOutcome::kNoLine
                                     ? L"(no line: the run is refused)"
                                     : DryRunOutcomeText(t);
    out += L"  patcher: " + outcome + L"\n";
    if (t.applied) ++applied;
  }
  if (result.records.empty()) {
    out += L"No record would be applied.\n";
  } else {
    out += std::to_wstring(applied) + L" of " + std::to_wstring(result.records.size()) +
           L" records with data would be applied.\n";
  }
  // The last captured line stands for how the run ended; if nothing was printed, the quotes are
  // left empty.
  const std::vector<std::wstring> lines = Lines(result.lines);
  const std::wstring last = lines.empty() ? std::wstring() : lines.back();
  out += L"The patcher would end with \"" + last + L"\" and exit status " +
         std::to_wstring(ExitStatusOf(result.outcome)) + L".\n";
  // Whenever the run writes: the space it takes, which a full disk lacks.
  const SpaceForecast& space = result.space;
  if (space.known && space.needed > 0) {
    const std::wstring figures = L"the run needs " + SpaceText(space.needed, true) + L" (" +
                                 Bytes(space.needed) + L") and the disk has " +
                                 SpaceText(space.free, false) + L" (" + Bytes(space.free) +
                                 L") free";
    out += space.Fits() ? L"Free space: " + figures + L".\n"
                        : L"Not enough free space: " + figures +
                              L", so it refuses before it writes anything.\n";
  }
  if (refused) {
    bool onOtherData = false;
    // --force is offered only when some target holds other data. If damaged targets alone caused
    // the refusal, it would not help, as no record can be applied to them.
    for (const RecordTrace& t : result.records)
      onOtherData = onOtherData || t.base == BaseState::kOther;
    out += onOtherData ? L"The base checks refuse the run: nothing would be written. With --force "
                         L"the records on other data would be applied anyway.\n"
                       : L"The base checks refuse the run: nothing would be written.\n";
  }
  out += StopDryRunWords(result.stop.kind);
  // The reasons the run would give on standard error, in its own words.
  for (const std::wstring& line : Lines(result.explanations)) out += L"Why: " + line + L"\n";
  return out;
}

// Too little space counts as a refusal whatever the outcome says, in line with the verdict, which
// also looks at space first.
int DryRunExitStatus(const DryRunResult& result) {
  return result.space.Fits() ? ExitStatusOf(result.outcome) : ExitStatusOf(RunOutcome::kRefused);
}

std::wstring DryRunReport(const DryRunResult& result) {
  std::wstring out = DryRunVerdict(result);
  if (!result.metadata.empty())
    out += L"Patch: " + SafeText(Utf8ToWide(DescribeMetadata(result.metadata))) + L"\n";
  out += L"The patcher would print, writing nothing:\n" + result.lines;
  // Captured text that stops in the middle of a line gets its line end here, so the next heading
  // starts on a line of its own; empty text gets none.
  if (!result.lines.empty() && result.lines.back() != L'\n') out += L'\n';
  out += L"What that means:\n" + ExplainDryRun(result) + L"The dry run held at most " +
         Bytes(result.peakOverlayBytes) + L" of writes in memory";
  // What it could not hold there went to a temporary file, gone with it.
  if (result.spilledBytes > 0)
    out += L" and put " + Bytes(result.spilledBytes) + L" in a temporary file";
  return out + L".\n";
}
