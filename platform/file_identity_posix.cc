/*
 * Asks stat or lstat for a name's device and inode and compares that text with the identity an
 * open CFile gives.
 */
#include <sys/stat.h>

#include "platform/file_identity.h"
#include "platform/text.h"

namespace platform {

std::string IdentityAtPath(const std::wstring& path, LinkAtName link) {
  const std::string name = WideToUtf8(path);
  struct stat st {};
  const int asked =
      link == LinkAtName::kFollow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
  if (asked != 0) return {};
  // As SystemFile::Identity gives it for the open file.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool NameRefersTo(const std::wstring& path, const CFile& file, LinkAtName link) {
  const std::string named = IdentityAtPath(path, link);
  // When nothing is found at the name, the open file is not asked, so Identity cannot raise.
  return !named.empty() && named == file.Identity();
}

}  // namespace platform
