#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/outcome.h"

namespace brenvik::host {

struct OpenFileRequest {
  std::filesystem::path folder;
  // Each a description with its pattern in parentheses: "JSON files (*.json)".
  std::vector<std::string> filters;
  bool multiple = false;
};

// What an open-file dialog gives: nothing (closed without a choice), one path, or a list.
using FileChoice = std::variant<std::monostate, std::string, std::vector<std::string>>;

// The window the bridge drives. Every operation may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual void minimize() = 0;
  // Restores the window when it is maximized, else maximizes it, deciding from the window's
  // own state: the system (a title-bar double-click, Win+Up, snapping) may have changed it
  // since the bridge last asked. True when it maximized the window.
  virtual bool toggle_maximize() = 0;
  virtual void destroy() = 0;
  // Waits until the user closes the dialog.
  virtual Outcome<FileChoice> open_file_dialog(const OpenFileRequest& request) = 0;
};

}  // namespace brenvik::host
