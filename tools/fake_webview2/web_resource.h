#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tools/fake_webview2/com_support.h"

// The engine's side of WebResourceRequested: the request the host is asked about, the response
// it makes with CreateWebResourceResponse, and the arguments that carry them.
namespace fake_webview2 {

// What a host's response says, read out for the page and the journal.
struct ResourceAnswer {
  int status = 0;
  std::string reason;
  std::string headers;
  std::string content;
};

class WebResourceResponse final : public RefCounted<ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers);
  ResourceAnswer answer() const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class WebResourceRequest final : public RefCounted<ICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

 private:
  std::wstring uri_;
};

class WebResourceRequestedArgs final : public RefCounted<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit WebResourceRequestedArgs(std::wstring uri);
  // The host's response, when it set one.
  std::optional<ResourceAnswer> answer() const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

 private:
  ComPtr<WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// The filter's glob (`*` any run, `?` one character, `\` before either for itself) over the
// whole address, as AddWebResourceRequestedFilter describes it.
bool matches_resource_filter(std::wstring_view filter, std::wstring_view uri);

}  // namespace fake_webview2
