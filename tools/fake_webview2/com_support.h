#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace fake_webview2 {

using Microsoft::WRL::ComPtr;

// Reference counting shared by the fake's objects; each class answers QueryInterface itself.
template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A new object owned by the returned pointer alone. MinGW's ComPtr::Attach adds a
// reference, unlike Microsoft's, so the creation's own reference is dropped by hand.
template <class T, class... Arguments>
ComPtr<T> make_object(Arguments&&... arguments) {
  ComPtr<T> object(new T(std::forward<Arguments>(arguments)...));
  object->Release();
  return object;
}

// Holds an object the host handed over (ComPtr has no deduction guide in MinGW's WRL).
template <class T>
ComPtr<T> hold(T* object) {
  return ComPtr<T>(object);
}

// Hands out another reference, as a getter does (ComPtr::CopyTo would need __uuidof).
template <class Interface>
HRESULT give(Interface* object, Interface** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = object;
  if (object != nullptr) {
    object->AddRef();
  }
  return S_OK;
}

// QueryInterface's answer: `self` AddRef'ed into `out` when supported.
inline HRESULT offer(IUnknown* self, bool supported, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (!supported) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *out = self;
  return S_OK;
}

// A boolean getter's answer.
inline HRESULT give_flag(bool flag, BOOL* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = flag ? TRUE : FALSE;
  return S_OK;
}

// The interface's name for the journal, or empty when the fake does not know it.
std::string_view interface_name(REFIID iid);

// A copy the caller frees with CoTaskMemFree, as the engine hands out every string.
HRESULT copy_out(std::wstring_view text, LPWSTR* out);

// The handlers of one event, in the order they were added, each held until removed.
template <class Handler>
class EventHandlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) {
      return E_INVALIDARG;
    }
    token->value = next_token();
    entries_.emplace_back(token->value, handler);
    return S_OK;
  }
  // True when the token was one of this event's.
  bool remove(EventRegistrationToken token) {
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->first == token.value) {
        entries_.erase(entry);
        return true;
      }
    }
    return false;
  }
  // A copy, so a handler may remove itself or others while the event is raised.
  std::vector<ComPtr<Handler>> current() const {
    std::vector<ComPtr<Handler>> handlers;
    for (const auto& entry : entries_) {
      handlers.push_back(entry.second);
    }
    return handlers;
  }
  void clear() { entries_.clear(); }

 private:
  static std::int64_t next_token() {
    static std::atomic<std::int64_t> counter{0};
    return ++counter;
  }
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> entries_;
};

}  // namespace fake_webview2
