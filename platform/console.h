// Console output and the closing one-character read.
#pragma once

// One formatted message to standard output, flushed at once. The format
// knows %s (a wide string), %d, %u and %%; texts are plain ASCII.
void ConsolePrintf(const wchar_t* format, ...);

// True when nothing has been printed yet or the last message ended a line.
bool ConsoleAtLineStart();

// Reads one character from standard input and discards it; returns at
// once at the end of input.
void ConsoleReadChar();
