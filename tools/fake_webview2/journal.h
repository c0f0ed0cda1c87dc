#pragma once

#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

namespace fake_webview2 {

using Json = nlohmann::ordered_json;

// Appends one entry as a line of the journal named by BRENVIK_FAKE_WEBVIEW2_JOURNAL (no
// journal when it is not set). Each line is written whole by one write and never buffered,
// so a process that is killed still leaves every line it finished.
void write_journal(const Json& entry);

// Text the host handed over, as UTF-8 for the journal; a null pointer becomes JSON null.
Json text_or_null(const wchar_t* text);

// The IID in registry form, "{xxxxxxxx-xxxx-...}".
std::string iid_text(REFIID iid);

}  // namespace fake_webview2
