#pragma once

// COM plumbing the WebView2 host shares: engine-allocated strings, handler objects over
// callables, QueryInterface by IID constant and HRESULTs as text.

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <eventtoken.h>

#include "base/system_error.h"

namespace brenvik::host {

using Microsoft::WRL::ComPtr;

// A string the engine allocated, freed with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  ~CoTaskString() { CoTaskMemFree(text_); }
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  LPWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_; }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// One COM callback object for any of the SDK's single-method handler interfaces, forwarding
// Invoke to a callable.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (...) {
      // Nothing may escape into the engine.
      return E_UNEXPECTED;
    }
  }

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  Function function_;
};

template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function&& function) {
  // Born with one reference, handed to the ComPtr and dropped: MinGW's ComPtr::Attach adds a
  // reference where Microsoft's does not, so it is not used.
  auto* created = new Callback<Interface>(iid, std::forward<Function>(function));
  ComPtr<Interface> object(created);
  created->Release();
  return object;
}

// The event registrations of one owner, each kept with its token and its object, and removed
// together when the object is closed or replaced (or this goes).
class EventRegistrations {
 public:
  EventRegistrations() = default;
  EventRegistrations(const EventRegistrations&) = delete;
  EventRegistrations& operator=(const EventRegistrations&) = delete;
  ~EventRegistrations() { remove_all(); }

  // Subscribes `function` (the handler's Invoke) to one event of `source`.
  template <class Source, class Handler, class Function>
  HRESULT add(const ComPtr<Source>& source, HRESULT (STDMETHODCALLTYPE Source::*add_event)(Handler*, EventRegistrationToken*),
              HRESULT (STDMETHODCALLTYPE Source::*remove_event)(EventRegistrationToken), const IID& iid,
              Function&& function) {
    EventRegistrationToken token{};
    const HRESULT result =
        (source.Get()->*add_event)(callback<Handler>(iid, std::forward<Function>(function)).Get(), &token);
    if (SUCCEEDED(result)) {
      removals_.push_back([source, remove_event, token] { (void)(source.Get()->*remove_event)(token); });
    }
    return result;
  }

  // The object was closed by the engine, which let go of every handler itself: nothing to remove.
  void forget() { removals_.clear(); }

  void remove_all() {
    // Removal on an object the engine has closed fails, which is fine.
    for (const auto& remove : removals_) {
      remove();
    }
    removals_.clear();
  }

 private:
  std::vector<std::function<void()>> removals_;
};

// QueryInterface by the SDK's IID constants: GCC cannot link __uuidof for the SDK's interfaces.
template <class Interface, class From>
ComPtr<Interface> query(const ComPtr<From>& from, const IID& iid) {
  ComPtr<Interface> to;
  if (!from || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(to.GetAddressOf())))) {
    to.Reset();
  }
  return to;
}

inline std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(code) + ": " + system_error_text(static_cast<unsigned long>(result));
}

}  // namespace brenvik::host
