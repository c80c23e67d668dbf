// A digest as the files we write store it: 32 bytes. A 128-bit digest
// fills the first 16 and leaves the rest zero.
#pragma once

#include <array>
#include <cstdint>

using Digest32 = std::array<uint8_t, 32>;

// The algorithms a Hasher runs, named by what they compute; which file
// format uses which is for that format's code to say.
enum class HashAlgorithm : uint8_t {
  kSha256,
  kXxh3_128,  // about ten times as fast as SHA-256
};
