// Reading, writing and hashing long runs of a file in pieces, so that no
// run is ever held whole.
#pragma once

#include <cstdint>

#include "archive/sha256.h"
#include "platform/file.h"

// The piece size of every chunked loop over a file range.
inline constexpr uint32_t kRangeChunk = 1 << 20;

// Reads exactly `length` bytes at `at`; a short read raises CFileException
// (end of file).
void ReadExactly(CFile& file, uint64_t at, uint8_t* buffer, uint64_t length);

// Writes `length` bytes at `at` (positioned writes, one per piece).
void WriteExactly(CFile& file, uint64_t at, const uint8_t* data, uint64_t length);

// Feeds `length` bytes of `file` from `at` to `hash`; they must all be there.
void HashFileRange(Sha256& hash, CFile& file, uint64_t at, uint64_t length);
