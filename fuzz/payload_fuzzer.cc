// The payload reader's checks on any file: whatever passes them must only
// lead to reads inside the file.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "payload/patch_format.h"
#include "payload/payload_loader.h"
#include "payload/record_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < PATCH_MAGIC_LENGTH ||
      std::memcmp(data + size - PATCH_MAGIC_LENGTH, PATCH_MAGIC, PATCH_MAGIC_LENGTH) != 0 ||
      size < kPayloadTrailerLength)
    return 0;
  PatchHeader header;
  std::memcpy(&header, data + size - kPayloadTrailerLength, sizeof header);
  if (header.version != PATCH_VERSION || !TableIsValid(header, size)) return 0;

  const uint64_t tableBytes = uint64_t{header.recordCount} * sizeof(PatchRecord);
  FUZZ_CHECK(header.recordCount < kMaxRecordCount);
  FUZZ_CHECK(header.recordCount == 0 ||
             header.tableOffset + tableBytes <= size - kPayloadTrailerLength);
  std::vector<PatchRecord> records(header.recordCount);
  if (tableBytes > 0) std::memcpy(records.data(), data + header.tableOffset, tableBytes);
  if (!RecordsAreValid(records.data(), header.recordCount, size)) return 0;

  for (const PatchRecord& r : records) {
    if (r.dataLength == 0) continue;
    FUZZ_CHECK(r.partNumber < 4);
    const uint32_t stored = StoredDataLength(r);
    FUZZ_CHECK(uint64_t{r.dataOffset} + stored <= size);
    if (stored == 0) continue;
    // Touch the run, so that ASan sees any read past the input.
    volatile uint8_t last = data[uint64_t{r.dataOffset} + stored - 1];
    (void)last;
  }
  return 0;
}
