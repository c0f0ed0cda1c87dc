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

// The edge or corner of a window that a point grabs for resizing, or none. A corner reaches
// twice the border's thickness along each of its edges, so it is easy to catch.
enum class ResizeZone { none, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right };
// `x` and `y` are relative to the window's top-left corner; `window` is its whole size.
ResizeZone resize_zone(Size window, int x, int y, int border);

// The thickness of the band along the edges that resizes the window.
inline constexpr int resize_border_at_96_dpi = 6;
int resize_border(unsigned dpi);

// Where a maximized window goes: the work area of its monitor (the taskbar stays visible),
// as a position relative to the monitor's top-left corner and a size.
struct Placement {
  int x = 0;
  int y = 0;
  Size size;
  bool operator==(const Placement&) const = default;
};
Placement maximized_placement(const Rect& monitor, const Rect& work_area);

// The smallest size the user may give the window at a DPI, on a monitor whose work area is
// `work_area`: never larger than that area, or the window would reach under the taskbar and
// could not be made small enough to fit. An empty area (unknown) limits nothing.
Size minimum_track_size(unsigned dpi, Size work_area);

// Where the window opens: its initial size at the DPI, centred in the work area and no
// larger than it.
Rect initial_placement(const Rect& work_area, unsigned dpi);

}  // namespace brenvik::host
