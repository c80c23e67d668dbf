// The system's error codes as the causes of CFileException: one table per
// platform (os_error_posix.cc, os_error_win.cc) for files and folders alike.
#pragma once

#include <cstdint>

#include "platform/exceptions.h"

// `osError` is errno on POSIX, GetLastError() on Windows.
CFileException::Cause CauseOfOsError(int64_t osError);
