// The sample installation: every entry of the reference layout, most of
// them small and uncompressed, some block-compressed with real zlib
// streams, some motion entries, stored plain or compressed.
#pragma once

#include <cstdint>

#include "tools/authoring/installation.h"

enum class SampleKind { kPlain, kCompressed, kMotion, kCompressedMotion };

// Which kind entry `index` of `part` is in the sample.
SampleKind SampleKindOf(unsigned part, uint32_t index);

// Decoded size of every compressed (non-motion) sample entry.
inline constexpr uint32_t kSampleCompressedSize = 24 * 1024;

authoring::Installation MakeSampleInstallation();
