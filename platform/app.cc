/*
 * Keeps a pointer to the application object constructed last.
 */
#include "platform/app.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
  // An object that a later one has replaced leaves the pointer alone.
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }
