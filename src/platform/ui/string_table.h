// String tables per deliverable: each module registers its texts by id (compiled in) and reads
// them by deliverable name and id.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace velmora::ui {

// Adds (or replaces) texts of a deliverable's table.
void RegisterStrings(const std::string& deliverable, std::initializer_list<std::pair<int, const wchar_t*>> texts);
// The text, or empty when the table has no such id.
std::wstring LoadUiString(const std::string& deliverable, int id);

} // namespace velmora::ui
