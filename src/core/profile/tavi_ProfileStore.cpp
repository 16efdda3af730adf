#include "core/profile/tavi_ProfileStore.h"

#include "core/base/tavi_exception.h"
#include "platform/registry/hive.h"
#include "platform/win/winerror.h"

#include <filesystem>
#include <system_error>

TAVI_SOURCE_FILE("src/profile/tavi_ProfileStore")

namespace Tavi::TaviProfile {

namespace {

[[noreturn]] void Fail(int line, int id)
{
    throw CExceptionImplEx<CTaviProfileStore>(s_szTaviSourceFile, line, CErrorIdSpec(id, 0));
}

std::string Fold(const std::wstring& id)
{
    return velmora::registry::FoldName(id);
}

} // namespace

CTaviProfileStore::CTaviProfileStore() = default;

CTaviProfileStore::~CTaviProfileStore() = default;

CTaviProfileStore& CTaviProfileStore::operator=(const CTaviProfileStore& other)
{
    if (this != &other) {
        m_profiles = other.m_profiles;
        m_defaultProfileID = other.m_defaultProfileID;
        m_loaded = other.m_loaded;
        m_userOids = other.m_userOids;
        m_defaultSettings = other.m_defaultSettings;
        m_archiveEntries = other.m_archiveEntries;
    }
    return *this;
}

void CTaviProfileStore::Clear()
{
    m_profiles.clear();
    m_defaultProfileID.clear();
    m_archiveEntries.clear();
    m_userOids.SetOids(Crypto::COids());
    m_defaultSettings.Clear();
}

unsigned CTaviProfileStore::GetCount(unsigned& count) const
{
    count = static_cast<unsigned>(m_profiles.size());
    return count;
}

long long CTaviProfileStore::IndexOf(const std::wstring& id) const
{
    for (size_t i = 0; i < m_profiles.size(); ++i)
        if (SameId(m_profiles[i].ID, id))
            return static_cast<long long>(i);
    return -1;
}

CTaviProfile& CTaviProfileStore::GetProfile(std::uint64_t index, CTaviProfile& out) const
{
    TAVI_TRY
    {
        if (index >= m_profiles.size())
            Fail(__LINE__, 105);
        out = m_profiles[index];
        return out;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 139, std::wstring())
}

std::wstring& CTaviProfileStore::GetProfileID(std::uint64_t index, std::wstring& out) const
{
    TAVI_TRY
    {
        if (index >= m_profiles.size())
            Fail(__LINE__, 104);
        out = m_profiles[index].ID;
        return out;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 140, std::wstring())
}

bool CTaviProfileStore::FindProfile(const std::wstring& id, CTaviProfile& out) const
{
    TAVI_TRY
    {
        const long long i = IndexOf(id);
        if (i < 0)
            return false;
        out = m_profiles[static_cast<size_t>(i)];
        return true;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 141, std::wstring())
}

void CTaviProfileStore::AddProfile(const CTaviProfile& profile)
{
    TAVI_TRY
    {
        // The ID names the profile's registry key: it must be one key name.
        if (!IsUsableId(profile.ID))
            throw CExceptionImplEx<CTaviProfileStore>(s_szTaviSourceFile, __LINE__,
                                                      CErrorIdSpec(ERROR_INVALID_PARAMETER, 2),
                                                      L"Profile ID \"" + profile.ID + L"\"");
        const long long i = IndexOf(profile.ID);
        if (i >= 0)
            m_profiles[static_cast<size_t>(i)] = profile;
        else
            m_profiles.push_back(profile);
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 142, std::wstring())
}

void CTaviProfileStore::RemoveProfile(int index)
{
    TAVI_TRY
    {
        if (m_profiles.empty())
            Fail(__LINE__, 106);
        if (index < 0 || static_cast<size_t>(index) >= m_profiles.size())
            Fail(__LINE__, 107);
        const std::wstring id = m_profiles[static_cast<size_t>(index)].ID;
        std::wstring package;
        if (IsArchiveEntry(id, &package)) {
            // The package file of an entry the store registered; a folder is never removed.
            std::error_code ec;
            const std::filesystem::path path(ToAnsi(package));
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
                std::filesystem::remove(path, ec);
            m_archiveEntries.erase(Fold(id));
        }
        const bool wasDefault = !m_defaultProfileID.empty() && SameId(id, m_defaultProfileID);
        m_profiles.erase(m_profiles.begin() + index);
        if (wasDefault)
            m_defaultProfileID.clear();
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 143, std::wstring())
}

void CTaviProfileStore::RemoveProfile(const CTaviProfile& profile)
{
    TAVI_TRY
    {
        if (m_profiles.empty())
            Fail(__LINE__, 106);
        const long long i = IndexOf(profile.ID);
        if (i < 0)
            Fail(__LINE__, 107);
        const bool wasDefault = !m_defaultProfileID.empty() && SameId(profile.ID, m_defaultProfileID);
        m_archiveEntries.erase(Fold(m_profiles[static_cast<size_t>(i)].ID));
        m_profiles.erase(m_profiles.begin() + i);
        if (wasDefault)
            m_defaultProfileID.clear();
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 143, std::wstring())
}

CTaviProfile& CTaviProfileStore::GetDefaultProfile(CTaviProfile& out) const
{
    TAVI_TRY
    {
        if (m_profiles.empty())
            Fail(__LINE__, 106);
        const long long i = m_defaultProfileID.empty() ? -1 : IndexOf(m_defaultProfileID);
        if (i < 0)
            Fail(__LINE__, 109);
        out = m_profiles[static_cast<size_t>(i)];
        return out;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 109, std::wstring())
}

const std::wstring& CTaviProfileStore::SetDefaultProfile(std::uint64_t index)
{
    TAVI_TRY
    {
        if (m_profiles.empty())
            Fail(__LINE__, 106);
        if (index >= m_profiles.size())
            Fail(__LINE__, 105);
        m_defaultProfileID = m_profiles[index].ID;
        return m_defaultProfileID;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 144, std::wstring())
}

void CTaviProfileStore::SetDefaultProfile(const CTaviProfile& profile)
{
    TAVI_TRY
    {
        if (profile.ID.empty()) {
            m_defaultProfileID.clear();
            return;
        }
        if (m_profiles.empty())
            Fail(__LINE__, 106);
        const long long i = IndexOf(profile.ID);
        if (i < 0)
            Fail(__LINE__, 107);
        m_defaultProfileID = m_profiles[static_cast<size_t>(i)].ID;
    }
    TAVI_CATCH_WRAP(CTaviProfileStore, 144, std::wstring())
}

bool CTaviProfileStore::IsArchiveEntry(const std::wstring& id, std::wstring* packagePath) const
{
    const auto it = m_archiveEntries.find(Fold(id));
    if (it == m_archiveEntries.end())
        return false;
    if (packagePath)
        *packagePath = it->second;
    return true;
}

void CTaviProfileStore::MarkArchiveEntry(const std::wstring& id, const std::wstring& packagePath)
{
    m_archiveEntries[Fold(id)] = packagePath;
}

} // namespace Tavi::TaviProfile
