// Loading any index file into a part view, for any part number: the view
// holds exactly the part's run as the plain scan finds it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/index_slice.h"
#include "archive/part_view.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned part = fuzz::Take<uint8_t>(data, size) % 4;
  const auto& dir = fuzz::ScratchDir();
  const auto partPath = dir / ("LINKDATA" + std::to_string(part) + ".BIN");
  fuzz::WriteBytes(dir / "LINKDATA.idx", data, size);
  if (!std::filesystem::exists(partPath)) fuzz::WriteBytes(partPath, data, 0);

  // The reference: the scan over the same records.
  const uint32_t count = static_cast<uint32_t>(size / sizeof(IndexEntry));
  std::vector<IndexEntry> records(count);
  if (count > 0) std::memcpy(records.data(), data, count * sizeof(IndexEntry));
  const auto slice = ScanIndexForPart(records.data(), count, part);
  if (slice) {
    FUZZ_CHECK(slice->first < count && slice->count >= 1);
    FUZZ_CHECK(uint64_t{slice->first} + slice->count <= count);
    FUZZ_CHECK(records[slice->first].offset == 0);
    for (uint32_t i = 1; i < slice->count; ++i) FUZZ_CHECK(records[slice->first + i].offset != 0);
    uint32_t startsBefore = 0;
    for (uint32_t i = 0; i < slice->first; ++i) startsBefore += records[i].offset == 0;
    FUZZ_CHECK(startsBefore == part);
  }

  CMIROFile_BIN_ZD3 view;
  const std::wstring name = Utf8ToWide(partPath.string());
  CFileException failure;
  const bool opened = view.Open(name.c_str(), CFile::modeRead | CFile::shareExclusive, &failure);
  // A system error opening the files (a machine out of descriptors, say)
  // tells nothing of the index's bytes: said, and the input passed over.
  if (!opened && failure.m_cause != CFileException::none) {
    std::fprintf(stderr,
                 "index_fuzzer: the files could not be opened (cause %d, system error %lld)\n",
                 static_cast<int>(failure.m_cause), static_cast<long long>(failure.m_lOsError));
    return 0;
  }
  FUZZ_CHECK(opened == slice.has_value());
  if (!opened) {
    FUZZ_CHECK(!view.IsOpen());
    return 0;
  }
  FUZZ_CHECK(view.GetEntryCount() == slice->count && view.GetFirstEntry() == slice->first);
  for (uint32_t i = 0; i < slice->count; ++i)
    FUZZ_CHECK(std::memcmp(&view.index().Record(slice->first + i), &records[slice->first + i],
                           sizeof(IndexEntry)) == 0);
  FUZZ_CHECK(view.GetEntryOffset(0) == 0);
  for (uint32_t i = 0; i < view.GetEntryCount(); ++i) {
    const uint32_t stored = view.GetEntryStoredSize(i);
    if (view.IsEntryCompressed(i) && view.GetEntrySize(i) == 0) FUZZ_CHECK(stored == 0);
  }
  return 0;
}
