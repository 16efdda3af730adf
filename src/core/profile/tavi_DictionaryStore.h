// COidsDictionaryStore: an ordered list of typed OID dictionaries (copies owned by the store),
// the base of the registry and XML dictionary stores, which add loading, saving and closing.
// Duplicates and several dictionaries of one type are allowed.
//
// Failures are CExceptionImplEx<COidsDictionaryStore>: each list operation logs a caught
// failure at WARN and raises it wrapped with its own id (Add 572, Remove 573 around 576, Clear
// 575, GetCount 574, GetDictionary 577 around 576 for an index out of range, GetDictionaryByType
// 577 around 689 for a type other than SIGN_USAGE or 688 when no dictionary has the type).
#pragma once

#include "core/profile/tavi_TaviDictionary.h"

#include <cstdint>
#include <vector>

namespace Tavi::TaviProfile {

class COidsDictionaryStore {
public:
    COidsDictionaryStore();
    COidsDictionaryStore(const COidsDictionaryStore&) = default;
    virtual ~COidsDictionaryStore();
    // The list is replaced by copies of the other store's list.
    virtual COidsDictionaryStore& operator=(const COidsDictionaryStore& other);

    virtual void Load() = 0;
    virtual void Close() = 0;
    virtual void Save() = 0;

    // Appends a copy of the dictionary at the end.
    virtual void Add(const CTaviDictionary& dictionary);
    void AddDictionary(const CTaviDictionary& dictionary) { Add(dictionary); }
    // Removes the dictionary at the index; the later ones move up by one.
    virtual void Remove(std::uint32_t index);
    virtual void Clear();
    virtual std::uint32_t GetCount() const;
    // Assigns a copy of the dictionary at the index (entries, element name and type).
    virtual void GetDictionary(std::uint32_t index, CTaviDictionary& dictionary) const;
    // Assigns a copy of the first dictionary of the type, in list order.
    virtual void GetDictionaryByType(int type, CTaviDictionary& dictionary) const;

protected:
    std::vector<CTaviDictionary> m_dictionaries;
};

} // namespace Tavi::TaviProfile
