#pragma once

namespace brenvik::host {

// Window geometry as plain numbers, so the rules can be tested on any system. Sizes are in
// 96-DPI pixels unless a DPI is given.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

inline constexpr Size initial_window_size{1240, 820};
inline constexpr Size minimum_window_size{1020, 690};
inline constexpr unsigned default_dpi = 96;

// Pixels at 96 DPI in the pixels of `dpi`, rounded to the nearest.
int scale_for_dpi(int pixels, unsigned dpi);
Size scale_for_dpi(Size size, unsigned dpi);

// A window of `size` centred in `area` (a monitor's work area), kept inside it: a window
// larger than the area is shrunk to it.
Rect centered_in(const Rect& area, Size size);

}  // namespace brenvik::host
