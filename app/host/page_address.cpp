/*
 * Answers the web view's requests: the page's own address gets the HTML, any other address a 404.
 * page_response lifts the policy out of the page's meta element through content_security_policy,
 * which walks the tags and reads them with attribute. This is a small text scan and not an HTML
 * parser, made for finding one known element. Nothing is kept between calls.
 */
#include "app/host/page_address.h"

#include <cctype>

namespace brenvik::host {

namespace {

// std::tolower is undefined for negative values, and a char from UTF-8 text can be negative, hence
// the cast to unsigned char first.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t at = 0; at < a.size(); ++at) {
    if (lower(a[at]) != lower(b[at])) {
      return false;
    }
  }
  return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view part, std::size_t from) {
  // Adding the part's length before comparing keeps the search inside the text: a part longer than
  // what remains ends the loop and gives npos.
  for (std::size_t at = from; at + part.size() <= text.size(); ++at) {
    if (equal_ignoring_case(text.substr(at, part.size()), part)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The value of attribute `name` inside one tag's text, unquoted; nothing when it is absent.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = find_ignoring_case(tag, name, at)) != std::string_view::npos) {
    // The name must follow white space, so "content" is not found inside "data-content".
    const bool starts_word = at > 0 && (std::isspace(static_cast<unsigned char>(tag[at - 1])) != 0);
    std::size_t after = at + name.size();
    while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after])) != 0) {
      ++after;
    }
    if (!starts_word || after >= tag.size() || tag[after] != '=') {
      // Moves past this hit before searching again; without it the loop would find the same place
      // forever.
      at += name.size();
      continue;
    }
    ++after;
    while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after])) != 0) {
      ++after;
    }
    if (after >= tag.size()) {
      return std::nullopt;
    }
    const char quote = tag[after];
    if (quote == '"' || quote == '\'') {
      // Only the same kind of quote ends the value, so a policy in double quotes may hold 'self'
      // in single ones.
      const std::size_t end = tag.find(quote, after + 1);
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      return std::string(tag.substr(after + 1, end - after - 1));
    }
    std::size_t end = after;
    // An unquoted value runs to the next white space, '>' or the end of the tag.
    while (end < tag.size() && std::isspace(static_cast<unsigned char>(tag[end])) == 0 && tag[end] != '>') {
      ++end;
    }
    return std::string(tag.substr(after, end - after));
  }
  return std::nullopt;
}

}  // namespace

bool is_page_address(std::string_view uri) { return uri == page_address; }

std::optional<std::string> content_security_policy(std::string_view html) {
  std::size_t at = 0;
  while ((at = find_ignoring_case(html, "<meta", at)) != std::string_view::npos) {
    const std::size_t end = html.find('>', at);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    // The slice stops before '>', so attribute cannot run on into the next tag.
    const std::string_view tag = html.substr(at, end - at);
    const auto equivalent = attribute(tag, "http-equiv");
    if (equivalent && equal_ignoring_case(*equivalent, "Content-Security-Policy")) {
      // The first policy element decides: if it has no content the result is empty, and later
      // elements are not tried.
      return attribute(tag, "content");
    }
    at = end;
  }
  return std::nullopt;
}

PageResponse page_response(std::string_view request_uri, std::string_view html) {
  PageResponse response;
  if (!is_page_address(request_uri)) {
    // The unknown address returns early with a plain-text type and an empty body.
    response.status = 404;
    response.reason = "Not Found";
    response.headers = "Content-Type: text/plain; charset=utf-8\n";
    return response;
  }
  response.status = 200;
  response.reason = "OK";
  response.headers = "Content-Type: text/html; charset=utf-8\n";
  // The same policy as the page's own element, also as a header: it then holds from the first
  // byte, before the parser reaches the element.
  if (const auto policy = content_security_policy(html); policy && policy->find_first_of("\r\n") == std::string::npos) {
    // Each header ends with a line feed, so a policy holding a line break would split into extra
    // headers. Such a policy is left out here and remains only in the page's element.
    response.headers += "Content-Security-Policy: " + *policy + "\n";
  }
  // Added whether or not a policy was found, so the engine does not store the page and asks for it
  // again.
  response.headers += "Cache-Control: no-store\n";
  response.body = std::string(html);
  return response;
}

}  // namespace brenvik::host
