/*
 * Checks how a request for the built-in host is answered: the page for its one exact address, an
 * empty 404 for anything else. The policy header is read out of the page's own meta element by
 * content_security_policy, and page_response adds it to the headers, so the page stays the single
 * place where the policy is written. The tests use both the rendered page and small hand-made
 * pages.
 */
#include "app/host/page_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/page_assembly.h"

namespace brenvik::host {
namespace {

TEST(PageAddress, OnlyTheAddressItselfServesThePageAndEveryOtherRequestOfTheHostIsNotFound) {
  const std::string html = rendered_html();
  struct Case {
    const char* uri;
    int status;
  };
  // The address is matched as a whole. A missing final slash, a query, http instead of https or a
  // longer host name that merely begins with the right one is each enough for a 404.
  for (const Case& row : std::vector<Case>{{"https://connector.brenvik.example/", 200},
                                           {"https://connector.brenvik.example/index.html", 404},
                                           {"https://connector.brenvik.example/?x=1", 404},
                                           {"https://connector.brenvik.example/favicon.ico", 404},
                                           {"https://connector.brenvik.example", 404},
                                           {"http://connector.brenvik.example/", 404},
                                           {"https://connector.brenvik.example.attacker.example/", 404},
                                           {"about:blank", 404},
                                           {"", 404}}) {
    SCOPED_TRACE(row.uri);
    const PageResponse response = page_response(row.uri, html);
    EXPECT_EQ(response.status, row.status);
    // The predicate and the response must agree on every row, so neither can be loosened alone.
    EXPECT_EQ(is_page_address(row.uri), row.status == 200);
    if (row.status == 200) {
      EXPECT_EQ(response.body, html);
      EXPECT_NE(response.headers.find("Content-Type: text/html; charset=utf-8\n"), std::string::npos);
    } else {
      EXPECT_TRUE(response.body.empty());
      EXPECT_EQ(response.headers.find("text/html"), std::string::npos);
    }
  }
}

TEST(PageAddress, ThePolicyHeaderIsThePagesOwnMetaElementWhateverItSays) {
  // The shipped page: its own element, verbatim, is the header.
  const std::string html = rendered_html();
  // The shipped policy must exist, since the checks below dereference it; ASSERT_TRUE ends the
  // test if it does not.
  const auto shipped = content_security_policy(html);
  ASSERT_TRUE(shipped);
  EXPECT_NE(shipped->find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page_response(page_address, html).headers.find("Content-Security-Policy: " + *shipped + "\n"),
            std::string::npos);

  struct Case {
    const char* html;
    std::optional<std::string> policy;
  };
  // Names and values match in any letter case, attributes may come in either order, and a value
  // may hold the other kind of quote. Report-Only is a different header and does not count, nor
  // does a value whose quote never closes.
  for (const Case& row : std::vector<Case>{
           {R"(<meta http-equiv="Content-Security-Policy" content="img-src data:">)", "img-src data:"},
           {R"(<META HTTP-EQUIV='content-security-policy' CONTENT='script-src "self"'>)", "script-src \"self\""},
           {R"(<meta charset="utf-8"><meta content="default-src 'none'" http-equiv="Content-Security-Policy">)",
            "default-src 'none'"},
           {R"(<meta name="viewport" content="width=device-width">)", std::nullopt},
           {R"(<meta http-equiv="Content-Security-Policy-Report-Only" content="x">)", std::nullopt},
           {R"(<meta http-equiv="Content-Security-Policy" content="unclosed)", std::nullopt},
           {"<p>no head at all</p>", std::nullopt},
       }) {
    SCOPED_TRACE(row.html);
    EXPECT_EQ(content_security_policy(row.html), row.policy);
    const std::string headers = page_response(page_address, row.html).headers;
    // The header appears exactly when a policy was found, so a page without one gets no empty
    // header line.
    EXPECT_EQ(headers.find("Content-Security-Policy") != std::string::npos, row.policy.has_value()) << headers;
  }
  // A policy that would split the header block is never sent as a header.
  EXPECT_EQ(page_response(page_address, "<meta http-equiv=\"Content-Security-Policy\" content=\"a\nInjected: 1\">")
                .headers.find("Injected"),
            std::string::npos);
}

}  // namespace
}  // namespace brenvik::host
