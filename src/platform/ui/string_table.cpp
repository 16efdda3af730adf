#include "platform/ui/string_table.h"

#include <map>
#include <mutex>

namespace velmora::ui {

namespace {

std::mutex g_mutex;
std::map<std::string, std::map<int, std::wstring>>& Tables()
{
    static std::map<std::string, std::map<int, std::wstring>> tables;
    return tables;
}

} // namespace

void RegisterStrings(const std::string& deliverable, std::initializer_list<std::pair<int, const wchar_t*>> texts)
{
    std::lock_guard lock(g_mutex);
    auto& table = Tables()[deliverable];
    for (const auto& [id, text] : texts)
        table[id] = text;
}

std::wstring LoadUiString(const std::string& deliverable, int id)
{
    std::lock_guard lock(g_mutex);
    auto table = Tables().find(deliverable);
    if (table == Tables().end())
        return {};
    auto it = table->second.find(id);
    return it == table->second.end() ? std::wstring() : it->second;
}

} // namespace velmora::ui
