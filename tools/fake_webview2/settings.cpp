/*
 * Backs the WebView2 settings interfaces with values held in memory. A getter or setter first
 * describes its call to enter and returns whatever failure comes back before it reads or writes
 * anything. The boolean properties share get_flag and put_flag; each Flag carries one call string,
 * from which the accessor names and the snapshot's keys are both derived. UserAgent and
 * HiddenPdfToolbarItems are not flags, so they repeat the same steps by hand. values() gathers the
 * current state as one JSON object.
 */
#include "tools/fake_webview2/objects.h"

#include <string>

#include "base/text.h"

namespace fake_webview2 {

namespace {

// Tells whether the id is one of the settings versions, the ninth included; whether the ninth is
// really offered is decided in QueryInterface.
bool is_settings_interface(REFIID iid) {
  // A version missing from this list is refused by QueryInterface, even though the class may
  // implement it.
  for (const IID* known : {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                           &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                           &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9}) {
    if (IsEqualIID(iid, *known)) {
      return true;
    }
  }
  return false;
}

// "ICoreWebView2Settings.IsStatusBarEnabled" -> "IsStatusBarEnabled".
std::string member_of(const char* call) {
  const std::string text = call;
  // Without a dot, find returns npos and npos + 1 wraps to 0, so the whole text comes back
  // unchanged.
  return text.substr(text.find('.') + 1);
}

// "ICoreWebView2Settings.IsStatusBarEnabled" -> "ICoreWebView2Settings.get_IsStatusBarEnabled".
std::string accessor(const char* call, const char* prefix) {
  const std::string text = call;
  const std::size_t dot = text.find('.');
  // For the example above the dot is at index 21, so the first 22 characters, dot included, stay
  // in front of the prefix. Text without a dot simply gets the prefix in front.
  return text.substr(0, dot + 1) + prefix + text.substr(dot + 1);
}

}  // namespace

HRESULT Settings::QueryInterface(REFIID iid, void** out) {
  // The newest settings interface is there only when the scenario's runtime offers it.
  const bool supported =
      IsEqualIID(iid, IID_IUnknown) ||
      (is_settings_interface(iid) &&
       (!IsEqualIID(iid, IID_ICoreWebView2Settings9) || context_->scenario.non_client_region_support));
  // The outcome is passed on before the answer is given, so refused interfaces are reported as
  // well as granted ones.
  query("Settings", iid, supported);
  // One pointer serves every version, because each settings interface extends the one before it
  // and their method tables share the same beginning.
  return offer(static_cast<ICoreWebView2Settings9*>(this), supported, out);
}

// Reports the call before looking at the pointer, so a null pointer still counts as a call, and a
// failure from enter takes precedence over E_POINTER.
HRESULT Settings::get_flag(const Flag& flag, BOOL* value) const {
  if (const HRESULT refused = enter({{"call", accessor(flag.call, "get_")}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = flag.value ? TRUE : FALSE;
  return S_OK;
}

// BOOL is an integer, so any nonzero value means true: putting 5 stores true, and get_flag then
// hands back TRUE, which is 1.
HRESULT Settings::put_flag(Flag& flag, BOOL value) {
  if (const HRESULT refused = enter({{"call", accessor(flag.call, "put_")}, {"value", value != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // Reached only when enter did not fail; a refused put leaves the old value in place.
  flag.value = value != FALSE;
  return S_OK;
}

// Reads the fields directly instead of using the getters, so taking a snapshot makes no enter call
// and cannot be refused.
Json Settings::values() const {
  Json values = Json::object();
  // A new boolean property needs an entry here besides its get and put pair, or the snapshot will
  // lack it.
  for (const Flag* flag : {&script_, &web_message_, &script_dialogs_, &status_bar_, &dev_tools_, &context_menus_,
                           &host_objects_, &zoom_control_, &error_page_, &accelerator_keys_, &password_autosave_,
                           &general_autofill_, &pinch_zoom_, &swipe_navigation_, &reputation_checking_,
                           &non_client_region_}) {
    // The interface name is cut off, so two flags with the same member name would share one key
    // and the later would win.
    values[member_of(flag->call)] = flag->value;
  }
  // The two settings that are not flags are added under keys written out here.
  values["UserAgent"] = brenvik::narrow(user_agent_);
  values["HiddenPdfToolbarItems"] = static_cast<int>(hidden_pdf_items_);
  return values;
}

// In the pairs below only the field matters: the interface version and property name that get
// reported come from the flag itself. Both halves of a pair must name the same field, or a put
// would not be seen by its get.
HRESULT Settings::get_IsScriptEnabled(BOOL* value) { return get_flag(script_, value); }
HRESULT Settings::put_IsScriptEnabled(BOOL value) { return put_flag(script_, value); }
HRESULT Settings::get_IsWebMessageEnabled(BOOL* value) { return get_flag(web_message_, value); }
HRESULT Settings::put_IsWebMessageEnabled(BOOL value) { return put_flag(web_message_, value); }
HRESULT Settings::get_AreDefaultScriptDialogsEnabled(BOOL* value) { return get_flag(script_dialogs_, value); }
HRESULT Settings::put_AreDefaultScriptDialogsEnabled(BOOL value) { return put_flag(script_dialogs_, value); }
HRESULT Settings::get_IsStatusBarEnabled(BOOL* value) { return get_flag(status_bar_, value); }
HRESULT Settings::put_IsStatusBarEnabled(BOOL value) { return put_flag(status_bar_, value); }
HRESULT Settings::get_AreDevToolsEnabled(BOOL* value) { return get_flag(dev_tools_, value); }
HRESULT Settings::put_AreDevToolsEnabled(BOOL value) { return put_flag(dev_tools_, value); }
HRESULT Settings::get_AreDefaultContextMenusEnabled(BOOL* value) { return get_flag(context_menus_, value); }
HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL value) { return put_flag(context_menus_, value); }
HRESULT Settings::get_AreHostObjectsAllowed(BOOL* value) { return get_flag(host_objects_, value); }
HRESULT Settings::put_AreHostObjectsAllowed(BOOL value) { return put_flag(host_objects_, value); }
HRESULT Settings::get_IsZoomControlEnabled(BOOL* value) { return get_flag(zoom_control_, value); }
HRESULT Settings::put_IsZoomControlEnabled(BOOL value) { return put_flag(zoom_control_, value); }
HRESULT Settings::get_IsBuiltInErrorPageEnabled(BOOL* value) { return get_flag(error_page_, value); }
HRESULT Settings::put_IsBuiltInErrorPageEnabled(BOOL value) { return put_flag(error_page_, value); }
HRESULT Settings::get_AreBrowserAcceleratorKeysEnabled(BOOL* value) { return get_flag(accelerator_keys_, value); }
HRESULT Settings::put_AreBrowserAcceleratorKeysEnabled(BOOL value) { return put_flag(accelerator_keys_, value); }
HRESULT Settings::get_IsPasswordAutosaveEnabled(BOOL* value) { return get_flag(password_autosave_, value); }
HRESULT Settings::put_IsPasswordAutosaveEnabled(BOOL value) { return put_flag(password_autosave_, value); }
HRESULT Settings::get_IsGeneralAutofillEnabled(BOOL* value) { return get_flag(general_autofill_, value); }
HRESULT Settings::put_IsGeneralAutofillEnabled(BOOL value) { return put_flag(general_autofill_, value); }
HRESULT Settings::get_IsPinchZoomEnabled(BOOL* value) { return get_flag(pinch_zoom_, value); }
HRESULT Settings::put_IsPinchZoomEnabled(BOOL value) { return put_flag(pinch_zoom_, value); }
HRESULT Settings::get_IsSwipeNavigationEnabled(BOOL* value) { return get_flag(swipe_navigation_, value); }
HRESULT Settings::put_IsSwipeNavigationEnabled(BOOL value) { return put_flag(swipe_navigation_, value); }
HRESULT Settings::get_IsReputationCheckingRequired(BOOL* value) { return get_flag(reputation_checking_, value); }
HRESULT Settings::put_IsReputationCheckingRequired(BOOL value) { return put_flag(reputation_checking_, value); }
// Hosts reach this pair through ICoreWebView2Settings9, which QueryInterface grants only when the
// scenario has non_client_region_support.
HRESULT Settings::get_IsNonClientRegionSupportEnabled(BOOL* value) { return get_flag(non_client_region_, value); }
HRESULT Settings::put_IsNonClientRegionSupportEnabled(BOOL value) { return put_flag(non_client_region_, value); }

HRESULT Settings::get_UserAgent(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Settings2.get_UserAgent"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(user_agent_, value);
}

HRESULT Settings::put_UserAgent(LPCWSTR value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Settings2.put_UserAgent"}, {"value", text_or_null(value)}});
      FAILED(refused)) {
    return refused;
  }
  // A wide string cannot be built from a null pointer, so null is stored as empty text.
  user_agent_ = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT Settings::get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2Settings7.get_HiddenPdfToolbarItems"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = hidden_pdf_items_;
  return S_OK;
}

HRESULT Settings::put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2Settings7.put_HiddenPdfToolbarItems"}, {"value", static_cast<int>(value)}});
      FAILED(refused)) {
    return refused;
  }
  // The items are bit flags, so a put replaces the whole set instead of adding to it.
  hidden_pdf_items_ = value;
  return S_OK;
}

}  // namespace fake_webview2
