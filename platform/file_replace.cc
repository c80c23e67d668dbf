// The streamed replacement's steps, on every platform: each goes to the
// temporary file that the file system in use made.
#include "platform/file_replace.h"

#include "platform/file_system.h"

namespace platform {

namespace {

std::error_code NotOpen() { return std::make_error_code(std::errc::bad_file_descriptor); }

}  // namespace

StreamedReplacement::StreamedReplacement() = default;

// An unfinished file goes with its ReplacementFile.
StreamedReplacement::~StreamedReplacement() = default;

ReplaceResult StreamedReplacement::Create(const std::filesystem::path& temp, bool executable) {
  std::error_code error;
  file_ = CurrentFileSystem().CreateReplacement(temp, executable, &error);
  if (file_ == nullptr) return {ReplaceStep::kCreate, error};
  return {};
}

ReplaceResult StreamedReplacement::Write(const void* data, size_t size) {
  if (file_ == nullptr) return {ReplaceStep::kWrite, NotOpen()};
  if (const std::error_code error = file_->Write(data, size)) {
    file_.reset();
    return {ReplaceStep::kWrite, error};
  }
  return {};
}

bool StreamedReplacement::ReadBack(uint64_t offset, void* buffer, size_t size) {
  return file_ != nullptr && file_->ReadBack(offset, buffer, size);
}

ReplaceResult StreamedReplacement::Commit(const std::filesystem::path& target) {
  if (file_ == nullptr) return {ReplaceStep::kWrite, NotOpen()};
  // Until the rename, dropping the file removes it.
  const auto stop = [&](ReplaceStep step, std::error_code error) {
    file_.reset();
    return ReplaceResult{step, error};
  };
  if (const std::error_code error = file_->Flush()) return stop(ReplaceStep::kWrite, error);
  if (const std::error_code error = file_->Close()) return stop(ReplaceStep::kWrite, error);
  if (const std::error_code error = file_->Rename(target))
    return stop(ReplaceStep::kReplace, error);
  if (const std::error_code error = file_->FlushFolder(target))
    return stop(ReplaceStep::kFlushFolder, error);
  file_->SweepStale(target);
  file_.reset();
  return {};
}

}  // namespace platform
