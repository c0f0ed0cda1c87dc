/*
 * Checks the zoom rules of the window host: which key press means which command, which factor
 * follows the current one, and how a factor is kept in range. Commands are compared by name, so a
 * press that means nothing can stand in the same table as "none". The factor tables cover exact
 * steps, rounded ones, values between steps, values out of range and values that are not finite.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/host/zoom_steps.h"

namespace brenvik::host {
namespace {

std::string name_of(std::optional<ZoomCommand> command) {
  if (!command) {
    return "none";
  }
  switch (*command) {
    case ZoomCommand::zoom_in:
      return "in";
    case ZoomCommand::zoom_out:
      return "out";
    case ZoomCommand::reset:
      return "reset";
  }
  // Reached by a value that is none of the three commands; it keeps the function from ending
  // without a return.
  return "?";
}

TEST(ZoomKeys, CtrlWithPlusMinusOrZeroOnEitherKeyboardZoomsAndNothingElseDoes) {
  struct Case {
    const char* name;
    KeyPress key;
    const char* expected;
  };
  // The fields of a key press are, in order, whether the key goes down, its virtual-key code, Ctrl
  // and Alt. Windows reports AltGr as Ctrl and Alt together, and that combination may be typing a
  // character, so it must not zoom.
  const std::vector<Case> cases = {
      {"Ctrl+Plus", {true, 0xBB, true, false}, "in"},
      {"Ctrl+keypad Plus", {true, 0x6B, true, false}, "in"},
      {"Ctrl+Minus", {true, 0xBD, true, false}, "out"},
      {"Ctrl+keypad Minus", {true, 0x6D, true, false}, "out"},
      {"Ctrl+0", {true, 0x30, true, false}, "reset"},
      {"Ctrl+keypad 0", {true, 0x60, true, false}, "reset"},
      {"Plus alone types", {true, 0xBB, false, false}, "none"},
      {"keypad Minus alone types", {true, 0x6D, false, false}, "none"},
      {"0 alone types", {true, 0x30, false, false}, "none"},
      {"Ctrl+Alt+Plus is AltGr", {true, 0xBB, true, true}, "none"},
      {"Alt+Minus", {true, 0xBD, false, true}, "none"},
      {"Ctrl+Alt+0 is AltGr", {true, 0x30, true, true}, "none"},
      {"letting go of Ctrl+Plus", {false, 0xBB, true, false}, "none"},
      {"letting go of Ctrl+0", {false, 0x30, true, false}, "none"},
      {"Ctrl+1", {true, 0x31, true, false}, "none"},
      {"Ctrl+keypad 1", {true, 0x61, true, false}, "none"},
      {"Ctrl+P", {true, 'P', true, false}, "none"},
      {"Ctrl+A", {true, 'A', true, false}, "none"},
      {"Ctrl+Escape", {true, 0x1B, true, false}, "none"},
      {"Ctrl (alone)", {true, 0x11, true, false}, "none"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(name_of(zoom_command_for(row.key)), row.expected);
  }
}

TEST(ZoomKeys, StepsGoThroughTheBrowsersFactorsFromTheCurrentOneAndStopAtHalfAndThreeTimes) {
  struct Case {
    double current;
    ZoomCommand command;
    double expected;
  };
  // The next step must lie beyond the current factor, with some tolerance for rounding. Zooming
  // out from 0.67, slightly above 2/3, gives 0.5 and not 2/3, which would look like no step. A
  // factor past a bound is first brought back to it, so 5.0 counts as 3.0 and zooming out gives
  // 2.5. NaN counts as 1.0 and goes to 1.1.
  const std::vector<Case> cases = {
      {1.0, ZoomCommand::zoom_in, 1.1},
      {1.1, ZoomCommand::zoom_in, 1.25},
      {1.25, ZoomCommand::zoom_in, 1.5},
      {2.0, ZoomCommand::zoom_in, 2.5},
      {2.5, ZoomCommand::zoom_in, 3.0},
      {3.0, ZoomCommand::zoom_in, 3.0},  // the upper bound holds
      {1.0, ZoomCommand::zoom_out, 0.9},
      {0.9, ZoomCommand::zoom_out, 0.8},
      {0.75, ZoomCommand::zoom_out, 2.0 / 3.0},
      {2.0 / 3.0, ZoomCommand::zoom_out, 0.5},
      {0.5, ZoomCommand::zoom_out, 0.5},  // the lower bound holds
      {0.67, ZoomCommand::zoom_out, 0.5},  // a step the engine handed back rounded
      {0.67, ZoomCommand::zoom_in, 0.75},
      {1.1000001, ZoomCommand::zoom_in, 1.25},
      // Between two steps, as the mouse wheel leaves it: the next step on the way.
      {1.3, ZoomCommand::zoom_in, 1.5},
      {1.3, ZoomCommand::zoom_out, 1.25},
      {0.55, ZoomCommand::zoom_out, 0.5},
      {2.9, ZoomCommand::zoom_in, 3.0},
      // Outside the range (a zoom the host did not keep in): back at the bound first.
      {5.0, ZoomCommand::zoom_in, 3.0},
      {5.0, ZoomCommand::zoom_out, 2.5},
      {0.25, ZoomCommand::zoom_out, 0.5},
      {0.25, ZoomCommand::zoom_in, 2.0 / 3.0},
      {std::numeric_limits<double>::quiet_NaN(), ZoomCommand::zoom_in, 1.1},
      // Ctrl+0 goes back to 100 % from anywhere.
      {2.5, ZoomCommand::reset, 1.0},
      {0.5, ZoomCommand::reset, 1.0},
      {1.3, ZoomCommand::reset, 1.0},
      {1.0, ZoomCommand::reset, 1.0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.current) + " " + name_of(row.command));
    EXPECT_DOUBLE_EQ(next_zoom_factor(row.current, row.command), row.expected);
  }
}

TEST(ZoomKeys, PressingOnAndOnWalksEveryStepOnceAndStopsAtTheEnds) {
  std::vector<double> walked = {1.0};
  for (int press = 0; press < 20; ++press) {
    walked.push_back(next_zoom_factor(walked.back(), ZoomCommand::zoom_in));
  }
  // Entry 0 is the starting factor, so 3.0 is reached at the seventh press, and the 13 presses
  // after it must change nothing.
  EXPECT_EQ(walked[7], 3.0);
  EXPECT_EQ(walked.back(), 3.0);
  double factor = 3.0;
  std::vector<double> down;
  // The press count ends the loop even if a step got stuck above the minimum.
  for (int press = 0; press < 20 && factor > minimum_zoom_factor; ++press) {
    factor = next_zoom_factor(factor, ZoomCommand::zoom_out);
    down.push_back(factor);
  }
  // The walk starts at 3.0 but does not record it, so the reversed table is compared from its
  // second entry. This needs a table in rising order that ends at 3.0. The comparison is exact, so
  // the function has to return the table's own values.
  EXPECT_EQ(down, (std::vector<double>(std::rbegin(zoom_steps) + 1, std::rend(zoom_steps))));
}

TEST(ZoomKeys, AnyZoomIsKeptBetweenHalfAndThreeTimes) {
  struct Case {
    double factor;
    double expected;
  };
  // Infinity goes back to 1.0, while a factor that is merely too large, such as 5.0, is cut to
  // 3.0.
  for (const Case& row : std::vector<Case>{{1.3, 1.3},
                                           {0.5, 0.5},
                                           {3.0, 3.0},
                                           {4.0, 3.0},
                                           {5.0, 3.0},
                                           {0.25, 0.5},
                                           {1.0 / 3.0, 0.5},
                                           {std::numeric_limits<double>::infinity(), 1.0}}) {
    SCOPED_TRACE(row.factor);
    EXPECT_DOUBLE_EQ(zoom_within_range(row.factor), row.expected);
  }
}

}  // namespace
}  // namespace brenvik::host
