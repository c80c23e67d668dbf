// The console's format language, shared by every platform's console.
#pragma once

#include <cstdarg>
#include <string>

// %s takes a const wchar_t*, %d an int, %u an unsigned int, %% is a percent
// sign; anything else after % is copied as it stands.
std::wstring FormatConsoleText(const wchar_t* format, va_list args);

// Formats one console message and notes whether it ends a line, which
// ConsoleAtLineStart() then reports.
std::wstring FormatConsoleMessage(const wchar_t* format, va_list args);
