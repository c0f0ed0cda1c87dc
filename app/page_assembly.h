#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// Where a marketplace image is expected: `assets` beside the executable in a packaged
// build, `public` in the source tree otherwise. Nothing is tested there.
std::filesystem::path resource_path(const std::string& file_name);

// The file as a data URI (image/png for a .png name in any letter case, image/svg+xml
// otherwise), or empty text when nothing exists at its path.
std::string image_data_uri(const std::string& file_name);
std::string image_data_uri_of(const std::filesystem::path& path);

// The page template with the three marketplace images written in.
std::string rendered_html();
std::string render_template(std::string_view page_template, const std::string& funpay, const std::string& playerok,
                            const std::string& g2g);

// Standard base64 (RFC 4648): the standard alphabet, padded, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace brenvik
