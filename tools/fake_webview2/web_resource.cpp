/*
 * Models a resource request as the host sees it: the arguments object creates the request from an
 * address, keeps the response the host puts there, and answer() later flattens that response into
 * plain strings. matches_resource_filter decides whether an address falls under a filter.
 * Operations that are not modelled return E_NOTIMPL.
 */
#include "tools/fake_webview2/web_resource.h"

#include <utility>
#include <vector>

#include "base/text.h"

namespace fake_webview2 {

namespace {

// Reads the stream from its beginning, wherever the host left the position, and rewinds it
// afterwards so the same content can be read again. A null stream counts as empty content.
std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) {
    return bytes;
  }
  LARGE_INTEGER start{};
  (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG read = 0;
  // Reaching the end is not a failure for a stream, so the byte count has to end the loop: 10000
  // bytes may arrive as 4096, 4096 and 1808, then 0.
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
    bytes.append(buffer, read);
  }
  (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return bytes;
}

}  // namespace

WebResourceResponse::WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
    : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}

// The stream is read anew on each call, so the answer reflects the fields and content as they are
// at that moment.
ResourceAnswer WebResourceResponse::answer() const {
  return {status_, brenvik::narrow(reason_), brenvik::narrow(headers_), read_all(content_.Get())};
}

HRESULT WebResourceResponse::QueryInterface(REFIID iid, void** out) {
  return offer(this, IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse), out);
}
HRESULT WebResourceResponse::get_Content(IStream** content) { return give<IStream>(content_.Get(), content); }
HRESULT WebResourceResponse::put_Content(IStream* content) {
  content_ = content;
  return S_OK;
}
// The headers given to the constructor are available as text through answer().
HRESULT WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders**) { return E_NOTIMPL; }
HRESULT WebResourceResponse::get_StatusCode(int* status) {
  if (status == nullptr) {
    return E_POINTER;
  }
  *status = status_;
  return S_OK;
}
HRESULT WebResourceResponse::put_StatusCode(int status) {
  status_ = status;
  return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) { return copy_out(reason_, reason); }
HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
  reason_ = reason != nullptr ? reason : L"";
  return S_OK;
}

HRESULT WebResourceRequest::QueryInterface(REFIID iid, void** out) {
  return offer(this, IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest), out);
}
HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) { return copy_out(uri_, uri); }
HRESULT WebResourceRequest::put_Uri(LPCWSTR uri) {
  uri_ = uri != nullptr ? uri : L"";
  return S_OK;
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) { return copy_out(L"GET", method); }
HRESULT WebResourceRequest::put_Method(LPCWSTR) { return E_NOTIMPL; }
// The method is fixed to GET, so there is no body: the call succeeds with a null stream.
HRESULT WebResourceRequest::get_Content(IStream** content) {
  if (content == nullptr) {
    return E_POINTER;
  }
  *content = nullptr;
  return S_OK;
}
HRESULT WebResourceRequest::put_Content(IStream*) { return E_NOTIMPL; }
HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders**) { return E_NOTIMPL; }

WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri)
    : request_(make_object<WebResourceRequest>(std::move(uri))) {}

// Empty both when no response was set and when the object set is not a WebResourceResponse.
std::optional<ResourceAnswer> WebResourceRequestedArgs::answer() const {
  if (!response_) {
    return std::nullopt;
  }
  // Only responses made by the environment can be read; the host has no other way to make one.
  if (auto* ours = dynamic_cast<WebResourceResponse*>(response_.Get())) {
    return ours->answer();
  }
  return std::nullopt;
}

HRESULT WebResourceRequestedArgs::QueryInterface(REFIID iid, void** out) {
  return offer(this, IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs),
               out);
}
HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  return give<ICoreWebView2WebResourceRequest>(request_.Get(), request);
}
HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  return give<ICoreWebView2WebResourceResponse>(response_.Get(), response);
}
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  // A later response replaces an earlier one, and null takes it back, after which answer() is
  // empty again.
  response_ = response;
  return S_OK;
}
HRESULT WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral**) { return E_NOTIMPL; }
// Every request is reported as a document load, whatever its address.
HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  if (context == nullptr) {
    return E_POINTER;
  }
  *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  return S_OK;
}

// With filter "a*c" and address "abcc", the star first stands for nothing, then for "b", which
// lets the "c" match but leaves one character over; widened to "bc", it makes both sides end
// together.
bool matches_resource_filter(std::wstring_view filter, std::wstring_view uri) {
  // Classic glob matching with backtracking over the last '*'.
  std::size_t f = 0;
  std::size_t u = 0;
  std::optional<std::size_t> star;
  std::size_t star_u = 0;
  while (u < uri.size()) {
    // A backslash counts as an escape only before '*' or '?'; before anything else it is an
    // ordinary character that matches itself.
    if (f < filter.size() && filter[f] == L'\\' && f + 1 < filter.size() &&
        (filter[f + 1] == L'*' || filter[f + 1] == L'?')) {
      if (filter[f + 1] == uri[u]) {
        f += 2;
        ++u;
        continue;
      }
    } else if (f < filter.size() && filter[f] == L'*') {
      // The star starts out matching an empty run; both positions are remembered so that a later
      // mismatch can return here.
      star = f++;
      star_u = u;
      continue;
    } else if (f < filter.size() && (filter[f] == L'?' || filter[f] == uri[u])) {
      ++f;
      ++u;
      continue;
    }
    if (!star) {
      return false;
    }
    // Lets the last star take one more character and retries what follows it. Earlier stars never
    // need revisiting, since the last one can absorb any extra text.
    f = *star + 1;
    u = ++star_u;
  }
  // The address is used up, so only stars, which can match nothing, may remain: "ab*" matches
  // "ab", but "ab?" does not.
  while (f < filter.size() && filter[f] == L'*') {
    ++f;
  }
  return f == filter.size();
}

}  // namespace fake_webview2
