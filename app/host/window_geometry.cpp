/*
 * Turns DPIs, monitor rectangles and pointer positions into sizes, placements and resize zones
 * with integer arithmetic alone, keeping no state. Opening and minimum sizes are first scaled from
 * 96 DPI and then fitted to the work area, the opening one through the shared centring. The zone
 * test takes its border already scaled.
 */
#include "app/host/window_geometry.h"

#include <algorithm>
#include <cstdint>

namespace brenvik::host {

int scale_for_dpi(int pixels, unsigned dpi) {
  const std::int64_t scaled = static_cast<std::int64_t>(pixels) * dpi;
  const std::int64_t half = default_dpi / 2;
  // Division truncates toward zero, so half a divisor is added with the value's own sign: 5 at 120
  // DPI gives (600 + 48) / 96 = 6, and -5 gives -6.
  return static_cast<int>(scaled >= 0 ? (scaled + half) / default_dpi : (scaled - half) / default_dpi);
}

Size scale_for_dpi(Size size, unsigned dpi) { return {scale_for_dpi(size.width, dpi), scale_for_dpi(size.height, dpi)}; }

Rect centered_in(const Rect& area, Size size) {
  // An inverted area has a negative width; the inner max keeps the upper bound at 0, since
  // std::clamp needs low <= high.
  const int width = std::clamp(size.width, 0, std::max(area.width(), 0));
  const int height = std::clamp(size.height, 0, std::max(area.height(), 0));
  const int left = area.left + (area.width() - width) / 2;
  const int top = area.top + (area.height() - height) / 2;
  return {left, top, left + width, top + height};
}

ResizeZone resize_zone(Size window, int x, int y, int border) {
  if (x < 0 || y < 0 || x >= window.width || y >= window.height || border <= 0) {
    return ResizeZone::none;
  }
  const int corner = 2 * border;
  const bool left = x < border;
  const bool right = x >= window.width - border;
  const bool top = y < border;
  const bool bottom = y >= window.height - border;
  const bool near_left = x < corner;
  const bool near_right = x >= window.width - corner;
  const bool near_top = y < corner;
  const bool near_bottom = y >= window.height - corner;
  // Corners are tested before plain edges, which would otherwise claim their points: with border
  // 6, (10, 3) is top_left, while (20, 3) is top.
  if ((top && near_left) || (left && near_top)) {
    return ResizeZone::top_left;
  }
  if ((top && near_right) || (right && near_top)) {
    return ResizeZone::top_right;
  }
  if ((bottom && near_left) || (left && near_bottom)) {
    return ResizeZone::bottom_left;
  }
  if ((bottom && near_right) || (right && near_bottom)) {
    return ResizeZone::bottom_right;
  }
  if (left) {
    return ResizeZone::left;
  }
  if (right) {
    return ResizeZone::right;
  }
  if (top) {
    return ResizeZone::top;
  }
  if (bottom) {
    return ResizeZone::bottom;
  }
  return ResizeZone::none;
}

int resize_border(unsigned dpi) { return scale_for_dpi(resize_border_at_96_dpi, dpi); }

Placement maximized_placement(const Rect& monitor, const Rect& work_area) {
  return {work_area.left - monitor.left, work_area.top - monitor.top, {work_area.width(), work_area.height()}};
}

Size minimum_track_size(unsigned dpi, Size work_area) {
  const Size minimum = scale_for_dpi(minimum_window_size, dpi == 0 ? default_dpi : dpi);
  // At 144 DPI the minimum is 1530 x 1035; a work area 1000 high cuts the height to 1000.
  const auto fit = [](int wanted, int available) { return available > 0 ? std::min(wanted, available) : wanted; };
  return {fit(minimum.width, work_area.width), fit(minimum.height, work_area.height)};
}

Rect initial_placement(const Rect& work_area, unsigned dpi) {
  return centered_in(work_area, scale_for_dpi(initial_window_size, dpi == 0 ? default_dpi : dpi));
}

}  // namespace brenvik::host
