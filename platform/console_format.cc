#include "platform/console_format.h"

#include <string>

#include "platform/console.h"
#include "platform/terminal.h"
#include "platform/text_wrap.h"

namespace {
bool g_atLineStart = true;
// What ConsoleStatus drew, and whether at the start of a line (then it is
// erased with a carriage return) or behind a line's first part (erased
// with backspaces, so that part stays).
size_t g_statusLength = 0;
bool g_statusAtLineStart = true;
// The first part of a line, held until the line ends so that each line
// goes out in one write; anything else for the console, and the end of
// the program, puts it out first.
std::wstring g_pending;

void PutPending() {
  if (g_pending.empty()) return;
  WriteConsoleText(g_pending);
  g_pending.clear();
}

struct PendingAtExit {
  ~PendingAtExit() { PutPending(); }
} g_pendingAtExit;

// After a status of 5 characters the cursor is already back at its first column, so behind a
// line's first part 5 spaces cover it and 5 backspaces return to where the next text belongs.
void EraseStatus() {
  if (g_statusLength == 0) return;
  const std::wstring blank(g_statusLength, L' ');
  const std::wstring back(g_statusLength, L'\b');
  WriteErrorText(g_statusAtLineStart ? L"\r" + blank + L"\r" : blank + back);
  g_statusLength = 0;
}
ConsoleCapture* g_capture = nullptr;
}  // namespace

ConsoleCapture::ConsoleCapture() : atLineStart_(g_atLineStart) {
  PutPending();
  g_capture = this;
  g_atLineStart = true;
}

// Only the line-start flag is given back; the line count and the last line keep what was captured.
ConsoleCapture::~ConsoleCapture() {
  g_capture = nullptr;
  g_atLineStart = atLineStart_;
}

std::wstring FormatConsoleText(const wchar_t* format, va_list args) {
  std::wstring out;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    if (*p != L'%') {
      out.push_back(*p);
      continue;
    }
    const wchar_t* spec = p + 1;
    if (*spec == L'l' && spec[1] == L's') ++spec;  // %ls reads as %s
    switch (*spec) {
      case L's': {
        const wchar_t* s = va_arg(args, const wchar_t*);
        out += s != nullptr ? s : L"(null)";
        break;
      }
      case L'd':
        out += std::to_wstring(va_arg(args, int));
        break;
      case L'u':
        out += std::to_wstring(va_arg(args, unsigned int));
        break;
      case L'%':
        out.push_back(L'%');
        break;
      // A lone % at the end is kept. Returning here matters: going on would step p past the
      // terminator.
      case L'\0':
        out.push_back(L'%');
        return out;
      default:
        // No argument is consumed here, so the next known conversion takes the first one still
        // unread.
        out.push_back(L'%');
        out.push_back(*spec);
        break;
    }
    p = spec;
  }
  return out;
}

void ConsoleStatus(const std::wstring& text) {
  if (g_capture != nullptr) return;
  static const bool terminal = StandardErrorIsTerminal();
  if (!terminal) return;
  EraseStatus();
  if (text.empty()) return;
  PutPending();
  g_statusAtLineStart = g_atLineStart;
  g_statusLength = text.size();
  const std::wstring back(text.size(), L'\b');
  WriteErrorText(g_statusAtLineStart ? text + L"\r" : text + back);
}

void ConsolePrintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatConsoleText(format, args);
  va_end(args);
  if (text.empty()) return;
  if (g_capture == nullptr) EraseStatus();
  g_atLineStart = text.back() == L'\n';
  if (g_capture != nullptr) {
    g_capture->text_ += text;
    return;
  }
  if (!g_atLineStart) {
    g_pending += text;
    return;
  }
  if (g_pending.empty()) {
    WriteConsoleText(text);
  } else {
    WriteConsoleText(g_pending + text);
    g_pending.clear();
  }
}

void ConsolePutPending() { PutPending(); }

namespace {

// A person's line on standard error: broken at words to fit a terminal.
void WriteForAPerson(const std::wstring& line) {
  static const bool terminal = StandardErrorIsTerminal();
  EraseStatus();
  PutPending();
  WriteErrorText(WrapAtWords(line, terminal ? StandardErrorColumns() : 0));
}

std::wstring WithoutEnd(const std::wstring& line) {
  return !line.empty() && line.back() == L'\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

void ConsoleExplain(const std::wstring& line) {
  if (line.empty()) return;
  if (g_capture != nullptr) {
    g_capture->explanations_ += WithoutEnd(line) + L'\n';
    return;
  }
  WriteForAPerson(WithoutEnd(line));
}

void ConsoleNote(const std::wstring& line) {
  // For the person at the console only: a program reading standard error
  // gets the reasons alone.
  static const bool terminal = StandardErrorIsTerminal();
  if (line.empty() || g_capture != nullptr || !terminal) return;
  WriteForAPerson(WithoutEnd(line));
}

bool ConsoleAtLineStart() { return g_atLineStart; }
