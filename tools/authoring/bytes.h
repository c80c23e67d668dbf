// Byte strings and little-endian helpers for writing archive and payload files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace authoring {

using Bytes = std::vector<uint8_t>;

void PutLe32(Bytes& out, uint32_t v);
void PutLe64(Bytes& out, uint64_t v);

// Whole-file helpers; they raise std::runtime_error naming the file.
Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& data);
void AppendToFile(const std::filesystem::path& path, const Bytes& data);

// Deterministic filler bytes, different for each seed.
Bytes PatternBytes(size_t length, uint32_t seed);
// Text-like bytes (words, with one byte in `noiseEvery` or so left as
// filler): they compress well, and a few changes in them make a small delta.
Bytes TextLikeBytes(size_t length, uint32_t seed, unsigned noiseEvery);

}  // namespace authoring
