/*
 * Builds the page by writing marketplace images into its embedded template as data URIs. Each file
 * name is resolved to a path, its bytes are read and base64-encoded, and the resulting text
 * replaces its placeholder. An image that does not exist becomes empty text, so its placeholder
 * simply disappears.
 */
#include "app/page_assembly.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/page_template.h"
#include "base/environment.h"
#include "app/package_config.h"
#include "base/text.h"

namespace brenvik {

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes behind the inserted value, so a value containing the placeholder is not
  // expanded again and the loop ends. The placeholder must not be empty.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes yields four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended over
    // their neighbours' bits.
    const auto triple = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                        static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                        static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(triple >> 18) & 63];
    out += alphabet[(triple >> 12) & 63];
    out += alphabet[(triple >> 6) & 63];
    out += alphabet[triple & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned first = static_cast<unsigned char>(bytes[i]);
    // One or two bytes remain; missing bits count as zero and '=' fills the group: "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    const unsigned second = rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned pair = first << 16 | second << 8;
    out += alphabet[(pair >> 18) & 63];
    out += alphabet[(pair >> 12) & 63];
    out += rest == 2 ? alphabet[(pair >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::filesystem::path resource_path(const std::string& file_name) {
  if (packaged_build) {
    return executable_folder() / "assets" / path_from_utf8(file_name);
  }
  std::error_code error;
  const std::filesystem::path entry = path_from_utf8(entry_point_source);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(entry, error);
  // Two steps up lead from the source file through its folder to that folder's parent, where
  // `public` lies. If resolving fails, the path is used as given.
  return (error ? entry : resolved).parent_path().parent_path() / "public" / path_from_utf8(file_name);
}

std::string image_data_uri_of(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return "";
  }
  std::string extension = path_to_utf8(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string mime = extension == ".png" ? "image/png" : "image/svg+xml";
  // Binary mode keeps Windows from translating line endings or stopping at a Ctrl+Z byte, either
  // of which would corrupt a PNG.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "data:" + mime + ";base64," + base64_encode(bytes);
}

std::string image_data_uri(const std::string& file_name) { return image_data_uri_of(resource_path(file_name)); }

std::string render_template(std::string_view page_template, const std::string& funpay, const std::string& playerok,
                            const std::string& g2g) {
  std::string page(page_template);
  // Later passes also search the values written by earlier ones; base64 data URIs contain no
  // braces, so they cannot form a placeholder.
  replace_all(page, "{{FUNPAY_ASSET}}", funpay);
  replace_all(page, "{{PLAYEROK_ASSET}}", playerok);
  replace_all(page, "{{G2G_ASSET}}", g2g);
  return page;
}

std::string rendered_html() {
  // Read in this order, once each, on every start; nothing is cached.
  const std::string funpay = image_data_uri("funpay.png");
  const std::string playerok = image_data_uri("playerok.png");
  const std::string g2g = image_data_uri("g2g.png");
  return render_template(HTML, funpay, playerok, g2g);
}

}  // namespace brenvik
