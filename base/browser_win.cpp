#include "base/browser.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/text.h"

namespace brenvik {

void open_in_default_browser(const std::string& address) {
  // Callers pass only checked http(s) addresses, so the shell hands them to the browser
  // and never runs a program named by them.
  const std::wstring wide = widen(address);
  // Bridge calls run on threads of their own; the shell wants COM there.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) {
    CoUninitialize();
  }
}

}  // namespace brenvik
