// A plain COM object for the environment's options. The SDK ships an options class of its
// own (WebView2EnvironmentOptions.h), but it is built on WRL pieces MinGW lacks; this one
// answers with the same defaults.

#include "app/host/environment_options_win.h"

#include <atomic>
#include <cstring>
#include <string>

namespace brenvik::host {

namespace {

// The SDK's options class puts every release channel in, its internal one (1 << 4) too.
constexpr auto all_release_channels = static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(
    static_cast<int>(COREWEBVIEW2_RELEASE_CHANNELS_STABLE) | static_cast<int>(COREWEBVIEW2_RELEASE_CHANNELS_BETA) |
    static_cast<int>(COREWEBVIEW2_RELEASE_CHANNELS_DEV) | static_cast<int>(COREWEBVIEW2_RELEASE_CHANNELS_CANARY) |
    (1 << 4));

// A string property: null unless set, handed out as a copy the caller frees.
class OptionText {
 public:
  // A property that was never set is a success with a null string, not an error, so a caller has
  // to look at the pointer as well as the result. The output is nulled before anything can fail,
  // which leaves no stale pointer behind when memory runs out.
  HRESULT get(LPWSTR* value) const {
    if (value == nullptr) {
      return E_POINTER;
    }
    *value = nullptr;
    if (!set_) {
      return S_OK;
    }
    // One more character for the terminator: "ru" takes (2 + 1) * 2 = 6 bytes with Windows'
    // two-byte wchar_t. CoTaskMemAlloc is needed because the caller releases the string with
    // CoTaskMemFree.
    const std::size_t bytes = (text_.size() + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*value == nullptr) {
      return E_OUTOFMEMORY;
    }
    // c_str() ends in a null character, so the byte count above copies the terminator too.
    std::memcpy(*value, text_.c_str(), bytes);
    return S_OK;
  }
  // Null clears the property, while an empty string counts as set: get then hands out an allocated
  // empty string instead of null. The text is copied, so the caller's buffer may go away
  // afterwards.
  HRESULT put(LPCWSTR value) {
    set_ = value != nullptr;
    text_ = value != nullptr ? value : L"";
    return S_OK;
  }

 private:
  bool set_ = false;
  std::wstring text_;
};

// The getter body shared by the BOOL and enum properties: these are copied by value, so unlike
// OptionText there is nothing for the caller to free.
template <class Value>
HRESULT give(Value held, Value* value) {
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = held;
  return S_OK;
}

// One object behind eight COM interfaces. Each interface base brings its own IUnknown, but the
// single AddRef, Release and QueryInterface below override them all, so every interface pointer
// shares one reference count. Supporting a further interface takes a base here, a branch in
// QueryInterface and its property methods.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions2,
                                 public ICoreWebView2EnvironmentOptions3,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public ICoreWebView2EnvironmentOptions5,
                                 public ICoreWebView2EnvironmentOptions6,
                                 public ICoreWebView2EnvironmentOptions7,
                                 public ICoreWebView2EnvironmentOptions8 {
 public:
  // Only the language and the target version are set here; the other properties start from their
  // member initializers. A null language leaves that property unset.
  explicit EnvironmentOptions(const wchar_t* language) {
    language_.put(language);
    target_version_.put(BRENVIK_WEBVIEW2_TARGET_PRODUCT_VERSION);
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the atomic decrement is kept in a local: reading references_ a second time
    // could see another thread's change, and after the delete the member no longer exists.
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  // Each base sits at its own address inside the object with its own method table, so the cast has
  // to name the interface asked for; a plain `this` stored in the void pointer could make the
  // caller use the wrong table.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    // IUnknown is answered through the first interface each time, since COM compares IUnknown
    // pointers to tell whether two interfaces belong to the same object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions2)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions2*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions3)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions3*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions5)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions5*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions7)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions7*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions8)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions8*>(this);
    } else {
      // *object is already null at this point and the count is untouched, as COM expects of a
      // failed query.
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    return S_OK;
  }

  // The three text properties go straight to OptionText, so its rules on null and on freeing the
  // copy hold for them.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return arguments_.get(value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return arguments_.put(value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return language_.get(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return language_.put(value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return target_version_.get(value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return target_version_.put(value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    return give(single_sign_on_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    // The BOOL is stored as it came, not reduced to TRUE or FALSE, so the getter returns the very
    // value that was put; the other BOOL setters do the same.
    single_sign_on_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
    return give(exclusive_folder_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
    exclusive_folder_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) override {
    return give(custom_crash_reporting_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
    custom_crash_reporting_ = value;
    return S_OK;
  }
  // No schemes of our own: the page is handed over as text.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // Both outputs are checked before either is written, so a call with one bad pointer leaves the
    // other untouched.
    if (count == nullptr || registrations == nullptr) {
      return E_POINTER;
    }
    *count = 0;
    *registrations = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    // Refused rather than silently accepted, because the getter above reports zero registrations
    // whatever is passed here.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* value) override {
    return give(tracking_prevention_, value);
  }
  HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) override {
    tracking_prevention_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    return give(extensions_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* value) override {
    return give(channel_search_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND value) override {
    channel_search_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* value) override {
    return give(channels_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS value) override {
    channels_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) override {
    return give(scroll_bar_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bar_ = value;
    return S_OK;
  }

 private:
  // Private, so the object can neither be put on the stack nor deleted from outside: Release is
  // the one way it ends.
  ~EnvironmentOptions() = default;

  // Starts at one for the code that creates the object, which must give that reference up with
  // Release once another owner holds the object.
  std::atomic<ULONG> references_{1};
  // Stays unset until put is called, so reading it gives S_OK with a null string.
  OptionText arguments_;
  OptionText language_;
  OptionText target_version_;
  BOOL single_sign_on_ = FALSE;
  BOOL exclusive_folder_ = FALSE;
  BOOL custom_crash_reporting_ = FALSE;
  // The one BOOL here that is on by default.
  BOOL tracking_prevention_ = TRUE;
  BOOL extensions_ = FALSE;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_ = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  COREWEBVIEW2_RELEASE_CHANNELS channels_ = all_release_channels;
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

}  // namespace

// The language is copied into the object, so the caller's string need not outlive this call.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(const wchar_t* language) {
  // Born with one reference, handed to the ComPtr and dropped, as the callbacks are.
  auto* created = new EnvironmentOptions(language);
  ComPtr<ICoreWebView2EnvironmentOptions> options(static_cast<ICoreWebView2EnvironmentOptions*>(created));
  // Gives up the creator's reference: with the ComPtr's own the count runs 1, 2, 1, and the object
  // goes when the last holder lets go. It must come after the ComPtr is made, or the count would
  // reach zero and delete the object first.
  created->Release();
  return options;
}

}  // namespace brenvik::host
