#pragma once
// Fills "{key}" places of a text template (receiver URLs and bodies, journal lines).
#include <map>
#include <string>

namespace qoks {

// Scans for "{", then the first "}" after it; when the text between them is a key of `values`
// the whole "{key}" is replaced by its value and the scan goes on after the inserted value
// (values are never scanned again); an unknown key stays as written and the scan goes on after
// its "}". "{{plate}}" therefore stays as written.
std::string fillTemplate(const std::string& text, const std::map<std::string, std::string>& values);

}  // namespace qoks
