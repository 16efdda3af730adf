// CKeyContainer: one key container of a provider, by its name and unique name, with its key spec.
#pragma once

#include "platform/win/wintypes.h"

#include <string>

namespace Tavi::Crypto {

class CKeyContainer {
public:
    // Null names give empty texts.
    CKeyContainer(const wchar_t* containerName = nullptr, const wchar_t* uniqueName = nullptr, DWORD keySpec = 0);
    CKeyContainer(const CKeyContainer&) = default;
    CKeyContainer& operator=(const CKeyContainer&) = default;
    virtual ~CKeyContainer() = default;

    // Empties both names and the key spec; m_strExtra keeps its value.
    virtual void Clear();

    void Set(const wchar_t* containerName, const wchar_t* uniqueName, DWORD keySpec);
    void Set(const std::wstring& containerName, const std::wstring& uniqueName, DWORD keySpec);

    // Null when the text is empty.
    const wchar_t* GetContainerName() const;
    const wchar_t* GetUniqueName() const;
    DWORD GetKeySpec() const { return m_dwKeySpec; }

    // Both names (exact) and the key spec; m_strExtra is not compared.
    bool operator==(const CKeyContainer& other) const;
    bool operator!=(const CKeyContainer& other) const { return !(*this == other); }

    std::wstring m_strContainerName;
    std::wstring m_strUniqueName;
    std::wstring m_strExtra;
    DWORD m_dwKeySpec = 0;
};

} // namespace Tavi::Crypto
