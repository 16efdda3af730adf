#include "core/crypto/tavi_KeyContainer.h"

namespace Tavi::Crypto {

namespace {
std::wstring OrEmpty(const wchar_t* text)
{
    return text != nullptr ? std::wstring(text) : std::wstring();
}
} // namespace

CKeyContainer::CKeyContainer(const wchar_t* containerName, const wchar_t* uniqueName, DWORD keySpec)
    : m_strContainerName(OrEmpty(containerName)), m_strUniqueName(OrEmpty(uniqueName)), m_dwKeySpec(keySpec)
{
}

void CKeyContainer::Clear()
{
    m_strContainerName.clear();
    m_strUniqueName.clear();
    m_dwKeySpec = 0;
}

void CKeyContainer::Set(const wchar_t* containerName, const wchar_t* uniqueName, DWORD keySpec)
{
    Set(OrEmpty(containerName), OrEmpty(uniqueName), keySpec);
}

void CKeyContainer::Set(const std::wstring& containerName, const std::wstring& uniqueName, DWORD keySpec)
{
    m_strContainerName = containerName;
    m_strUniqueName = uniqueName;
    m_dwKeySpec = keySpec;
}

const wchar_t* CKeyContainer::GetContainerName() const
{
    return m_strContainerName.empty() ? nullptr : m_strContainerName.c_str();
}

const wchar_t* CKeyContainer::GetUniqueName() const
{
    return m_strUniqueName.empty() ? nullptr : m_strUniqueName.c_str();
}

bool CKeyContainer::operator==(const CKeyContainer& other) const
{
    return m_strContainerName == other.m_strContainerName && m_strUniqueName == other.m_strUniqueName &&
           m_dwKeySpec == other.m_dwKeySpec;
}

} // namespace Tavi::Crypto
