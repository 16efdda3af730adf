#include "core/profile/tavi_DictionaryStore.h"

#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/profile/tavi_DictionaryStore")

namespace Tavi::TaviProfile {

COidsDictionaryStore::COidsDictionaryStore() = default;

COidsDictionaryStore::~COidsDictionaryStore() = default;

COidsDictionaryStore& COidsDictionaryStore::operator=(const COidsDictionaryStore& other)
{
    if (this != &other)
        m_dictionaries = other.m_dictionaries;
    return *this;
}

void COidsDictionaryStore::Add(const CTaviDictionary& dictionary)
{
    TAVI_TRY
    {
        m_dictionaries.push_back(dictionary);
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 572, std::wstring())
}

void COidsDictionaryStore::Remove(std::uint32_t index)
{
    TAVI_TRY
    {
        if (index >= m_dictionaries.size())
            TAVI_THROW(COidsDictionaryStore, CErrorIdSpec(576, 0));
        m_dictionaries.erase(m_dictionaries.begin() + index);
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 573, std::wstring())
}

void COidsDictionaryStore::Clear()
{
    TAVI_TRY
    {
        m_dictionaries.clear();
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 575, std::wstring())
}

std::uint32_t COidsDictionaryStore::GetCount() const
{
    TAVI_TRY
    {
        return static_cast<std::uint32_t>(m_dictionaries.size());
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 574, std::wstring())
}

void COidsDictionaryStore::GetDictionary(std::uint32_t index, CTaviDictionary& dictionary) const
{
    TAVI_TRY
    {
        if (index >= m_dictionaries.size())
            TAVI_THROW(COidsDictionaryStore, CErrorIdSpec(576, 0));
        dictionary = m_dictionaries[index];
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 577, std::wstring())
}

void COidsDictionaryStore::GetDictionaryByType(int type, CTaviDictionary& dictionary) const
{
    TAVI_TRY
    {
        if (type != SIGN_USAGE)
            TAVI_THROW(COidsDictionaryStore, CErrorIdSpec(689, 0));
        for (const auto& d : m_dictionaries) {
            if (d.GetType() == type) {
                dictionary = d;
                return;
            }
        }
        TAVI_THROW(COidsDictionaryStore, CErrorIdSpec(688, 0));
    }
    TAVI_CATCH_WRAP(COidsDictionaryStore, 577, std::wstring())
}

} // namespace Tavi::TaviProfile
