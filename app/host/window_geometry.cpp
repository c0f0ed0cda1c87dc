#include "app/host/window_geometry.h"

#include <algorithm>
#include <cstdint>

namespace brenvik::host {

int scale_for_dpi(int pixels, unsigned dpi) {
  const std::int64_t scaled = static_cast<std::int64_t>(pixels) * dpi;
  const std::int64_t half = default_dpi / 2;
  return static_cast<int>(scaled >= 0 ? (scaled + half) / default_dpi : (scaled - half) / default_dpi);
}

Size scale_for_dpi(Size size, unsigned dpi) { return {scale_for_dpi(size.width, dpi), scale_for_dpi(size.height, dpi)}; }

Rect centered_in(const Rect& area, Size size) {
  const int width = std::clamp(size.width, 0, std::max(area.width(), 0));
  const int height = std::clamp(size.height, 0, std::max(area.height(), 0));
  const int left = area.left + (area.width() - width) / 2;
  const int top = area.top + (area.height() - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace brenvik::host
