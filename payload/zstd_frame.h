// The header of a zstd frame in a payload, read for the checks made before
// anything of the frame is decoded.
#pragma once

#include <cstdint>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "platform/file.h"

// Whether the bytes of `payload` from `at` (up to `end`) begin a plain zstd
// frame that names no dictionary; its header into `header`. Raises
// CFileException when the payload reads short.
bool ReadPlainFrameHeader(CFile& payload, uint64_t at, uint64_t end, ZSTD_frameHeader& header);
