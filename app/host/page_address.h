#pragma once

#include <optional>
#include <string>
#include <string_view>

// Our page's own address: the assembled document is served from memory at one fixed https
// address under a reserved name, so "is this our page" is a comparison with that address.
namespace brenvik::host {

// The page's address, and the filter that brings every request of its host to the window.
inline constexpr std::string_view page_address = "https://connector.brenvik.example/";
inline constexpr std::string_view page_host_filter = "https://connector.brenvik.example/*";

// True when `uri` is exactly the page's address: a navigation, a document or a message is ours
// only then.
bool is_page_address(std::string_view uri);

// What the window answers to a request of the page's host.
struct PageResponse {
  int status = 404;
  std::string reason;
  // Raw header lines, each ended by a newline.
  std::string headers;
  std::string body;
};
PageResponse page_response(std::string_view request_uri, std::string_view html);

// The policy of the document's own <meta http-equiv="Content-Security-Policy"> element, so the
// page stays the one source of it; nothing when the document has none.
std::optional<std::string> content_security_policy(std::string_view html);

}  // namespace brenvik::host
