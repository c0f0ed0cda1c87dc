#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "WebView2.h"
#include "tools/fake_webview2/com_support.h"

namespace test_support {

// One WebView2 completion or event handler over a callable; `iid` is the handler
// interface's IID (GCC has no __uuidof to find it).
template <class Interface, const IID& iid, class Invoke = decltype(&Interface::Invoke)>
class Handler;

template <class Interface, const IID& iid, class... Arguments>
class Handler<Interface, iid, HRESULT (Interface::*)(Arguments...)> final
    : public fake_webview2::RefCounted<Interface> {
 public:
  explicit Handler(std::function<HRESULT(Arguments...)> function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** out) override {
    return fake_webview2::offer(this, IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, iid), out);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return function_(arguments...); }

 private:
  std::function<HRESULT(Arguments...)> function_;
};

template <class Interface, const IID& iid, class Function>
Microsoft::WRL::ComPtr<Interface> make_handler(Function&& function) {
  return fake_webview2::make_object<Handler<Interface, iid>>(std::function(std::forward<Function>(function)));
}

}  // namespace test_support
