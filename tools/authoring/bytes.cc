/*
 * Gives the authoring code its byte-buffer basics: little-endian appends, whole-file reads and
 * writes, and repeatable filler data. Both writers go through Put and differ only in the open
 * mode. Failures to open, read or write a file become exceptions. TextLikeBytes draws its noise
 * from PatternBytes, so equal arguments give equal bytes.
 */
#include "tools/authoring/bytes.h"

#include <fstream>
#include <stdexcept>

#include "hash/little_endian.h"

namespace authoring {

void PutLe32(Bytes& out, uint32_t v) {
  // Lowest byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLe64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  const std::streamoff length = in.tellg();
  if (length < 0) throw std::runtime_error("cannot read " + path.string());
  // A 32-bit size_t would wrap a file of 4 GiB or more to a small buffer.
  Bytes data;
  if (static_cast<uint64_t>(length) > data.max_size())
    throw std::runtime_error(path.string() + " is too large to load");
  data.resize(static_cast<size_t>(length));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), length);
  // A file that changed length meanwhile would give a torn copy.
  if (!in || in.gcount() != length || in.peek() != std::char_traits<char>::eof())
    throw std::runtime_error("cannot read " + path.string());
  return data;
}

namespace {
void Put(const std::filesystem::path& path, const Bytes& data, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  if (!out) throw std::runtime_error("cannot open " + path.string() + " for writing");
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes what is still buffered. A failure there, such as a full disk, shows up in the
  // check below; the destructor would swallow it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

void WriteFile(const std::filesystem::path& path, const Bytes& data) {
  Put(path, data, std::ios::trunc);
}

void AppendToFile(const std::filesystem::path& path, const Bytes& data) {
  Put(path, data, std::ios::app);
}

Bytes PatternBytes(size_t length, uint32_t seed) {
  Bytes out(length);
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
  }
  return out;
}

Bytes TextLikeBytes(size_t length, uint32_t seed, unsigned noiseEvery) {
  static const char kWords[] = "vertex 0.125 bone frame texture -3.5 weight\n";
  const Bytes noise = PatternBytes(length, seed);
  Bytes out(length);
  // `noiseEvery` must not be 0. With 16, the noise bytes 0, 16, 32 and so on up to 240 stay, 16 of
  // 256 values; the rest become text. The - 1 leaves out the string's closing NUL.
  for (size_t i = 0; i < length; ++i)
    out[i] = noise[i] % noiseEvery == 0 ? noise[i]
                                        : static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
  return out;
}

}  // namespace authoring
