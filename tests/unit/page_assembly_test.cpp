#include "app/page_assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/page_template.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;

TEST(Base64, EncodesTheStandardTestVectors) {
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
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path folder_ = [] {
    const fs::path folder = fs::temp_directory_path() / ("brenvik-images-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
  }();
  ~ImageFiles() override {
    std::error_code error;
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
    EXPECT_EQ(image_data_uri_of(file(c.name, "foo")), c.prefix + "Zm9v");
  }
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
  for (std::size_t at = page.find("data:image/png;base64,iVBORw0KGgo"); at != std::string::npos;
       at = page.find("data:image/png;base64,iVBORw0KGgo", at + 1)) {
    ++images;
  }
  EXPECT_EQ(images, 3u);
  EXPECT_NE(HTML.find("{{G2G_ASSET}}"), std::string_view::npos);  // the template itself is untouched
}

}  // namespace
}  // namespace brenvik
