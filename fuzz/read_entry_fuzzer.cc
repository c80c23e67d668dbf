// ReadEntryData on any part file bytes with any index values for the entry.
#include <cstring>

#include "archive/extent.h"
#include "archive/part_view.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IndexEntry entry = fuzz::Take<IndexEntry>(data, size);
  // Sizes are kept to a few MiB: larger ones only cost memory.
  entry.size &= 0x3FFFFF;
  entry.storedSize &= 0x3FFFFF;
  const auto path = fuzz::ScratchDir() / "LINKDATA1.BIN";
  fuzz::WriteBytes(path, data, size);

  ArchiveIndex index;
  CMIROFile_BIN_ZD3 view;
  fuzz::OpenSingleEntryView(view, index, path, entry);
  try {
    const EntryData read = view.ReadEntryData(0);
    if (read) {
      // The count is the one the index gives for the entry's form.
      const bool compressed = view.IsEntryCompressed(0);
      FUZZ_CHECK(read.size == (compressed ? view.GetEntrySize(0) : view.GetEntryStoredSize(0)));
    }
    if (read && !view.IsEntryCompressed(0)) {
      // Uncompressed: exactly the stored bytes of the file.
      const uint32_t n = read.size;
      FUZZ_CHECK(n == 0 || LiesWithin(entry.offset, n, size));
      FUZZ_CHECK(n == 0 || std::memcmp(read.bytes.get(), data + entry.offset, n) == 0);
    }
  } catch (const CException&) {
    // Positions the system cannot seek to raise, as any I/O failure.
  }
  return 0;
}
