// Hashing a long run of a file piece by piece, so that it is never held whole.
#pragma once

#include <cstdint>

#include "hash/hasher.h"
#include "hash/sha256.h"
#include "platform/file.h"

// Feeds `length` bytes of `file` from `at` to `hash`; they must all be
// there (a short read raises CFileException, end of file).
void HashFileRange(Sha256& hash, CFile& file, uint64_t at, uint64_t length);
void HashFileRange(Hasher& hash, CFile& file, uint64_t at, uint64_t length);
