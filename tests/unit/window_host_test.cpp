/*
 * Checks the parts of the window host that need no window: the script text handed to the page, the
 * sequence of desktop-effect calls, and the arithmetic that sizes, places and hit-tests the
 * window. The effect tests pass in their own source of the handle and their own setter, so calls
 * can be recorded or made to fail. The geometry tests are tables of whole pixels based on sizes at
 * 96 dpi; a rectangle is given as left, top, right and bottom, with right and bottom one past the
 * last pixel.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/host/bridge_script.h"
#include "app/host/window_geometry.h"
#include "app/window_effects.h"
#include "bridge/call_dispatcher.h"

namespace brenvik {
namespace {

TEST(BridgeScript, CarriesThePublicMethodNamesInPlaceOfTheTokenAndNothingElseChanges) {
  const std::vector<std::string>& names = CallDispatcher::method_names();
  // Count and order both matter, because the list below is compared as text, with no spaces
  // between its items.
  ASSERT_EQ(names.size(), 9u);
  const std::string script = host::bridge_script(names);
  EXPECT_EQ(script.find("__BRENVIK_METHODS__"), std::string::npos);
  const std::string list =
      R"(["get_state","connect_market","disconnect_market","choose_pairing","toggle_service","open_site",)"
      R"("minimize_window","toggle_maximize","close_window"])";
  EXPECT_NE(script.find("const methodNames = " + list + ";"), std::string::npos) << script;
  for (const std::string& name : names) {
    // A leading underscore marks a private name, which must not be offered to the page.
    EXPECT_NE(name.front(), '_') << name;
  }
  // The rest is the shipped file byte for byte.
  const std::string_view shipped = host::BRIDGE_SCRIPT_TEMPLATE;
  const std::size_t at = shipped.find("__BRENVIK_METHODS__");
  ASSERT_NE(at, std::string_view::npos);
  // The token's position splits both texts. The heads must match up to it; the tails start at
  // different offsets, after the list in one and after the token in the other, because the two
  // differ in length.
  EXPECT_EQ(script.substr(0, at), shipped.substr(0, at));
  EXPECT_EQ(script.substr(at + list.size()), shipped.substr(at + std::string_view("__BRENVIK_METHODS__").size()));
}

// One recorded call. It keeps the value itself, since the pointer handed to the setter need not
// stay good once the call is over.
struct AttributeCall {
  std::uint64_t handle;
  unsigned attribute;
  int value;
  unsigned size;
  // Compares member by member, which lets two vectors of calls be compared for content and order
  // at once.
  bool operator==(const AttributeCall&) const = default;
};

TEST(WindowsEffects, SetsDarkModeCornersAndBackdropInOrderWhateverEachCallReturns) {
  struct Case {
    const char* name;
    std::vector<long> results;  // what each call returns
  };
  const Case cases[] = {
      {"all accepted", {0, 0, 0}},
      {"only dark mode known", {0, static_cast<long>(0x80070057), static_cast<long>(0x80070057)}},
      {"nothing known", {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AttributeCall> calls;
    apply_dwm_attributes([] { return std::optional<std::uint64_t>(0x1234); },
                         [&](std::uint64_t handle, unsigned attribute, const int* value, unsigned size) {
                           calls.push_back({handle, attribute, *value, size});
                           // The call was recorded just above, so size() - 1 is its index and the
                           // first call returns results[0]. Each row holds three results, one for
                           // each expected call.
                           return c.results[calls.size() - 1];
                         });
    // The same list serves each row: an error that a call returns does not stop the sequence,
    // unlike an exception, which the next test covers.
    const std::vector<AttributeCall> expected = {{0x1234, 20, 1, 4}, {0x1234, 33, 2, 4}, {0x1234, 38, 2, 4}};
    EXPECT_EQ(calls, expected);
  }
}

TEST(WindowsEffects, AFailureToMakeACallEndsTheSequenceSilently) {
  // Runs on through the four cases without a reset. It must still be 0 before the last one, so the
  // 2 at the end belongs to that case alone.
  int made = 0;
  const SetAttribute counting = [&](std::uint64_t, unsigned, const int*, unsigned) {
    ++made;
    return 0L;
  };
  apply_dwm_attributes([] { return std::optional<std::uint64_t>(); }, counting);
  EXPECT_EQ(made, 0) << "no handle, no call";
  // The exception must not come out of the function either; if it did, the test would fail here.
  apply_dwm_attributes([]() -> std::optional<std::uint64_t> { throw std::runtime_error("gone"); }, counting);
  EXPECT_EQ(made, 0) << "an unreadable handle, no call";
  apply_dwm_attributes([] { return std::optional<std::uint64_t>(7); }, SetAttribute{});
  EXPECT_EQ(made, 0) << "no DWM function, no call";
  apply_dwm_attributes([] { return std::optional<std::uint64_t>(7); },
                       [&](std::uint64_t, unsigned attribute, const int*, unsigned) -> long {
                         ++made;
                         // The first call goes through and the second throws after it was counted,
                         // which gives 2; a third would show that the sequence went on.
                         if (attribute == 33) {
                           throw std::runtime_error("call failed");
                         }
                         return 0;
                       });
  EXPECT_EQ(made, 2) << "the call after the failed one is skipped";
}

TEST(WindowGeometry, ScalesSizesForTheMonitorsDpi) {
  struct Case {
    unsigned dpi;
    host::Size initial;
    host::Size minimum;
  };
  // Sizes grow by dpi / 96 and are rounded to the nearest pixel: at 120 dpi the height 690 * 1.25
  // = 862.5 becomes 863, while 820 * 1.25 is exactly 1025.
  const Case cases[] = {
      {96, {1240, 820}, {1020, 690}},
      {120, {1550, 1025}, {1275, 863}},
      {144, {1860, 1230}, {1530, 1035}},
      {192, {2480, 1640}, {2040, 1380}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(host::scale_for_dpi(host::initial_window_size, c.dpi), c.initial);
    EXPECT_EQ(host::scale_for_dpi(host::minimum_window_size, c.dpi), c.minimum);
  }
}

TEST(WindowGeometry, CentresTheWindowInTheWorkAreaAndKeepsItInside) {
  struct Case {
    const char* name;
    host::Rect area;
    host::Size size;
    host::Rect expected;
  };
  // Half of the spare room goes on each side: (1920 - 1240) / 2 = 340 and (1040 - 820) / 2 = 110.
  // The area's own origin is added, so on the left monitor the window starts at -1600 + 180 =
  // -1420. In an area smaller than the window the result is the area itself.
  const Case cases[] = {
      {"primary monitor above a taskbar", {0, 0, 1920, 1040}, {1240, 820}, {340, 110, 1580, 930}},
      {"monitor left of the primary", {-1600, 0, 0, 860}, {1240, 820}, {-1420, 20, -180, 840}},
      {"work area smaller than the window", {0, 0, 1024, 728}, {1240, 820}, {0, 0, 1024, 728}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::centered_in(c.area, c.size), c.expected);
  }
}

}  // namespace
}  // namespace brenvik

namespace brenvik {
namespace {

TEST(WindowGeometry, EdgesAndCornersResizeAndTheInsideDoesNot) {
  using host::ResizeZone;
  const host::Size window{1240, 820};
  const int border = 6;
  struct Case {
    int x;
    int y;
    ResizeZone zone;
  };
  // Points are relative to the window, whose last column is 1239 and last row 819. An edge is as
  // deep as the border, so x = 5 is still left and x = 6 is not. A corner reaches twice as far
  // along each edge: (11, 0) is top_left and (12, 0) plain top. Points outside the window have no
  // zone.
  const Case cases[] = {
      {0, 400, ResizeZone::left},         {5, 400, ResizeZone::left},          {6, 400, ResizeZone::none},
      {1239, 400, ResizeZone::right},     {1234, 400, ResizeZone::right},      {1233, 400, ResizeZone::none},
      {600, 0, ResizeZone::top},          {600, 5, ResizeZone::top},           {600, 20, ResizeZone::none},
      {600, 819, ResizeZone::bottom},     {600, 814, ResizeZone::bottom},      {600, 813, ResizeZone::none},
      {0, 0, ResizeZone::top_left},       {11, 0, ResizeZone::top_left},       {0, 11, ResizeZone::top_left},
      {12, 0, ResizeZone::top},           {0, 12, ResizeZone::left},           {1239, 0, ResizeZone::top_right},
      {1228, 3, ResizeZone::top_right},   {0, 819, ResizeZone::bottom_left},   {1239, 819, ResizeZone::bottom_right},
      {1236, 810, ResizeZone::bottom_right}, {620, 410, ResizeZone::none},     {-1, 400, ResizeZone::none},
      {1240, 400, ResizeZone::none},      {600, 820, ResizeZone::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(host::resize_zone(window, c.x, c.y, border), c.zone);
  }
  EXPECT_EQ(host::resize_zone(window, 0, 400, 0), ResizeZone::none) << "no border, no zone";
}

TEST(WindowGeometry, TheBorderAndTheMinimumFollowTheDpi) {
  struct Case {
    unsigned dpi;
    int border;
    host::Size minimum;
  };
  // A dpi of 0 must give the same minimum as 96.
  const Case cases[] = {{96, 6, {1020, 690}}, {144, 9, {1530, 1035}}, {192, 12, {2040, 1380}}, {0, 6, {1020, 690}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // The border is not checked for a dpi of 0; the 6 in that row just fills the field.
    if (c.dpi != 0) {
      EXPECT_EQ(host::resize_border(c.dpi), c.border);
    }
    EXPECT_EQ(host::minimum_track_size(c.dpi, {3840, 2160}), c.minimum);
    EXPECT_EQ(host::minimum_track_size(c.dpi, {}), c.minimum) << "an unknown work area limits nothing";
  }
}

// Each axis is limited by itself. At 120 dpi on 1366 x 728 the scaled minimum of 1275 x 863 keeps
// its width and is cut to 728 in height, while the scaled initial size of 1550 x 1025 is cut on
// both axes.
TEST(WindowGeometry, TheMinimumAndTheInitialSizeNeverExceedTheWorkArea) {
  struct Case {
    unsigned dpi;
    host::Size work_area;
    host::Size minimum;
    host::Size initial;
  };
  // 100, 125, 150 and 200 % on the work areas of common laptop and desktop screens.
  const Case cases[] = {
      {96, {1920, 1040}, {1020, 690}, {1240, 820}},   {96, {1920, 1008}, {1020, 690}, {1240, 820}},
      {96, {1366, 728}, {1020, 690}, {1240, 728}},    {96, {1280, 680}, {1020, 680}, {1240, 680}},
      {120, {1920, 1040}, {1275, 863}, {1550, 1025}}, {120, {1920, 1008}, {1275, 863}, {1550, 1008}},
      {120, {1366, 728}, {1275, 728}, {1366, 728}},   {120, {1280, 680}, {1275, 680}, {1280, 680}},
      {144, {1920, 1040}, {1530, 1035}, {1860, 1040}}, {144, {1920, 1008}, {1530, 1008}, {1860, 1008}},
      {144, {1366, 728}, {1366, 728}, {1366, 728}},   {144, {1280, 680}, {1280, 680}, {1280, 680}},
      {192, {1920, 1040}, {1920, 1040}, {1920, 1040}}, {192, {1920, 1008}, {1920, 1008}, {1920, 1008}},
      {192, {1366, 728}, {1366, 728}, {1366, 728}},   {192, {1280, 680}, {1280, 680}, {1280, 680}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi on " + std::to_string(c.work_area.width) + "x" +
                 std::to_string(c.work_area.height));
    EXPECT_EQ(host::minimum_track_size(c.dpi, c.work_area), c.minimum);
    // Placed in a work area away from the origin (a monitor left of the primary), it stays inside.
    const host::Rect area{-c.work_area.width + 62, 0, 62, c.work_area.height};
    // The shifted area keeps the width of the row: for 1920 it runs from -1858 to 62.
    const host::Rect placed = host::initial_placement(area, c.dpi);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((host::Size{placed.width(), placed.height()}), c.initial);
    EXPECT_GE(placed.left, area.left);
    EXPECT_GE(placed.top, area.top);
    EXPECT_LE(placed.right, area.right);
    EXPECT_LE(placed.bottom, area.bottom);
  }
}

TEST(WindowGeometry, AMaximizedWindowFillsItsMonitorsWorkAreaOnly) {
  struct Case {
    const char* name;
    host::Rect monitor;
    host::Rect work;
    host::Placement expected;
  };
  // The expected position is relative to the monitor and not to the whole desktop: a work area
  // starting at y = -152 on a monitor starting at y = -200 gives 48. The height is that of the
  // work area, 1240 + 152 = 1392.
  const Case cases[] = {
      {"taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 0, {1920, 1040}}},
      {"taskbar on the left", {0, 0, 1920, 1080}, {62, 0, 1920, 1080}, {62, 0, {1858, 1080}}},
      {"second monitor left of the primary, taskbar on top", {-2560, -200, 0, 1240}, {-2560, -152, 0, 1240},
       {0, 48, {2560, 1392}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::maximized_placement(c.monitor, c.work), c.expected);
  }
}

}  // namespace
}  // namespace brenvik
