#include "Common/Kelu/kelu_resstring.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace Kelu {

namespace {

struct BuiltIn {
    UINT id;
    const wchar_t* text;
};

constexpr BuiltIn kBuiltInStrings[] = {
    {IDS_KELU_INVALID_PARAMETER_TYPE, L"Parameters of invalid type were transferred"},
    {IDS_KELU_OUT_OF_MEMORY, L"There is not enough free memory to complete the operation"},
    {IDS_KELU_CREATE_COM_OBJECT, L"Error creating COM-object"},
    {IDS_KELU_INVALID_INTERFACE, L"Invalid interface"},
    {IDS_KELU_INTERNAL_ERROR, L"Internal error"},
    {IDS_KELU_ARRAY_ACCESS, L"File names array access error."},
    {IDS_KELU_ARRAY_READ_ITEM, L"Error reading item from file names array."},
    {IDS_KELU_ARRAY_FINALIZE, L"Error finalizing work with file names array."},
    {IDS_KELU_ARRAY_ADD_ITEM, L"Error adding item to file names array."},
    {IDS_KELU_NOT_BYTE_ARRAY, L"The value is not an array of bytes"},
    {IDS_KELU_INVALID_ARGUMENT, L"Invalid argument"},
    {IDS_KELU_UNKNOWN_ERROR, L"Unknown internal error"},
};

constexpr size_t kMaxLength = 1024;

struct Table {
    std::shared_mutex mutex;
    std::map<UINT, std::wstring> strings;

    Table()
    {
        for (const BuiltIn& s : kBuiltInStrings)
            strings.emplace(s.id, s.text);
    }
};

Table& TheTable()
{
    static Table table;
    return table;
}

} // namespace

int LoadResString(std::wstring& text, UINT id)
{
    text.clear();
    Table& table = TheTable();
    std::shared_lock lock(table.mutex);
    auto found = table.strings.find(id);
    if (found == table.strings.end())
        return 0;
    text = found->second.substr(0, kMaxLength);
    return static_cast<int>(text.size());
}

int LoadResString(CString& text, UINT id)
{
    std::wstring loaded;
    int length = LoadResString(loaded, id);
    text = loaded;
    return length;
}

void RegisterResStrings(const std::vector<std::pair<UINT, std::wstring>>& strings)
{
    Table& table = TheTable();
    std::unique_lock lock(table.mutex);
    for (const auto& [id, text] : strings)
        table.strings[id] = text;
}

CResString::CResString(UINT id)
{
    LoadResString(*this, id);
}

} // namespace Kelu
