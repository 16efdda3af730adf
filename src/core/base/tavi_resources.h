// Text catalogues: the stand-in for string tables of resource-only libraries.
//
// A catalogue is a UTF-8 text file of lines "id<TAB>text"; blank lines and lines that begin with
// '#' are ignored. In a text, "\n", "\r", "\t" and "\\" stand for a line feed, a carriage return,
// a tab and a backslash.
#pragma once

#include <string>

namespace Tavi {

// The text of an id in the catalogue at path; empty when the file or the id is missing.
// Catalogues are parsed once and cached; a file that changes on disk is read again.
std::wstring LookupCatalogueText(const std::wstring& path, int id);

} // namespace Tavi
