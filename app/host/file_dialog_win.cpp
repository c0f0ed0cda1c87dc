/*
 * Shows the system's file picker and turns what the user picked into UTF-8 paths. The request's
 * filters, folder and multiple flag are set on the dialog first, since Show blocks until the user
 * is done. Failing to create, show or read the dialog is returned as a Failure with the system's
 * text, while setup steps that fail are passed over and the dialog still opens.
 */
#include "app/host/file_dialog_win.h"

#include <shobjidl.h>

#include <string>
#include <vector>

#include "app/host/com_win.h"
#include "base/text.h"

namespace brenvik::host {

namespace {

// "JSON files (*.json)" → the pattern in its last parentheses; the whole text names it.
std::wstring filter_pattern(const std::string& filter) {
  // Searching from the end lets a description hold parentheses of its own: "Data (old) (*.csv)"
  // gives "*.csv".
  const std::size_t open = filter.rfind('(');
  const std::size_t close = filter.rfind(')');
  // Without a usable pair, as in "All files" or ")(", the filter matches every file.
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return L"*.*";
  }
  return widen(filter.substr(open + 1, close - open - 1));
}

}  // namespace

Outcome<FileChoice> show_open_file_dialog(HWND owner, const OpenFileRequest& request) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const std::string& filter : request.filters) {
    names.push_back(widen(filter));
    patterns.push_back(filter_pattern(filter));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  // A second loop, because the specs hold bare pointers into both vectors: had they been taken
  // while the vectors still grew, a reallocation could leave them dangling.
  for (std::size_t i = 0; i < names.size(); ++i) {
    specs.push_back({names[i].c_str(), patterns[i].c_str()});
  }
  if (!specs.empty()) {
    (void)dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  FILEOPENDIALOGOPTIONS options = 0;
  (void)dialog->GetOptions(&options);
  // Added to the dialog's own defaults. FOS_FORCEFILESYSTEM limits the choice to items with a real
  // path, which SIGDN_FILESYSPATH below needs, and FOS_NOCHANGEDIR keeps the process's working
  // directory as it was.
  options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (request.multiple) {
    options |= FOS_ALLOWMULTISELECT;
  }
  (void)dialog->SetOptions(options);
  // A folder that is missing or cannot be parsed is skipped, and the dialog picks its own starting
  // place.
  if (ComPtr<IShellItem> folder; SUCCEEDED(SHCreateItemFromParsingName(request.folder.wstring().c_str(), nullptr,
                                                                       IID_PPV_ARGS(&folder)))) {
    (void)dialog->SetFolder(folder.Get());
  }

  result = dialog->Show(owner);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return FileChoice{};
  }
  if (FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  ComPtr<IShellItemArray> items;
  if (result = dialog->GetResults(&items); FAILED(result)) {
    return Failure{system_error_text(static_cast<unsigned long>(result))};
  }
  DWORD count = 0;
  (void)items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    CoTaskString path;
    // An item without a readable path is left out, so there can be fewer paths than `count`.
    if (SUCCEEDED(items->GetItemAt(i, &item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()))) {
      paths.push_back(narrow(path.view()));
    }
  }
  // Also covers a failed GetCount, which leaves count at 0; the caller sees the same result as
  // after a cancel.
  if (paths.empty()) {
    return FileChoice{};
  }
  if (!request.multiple) {
    return FileChoice{paths.front()};
  }
  return FileChoice{std::move(paths)};
}

}  // namespace brenvik::host
