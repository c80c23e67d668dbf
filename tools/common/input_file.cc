/*
 * Takes the file's length once, fills a buffer of that size chunk by chunk, then probes for one
 * more byte, so that data is returned only when the file still ends where it did at the start.
 * Failures of the platform's file class leave as ToolError.
 */
#include "tools/common/input_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/file.h"
#include "platform/text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, const std::string& what) {
  CFile file;
  CFileException error;
  if (!file.Open(PathToWide(path).c_str(), CFile::modeRead | CFile::shareDenyNone, &error))
    throw ToolError("cannot open " + what + WideToUtf8(error.GetErrorMessage()));
  try {
    const uint64_t length = file.GetLength();
    if (length > SIZE_MAX)
      throw ToolError("cannot read " + what + PathToUtf8(path) + ": too large");
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (size_t done = 0; done < data.size();) {
      const auto want =
          static_cast<uint32_t>(std::min<size_t>(CFile::kIoChunk, data.size() - done));
      // A file that shrank meanwhile would give a torn copy.
      if (file.Read(data.data() + done, want) != want)
        throw ToolError("cannot read " + what + PathToUtf8(path) + ": it changed while being read");
      done += want;
    }
    // The length is not asked for again, so a file that grew meanwhile would come back cut short
    // without this probe. An empty file skips the loop and gets just this check.
    uint8_t more;
    if (file.Read(&more, 1) != 0)
      throw ToolError("cannot read " + what + PathToUtf8(path) + ": it changed while being read");
    return data;
  } catch (const CFileException& e) {
    throw ToolError("cannot read " + what + WideToUtf8(e.GetErrorMessage()));
  }
}
