// Writes a game folder whose part 1 entry 50 is one compressed entry of
// SIZE MiB (stored and decoded), and a patch executable with one data
// record of SIZE MiB for that entry: the patch run expands the entry and
// writes the record over the copy. For measuring the memory and time such
// a run takes, e.g.
//
//   large_entry_case build/patcher /tmp/large 1024
//   cd /tmp/large/game && /usr/bin/time -v ../patch </dev/null
//
// With `plain` after the size, the entry is stored uncompressed (bytes
// 0xA5, written out): the record overwrites it in place with zeros, and
// the run first saves it whole in the undo journal. With `twice`, the patch
// has two such records on the entry, one after the other (each with data
// of its own): the second writes over the first.
//
// The entry is blocks of 64 KiB: most are raw blocks of zeros, left as
// holes of a sparse part file; every 16th is a zlib stream, so that the
// run inflates too. The record's data is a hole of the patch executable.
// Every other entry of the reference layout holds 16 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/patch_format.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;

constexpr unsigned kLargePart = 1;
constexpr uint32_t kLargeEntry = 50;
constexpr uint32_t kBlockSize = 64 << 10;
constexpr uint32_t kSmallEntry = 16;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

class Output {
 public:
  explicit Output(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    Check(fd_ >= 0, "cannot create " + path.string());
  }
  ~Output() { ::close(fd_); }
  void WriteAt(uint64_t at, const uint8_t* data, size_t length) {
    Check(::pwrite(fd_, data, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length),
          "cannot write " + path_.string());
  }
  void WriteAt(uint64_t at, const Bytes& data) { WriteAt(at, data.data(), data.size()); }
  // Ends the file at `length`; what was never written reads as zeros.
  void SetLength(uint64_t length) {
    Check(::ftruncate(fd_, static_cast<off_t>(length)) == 0, "cannot size " + path_.string());
  }

 private:
  fs::path path_;
  int fd_;
};

// The compressed entry, written at `at`; returns its stored size.
uint64_t WriteLargeEntry(Output& part, uint64_t at, uint32_t decodedSize) {
  const uint32_t blocks = (decodedSize + kBlockSize - 1) / kBlockSize;
  Bytes zlibBlock(kBlockSize);
  for (uint32_t i = 0; i < kBlockSize; ++i)
    zlibBlock[i] = static_cast<uint8_t>("frame 0.125 "[i % 12]);
  uLongf zlibLength = compressBound(kBlockSize);
  Bytes stream(4 + zlibLength);  // a skipped word, then the stream
  Check(compress2(stream.data() + 4, &zlibLength, zlibBlock.data(), kBlockSize, 6) == Z_OK, "zlib");
  stream.resize(4 + zlibLength);

  Bytes header;
  authoring::PutLe32(header, kBlockSize);
  authoring::PutLe32(header, blocks);
  authoring::PutLe32(header, 0);
  uint64_t pos = (12 + 4 * uint64_t{blocks} + 127) / 128 * 128;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint32_t decoded = k + 1 < blocks ? kBlockSize : decodedSize - (blocks - 1) * kBlockSize;
    const bool inflated = k % 16 == 15 && decoded == kBlockSize;
    const uint32_t stored = inflated ? static_cast<uint32_t>(stream.size()) : decoded;
    authoring::PutLe32(header, stored);
    if (inflated) part.WriteAt(at + pos, stream);
    pos = (pos + stored + 127) / 128 * 128;
  }
  part.WriteAt(at, header);
  return pos;
}

