// Reading any bytes as an undo journal: the scan either finds damage and
// believes nothing, or every record it keeps is sealed, checks out and
// names its patch as its format says (a format 4 record only once its end
// is written), and the end it read writes back to the same bytes.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "hash/little_endian.h"
#include "journal/undo_journal_scan.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fuzz::ScratchDir() / "LINKDATA.undo";
  fuzz::WriteBytes(path, data, size);
  CFile file;
  if (!file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone)) return 0;
  const JournalScan scan = ScanJournal(file, SavedBytes::kLeaveInFile);
  if (!scan.ok()) {
    FUZZ_CHECK(scan.slots.empty() && scan.records.empty() && !scan.problem.empty());
    return 0;
  }
  FUZZ_CHECK(scan.records.size() == scan.slots.size());
  for (size_t r = 0; r < scan.slots.size(); ++r) {
    const JournalSlot& slot = scan.slots[r];
    FUZZ_CHECK(slot.offset + slot.length <= size && slot.length >= undo_layout::kFixedLength);
    FUZZ_CHECK(scan.records[r].version == scan.version);
    const std::optional<JournalDigest> patch = RecordedPatchDigest(scan, r);
    if (!PatchDigestAtEnd(scan.version)) {
      FUZZ_CHECK(patch == scan.records[r].patchHash);
    } else {
      FUZZ_CHECK(patch.has_value() == slot.HasEnd());
    }
    if (!slot.HasEnd()) continue;
    // The end as read, written again, is the end on the disk, its check too.
    const JournalDigest end = EndDigests(scan.version, slot.afterHash, slot.patchDigest);
    FUZZ_CHECK(
        std::memcmp(end.data(), data + slot.offset + undo_layout::kAfterHashAt, end.size()) == 0);
    const auto check = EndCheck(slot.checksum, end);
    FUZZ_CHECK(std::memcmp(check.data(), data + slot.offset + undo_layout::kEndCheckAt,
                           check.size()) == 0);
  }
  return 0;
}
