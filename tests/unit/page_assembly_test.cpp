/*
 * Checks how the shipped page is put together: image files become base64 data URIs, the URIs
 * replace the placeholders in the HTML template, and the result is served as one self-contained
 * text. A missing image gives an empty URI and not an error. The template's style and script
 * blocks must pass through untouched, because the page's policy names them by digest. Only the
 * image file tests touch the disk for writing, each in a folder of its own.
 */
#include "app/page_assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/page_template.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;

TEST(Base64, EncodesTheStandardTestVectors) {
  // One leftover byte is padded with two equals signs and two bytes with one. FB FF 00 splits into
  // the six-bit values 62, 63, 60 and 0, which gives +/8A and so covers both special characters.
  // The explicit length 3 keeps the final zero byte in the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(bytes), encoded);
  }
}

class ImageFiles : public testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned. Binary mode stops Windows from changing line feeds.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The random number in the name keeps test processes that run at the same time out of each
  // other's folder.
  fs::path folder_ = [] {
    const fs::path folder = fs::temp_directory_path() / ("brenvik-images-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
  }();
  ~ImageFiles() override {
    std::error_code error;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    fs::remove_all(folder_, error);
  }
};

TEST_F(ImageFiles, MimeTypeFollowsTheExtensionInAnyLetterCase) {
  const struct {
    std::string name;
    std::string prefix;
  } cases[] = {
      {"mark.png", "data:image/png;base64,"},     {"MARK.PNG", "data:image/png;base64,"},
      {"mark.svg", "data:image/svg+xml;base64,"}, {"mark.jpeg", "data:image/svg+xml;base64,"},
      {"mark", "data:image/svg+xml;base64,"},      {"mark.png.bak", "data:image/svg+xml;base64,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a last extension of png, in any letter case, gives the PNG type; all else, even
    // mark.jpeg and mark.png.bak, is labelled SVG. The bytes are not looked at: "foo" becomes Zm9v
    // in each case.
    EXPECT_EQ(image_data_uri_of(file(c.name, "foo")), c.prefix + "Zm9v");
  }
  // An empty file still gives the prefix with nothing after it, whereas a missing file gives an
  // empty string.
  EXPECT_EQ(image_data_uri_of(file("empty.png", "")), "data:image/png;base64,");
  EXPECT_EQ(image_data_uri_of(folder_ / "missing.png"), "");
}

TEST(PageTemplate, EveryPlaceholderIsFilledAndAMissingImageLeavesNothing) {
  const std::string page = render_template("<img src=\"{{FUNPAY_ASSET}}\"><img src=\"{{FUNPAY_ASSET}}\">"
                                           "<img src=\"{{PLAYEROK_ASSET}}\"><img src=\"{{G2G_ASSET}}\">",
                                           "data:a", "", "data:c");
  EXPECT_EQ(page, "<img src=\"data:a\"><img src=\"data:a\"><img src=\"\"><img src=\"data:c\">");
}

TEST(PageTemplate, ShippedPageGetsTheShippedImagesFromTheSourceTree) {
  for (const char* name : {"funpay.png", "playerok.png", "g2g.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(resource_path(name))) << resource_path(name);
    EXPECT_EQ(resource_path(name).parent_path().filename(), "public");
  }
  const std::string page = rendered_html();
  EXPECT_EQ(page.find("{{"), std::string::npos);
  std::size_t images = 0;
  // iVBORw0KGgo is how the PNG signature begins in base64, so this counts real PNG data and not
  // just the prefix.
  for (std::size_t at = page.find("data:image/png;base64,iVBORw0KGgo"); at != std::string::npos;
       at = page.find("data:image/png;base64,iVBORw0KGgo", at + 1)) {
    ++images;
  }
  EXPECT_EQ(images, 3u);
  EXPECT_NE(HTML.find("{{G2G_ASSET}}"), std::string_view::npos);  // the template itself is untouched
}


// The page's policy admits its style block and its script block by digests taken at build time,
// so filling the images at run time must leave both blocks byte for byte as they were.
TEST(PageTemplate, FillingTheImagesLeavesTheStyleAndTheScriptBlockAsTheirDigestsTookThem) {
  // Returns a block with both of its tags and also checks that the opening tag occurs once, since
  // a second block would escape the comparison.
  const auto block = [](std::string_view page, std::string_view open, std::string_view close) {
    const std::size_t start = page.find(open);
    const std::size_t end = page.find(close, start);
    EXPECT_NE(start, std::string_view::npos) << open;
    EXPECT_NE(end, std::string_view::npos) << close;
    EXPECT_EQ(page.find(open, start + 1), std::string_view::npos) << "a second " << open;
    return std::string(page.substr(start, end + close.size() - start));
  };
  const std::string page = rendered_html();
  for (const auto& [open, close] : {std::pair{"<style>", "</style>"}, std::pair{"<script>", "</script>"}}) {
    SCOPED_TRACE(open);
    const std::string shipped = block(HTML, open, close);
    EXPECT_EQ(block(page, open, close), shipped);
    // A placeholder inside a block would be filled at run time and change the bytes that the
    // digest was taken from.
    EXPECT_EQ(shipped.find("{{"), std::string::npos);
  }
  EXPECT_NE(HTML.find("style-src 'sha256-"), std::string_view::npos);
  EXPECT_NE(HTML.find("script-src 'sha256-"), std::string_view::npos);
  EXPECT_EQ(HTML.find("unsafe-inline"), std::string_view::npos);
}

}  // namespace
}  // namespace brenvik