void WriteGame(const fs::path& dir, uint32_t decodedSize, bool plain) {
  fs::create_directories(dir);
  const Bytes small = authoring::PatternBytes(kSmallEntry, 3);
  Bytes index;
  for (unsigned p = 0; p < 4; ++p) {
    Output part(authoring::PartPath(dir, p));
    uint64_t at = 0;
    for (uint32_t i = 0; i < authoring::kReferenceCounts[p]; ++i) {
      uint64_t size = kSmallEntry, stored = kSmallEntry, compression = 0;
      if (p == kLargePart && i == kLargeEntry && plain) {
        size = stored = decodedSize;
        const Bytes chunk(std::min<uint32_t>(decodedSize, 1 << 20), 0xA5);
        for (uint64_t done = 0; done < decodedSize; done += chunk.size())
          part.WriteAt(at + done, chunk.data(),
                       std::min<uint64_t>(chunk.size(), decodedSize - done));
      } else if (p == kLargePart && i == kLargeEntry) {
        size = decodedSize;
        stored = WriteLargeEntry(part, at, decodedSize);
        compression = 1;
      } else {
        part.WriteAt(at, small);
      }
      authoring::PutLe64(index, at);
      authoring::PutLe64(index, size);
      authoring::PutLe64(index, stored);
      authoring::PutLe64(index, compression);
      at = (at + stored + 15) / 16 * 16;
    }
    part.SetLength(at);
  }
  authoring::WriteFile(authoring::IndexPath(dir), index);
}

void WritePatch(const fs::path& patcher, const fs::path& output, uint32_t dataLength,
                uint32_t records) {
  const Bytes image = authoring::ReadFile(patcher);
  Output out(output);
  out.WriteAt(0, image);
  const uint64_t dataOffset = image.size();
  const uint64_t tableOffset = dataOffset + uint64_t{dataLength} * records;
  Check(tableOffset + records * sizeof(PatchRecord) + kPayloadTrailerLength <= 0xFFFFFFFFull,
        "the patch would reach 4 GiB");
  Bytes tail;
  for (uint32_t k = 0; k < records; ++k) {
    PatchRecord record{};
    record.partNumber = kLargePart;
    record.entryIndex = kLargeEntry;
    record.type = PATCH_TYPE_DATA;
    record.dataOffset = static_cast<uint32_t>(dataOffset + uint64_t{dataLength} * k);
    record.dataLength = dataLength;
    const Bytes encoded = authoring::EncodeRecord(record);
    tail.insert(tail.end(), encoded.begin(), encoded.end());
  }
  const Bytes header = authoring::EncodeHeader(
      PatchHeader{PATCH_VERSION, 1, static_cast<uint32_t>(tableOffset), records});
  tail.insert(tail.end(), header.begin(), header.end());
  tail.insert(tail.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
  out.WriteAt(tableOffset, tail);
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false, twice = false, known = argc >= 4;
  for (int i = 4; i < argc; ++i) {
    plain = plain || std::strcmp(argv[i], "plain") == 0;
    twice = twice || std::strcmp(argv[i], "twice") == 0;
    known = known && (std::strcmp(argv[i], "plain") == 0 || std::strcmp(argv[i], "twice") == 0);
  }
  if (!known) {
    std::fprintf(stderr,
                 "Usage: large_entry_case PATCHER DIR SIZE_MIB [plain] [twice]\n"
                 "Writes DIR/game and DIR/patch; run the patch in DIR/game.\n");
    return 2;
  }
  const unsigned long mib = std::strtoul(argv[3], nullptr, 10);
  if (mib == 0 || mib > 4000) {
    std::fprintf(stderr, "large_entry_case: SIZE_MIB must be 1 to 4000\n");
    return 2;
  }
  try {
    const uint32_t size = static_cast<uint32_t>(mib << 20);
    const fs::path dir = argv[2];
    fs::remove_all(dir / "game");
    WriteGame(dir / "game", size, plain);
    WritePatch(argv[1], dir / "patch", size, twice ? 2 : 1);
    std::printf("%s: part %u entry %u, %u bytes %s; %s: %s of %u bytes\n", (dir / "game").c_str(),
                kLargePart, kLargeEntry, size,
                plain ? "stored uncompressed" : "compressed in 64 KiB blocks",
                (dir / "patch").c_str(), twice ? "two records" : "one record", size);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "large_entry_case: %s\n", e.what());
    return 1;
  }
}
