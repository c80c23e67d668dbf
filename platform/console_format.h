// The console's format language, shared by every platform's console.
#pragma once

#include <cstdarg>
#include <string>

// %s takes a const wchar_t*, %d an int, %u an unsigned int, %% is a percent
// sign; anything else after % is copied as it stands.
std::wstring FormatConsoleText(const wchar_t* format, va_list args);

// Puts one formatted, non-empty message on standard output at once; each
// platform's console provides it.
void WriteConsoleText(const std::wstring& text);
// The same on standard error.
void WriteErrorText(const std::wstring& text);

// Puts out the first part of a line that ConsolePrintf holds until the
// line ends: before the closing read, so that its prompt shows.
void ConsolePutPending();
