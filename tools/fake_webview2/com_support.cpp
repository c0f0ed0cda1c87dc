/*
 * Turns interface ids into names for the journal and copies strings into memory that COM callers
 * can free.
 */
#include "tools/fake_webview2/com_support.h"

#include <cstring>

namespace fake_webview2 {

// Compares ids by value, since a caller's IID may be a copy at another address. The returned view
// points at a string literal and so stays valid; an id outside the table gives an empty view.
std::string_view interface_name(REFIID iid) {
  struct Named {
    const IID* iid;
    const char* name;
  };
// Builds the id and the text from one token, so a name cannot drift away from its IID.
#define BRENVIK_NAMED(name) Named{&IID_##name, #name}
  static const Named names[] = {
      BRENVIK_NAMED(IUnknown),
      BRENVIK_NAMED(IAgileObject),
      BRENVIK_NAMED(ICoreWebView2Environment),
      BRENVIK_NAMED(ICoreWebView2Environment2),
      BRENVIK_NAMED(ICoreWebView2Environment3),
      BRENVIK_NAMED(ICoreWebView2Environment10),
      BRENVIK_NAMED(ICoreWebView2Controller),
      BRENVIK_NAMED(ICoreWebView2Controller2),
      BRENVIK_NAMED(ICoreWebView2Controller3),
      BRENVIK_NAMED(ICoreWebView2Controller4),
      BRENVIK_NAMED(ICoreWebView2),
      BRENVIK_NAMED(ICoreWebView2_2),
      BRENVIK_NAMED(ICoreWebView2_3),
      BRENVIK_NAMED(ICoreWebView2_4),
      BRENVIK_NAMED(ICoreWebView2_5),
      BRENVIK_NAMED(ICoreWebView2_6),
      BRENVIK_NAMED(ICoreWebView2Settings),
      BRENVIK_NAMED(ICoreWebView2Settings2),
      BRENVIK_NAMED(ICoreWebView2Settings3),
      BRENVIK_NAMED(ICoreWebView2Settings4),
      BRENVIK_NAMED(ICoreWebView2Settings5),
      BRENVIK_NAMED(ICoreWebView2Settings6),
      BRENVIK_NAMED(ICoreWebView2Settings7),
      BRENVIK_NAMED(ICoreWebView2Settings8),
      BRENVIK_NAMED(ICoreWebView2Settings9),
      BRENVIK_NAMED(ICoreWebView2WebMessageReceivedEventArgs),
      BRENVIK_NAMED(ICoreWebView2WebMessageReceivedEventArgs2),
      BRENVIK_NAMED(ICoreWebView2NavigationStartingEventArgs),
      BRENVIK_NAMED(ICoreWebView2NavigationStartingEventArgs2),
      BRENVIK_NAMED(ICoreWebView2NavigationCompletedEventArgs),
      BRENVIK_NAMED(ICoreWebView2NewWindowRequestedEventArgs),
      BRENVIK_NAMED(ICoreWebView2NewWindowRequestedEventArgs2),
  };
#undef BRENVIK_NAMED
  for (const Named& named : names) {
    if (IsEqualIID(*named.iid, iid)) {
      return named.name;
    }
  }
  return {};
}

// The view need not end in a null character, so room for one is added and it is written
// separately: "abc" takes 4 wide characters, 8 bytes on Windows. An empty text still yields an
// allocation the caller must free.
HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // On this path the caller's pointer has already been set to null.
  if (*out == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
  (*out)[text.size()] = L'\0';
  return S_OK;
}

}  // namespace fake_webview2
