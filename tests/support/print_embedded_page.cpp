// Writes the page that the manager embeds, byte for byte, to standard output: the test of the
// page's assembly compares it with the document that the page tests load.
#include <cstdio>

#include "app/page_template.h"

int main() {
  const std::size_t written = std::fwrite(brenvik::HTML.data(), 1, brenvik::HTML.size(), stdout);
  return written == brenvik::HTML.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
