#include <windows.h>

#include "app/library_search.h"

namespace brenvik {

void narrow_library_search() {
  // The default order includes the current folder, where a downloaded DLL may wait for the
  // open-file dialog or the shell to load it. Both calls only narrow the search: a system
  // that refused them would keep its default order, which is no reason not to start.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  SetDllDirectoryW(L"");
}

}  // namespace brenvik
