/*
 * Recognizes a patch file by its name or, failing that, by its last bytes. The name is tried
 * first, so a file with the extension is accepted without being opened.
 */
#include "app/patch_file_argument.h"

#include <cstring>
#include <exception>

#include "payload/patch_format.h"
#include "platform/file.h"

namespace {

bool EndsInMagic(const std::wstring& path) {
  CFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) return false;
  try {
    if (file.GetLength() < PATCH_MAGIC_LENGTH) return false;
    char magic[PATCH_MAGIC_LENGTH] = {};
    // The length check above keeps this seek from landing before the start of the file.
    file.Seek(-static_cast<int64_t>(PATCH_MAGIC_LENGTH), CFile::end);
    file.ReadExactly(magic, PATCH_MAGIC_LENGTH);
    return std::memcmp(magic, PATCH_MAGIC, PATCH_MAGIC_LENGTH) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool NamedAsPatch(const std::wstring& path) {
  static constexpr wchar_t kExtension[] = L".patch";
  const size_t length = sizeof kExtension / sizeof kExtension[0] - 1;
  // A path of just ".patch" (6 characters) is refused; "a.patch" goes on to the comparison.
  if (path.size() <= length) return false;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = path[path.size() - length + i];
    // Folds ASCII letters only, so ".PATCH" matches.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

}  // namespace

bool IsPatchFileArgument(const std::wstring& path) {
  return NamedAsPatch(path) || EndsInMagic(path);
}
