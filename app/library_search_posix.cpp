#include "app/library_search.h"

namespace brenvik {

void narrow_library_search() {}

}  // namespace brenvik
