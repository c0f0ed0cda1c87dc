#pragma once

namespace brenvik {

// Narrows where DLLs are looked for, for the rest of the process: on Windows the
// executable's folder and the system folder only (never the current folder, nor PATH),
// also for what Windows' own components load later for the manager; elsewhere nothing.
// Called first in main, before anything else is loaded.
void narrow_library_search();

}  // namespace brenvik
