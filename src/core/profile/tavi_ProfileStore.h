// CTaviProfileStore: the in-memory side of the profile stores (registry and XML): the ordered
// list of profiles, the default profile ID, the store's user OID dictionary, a default-settings
// profile, and the archive entries (profiles that stand for a registered package file).
//
// Profiles are found by ID; IDs compare without regard to case (they name registry keys) and the
// first match wins. Records enter and leave by copy. Only an archive entry that the store itself
// registered (see CRegProfileStore::open_StoreOfArchPath) ever costs a file: removing it by index
// deletes its package file; an ordinary profile whose Name happens to be a file's path never
// touches that file.
//
// Failures are CExceptionImplEx<CTaviProfileStore> (source "tavi_ProfileStore"): the operation's
// own id around the cause (GetProfile 139 around 105, GetProfileID 140 around 104, FindProfile
// 141, AddProfile 142 around 87 for an unusable ID, RemoveProfile 143 around 106 empty store or
// 107 bad index / no such ID, GetDefaultProfile 109 around 106 / 109, SetDefaultProfile 144
// around 106 / 105 / 107); anything that is not a std::exception gives -2 around 236.
#pragma once

#include "core/profile/tavi_PolicyProfile.h"
#include "core/profile/tavi_TaviProfile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tavi::TaviProfile {

class CTaviProfileStore {
public:
    CTaviProfileStore();
    CTaviProfileStore(const CTaviProfileStore&) = default;
    virtual ~CTaviProfileStore();
    virtual CTaviProfileStore& operator=(const CTaviProfileStore& other);

    virtual void Load() = 0;
    virtual void Close() = 0;
    virtual void Save() = 0;

    // Empties the list, the default profile ID, the archive entries and the OID dictionary, and
    // clears the default-settings profile. The loaded flag stays.
    virtual void Clear();
    virtual unsigned GetCount(unsigned& count) const;
    virtual CTaviProfile& GetProfile(std::uint64_t index, CTaviProfile& out) const;
    virtual std::wstring& GetProfileID(std::uint64_t index, std::wstring& out) const;
    // Replaces the first profile with the same ID in place, else appends a copy.
    virtual void AddProfile(const CTaviProfile& profile);
    // Erases the profile at the index; an archive entry's package file is deleted with it.
    virtual void RemoveProfile(int index);
    // Erases the first profile with the profile's ID; no file is deleted.
    virtual void RemoveProfile(const CTaviProfile& profile);
    virtual CTaviProfile& GetDefaultProfile(CTaviProfile& out) const;
    virtual const std::wstring& SetDefaultProfile(std::uint64_t index);
    // A profile with an empty ID clears the default.
    virtual void SetDefaultProfile(const CTaviProfile& profile);
    bool FindProfile(const std::wstring& id, CTaviProfile& out) const;

    const std::wstring& GetDefaultProfileID() const { return m_defaultProfileID; }
    int IsLoaded() const { return m_loaded; }
    CPolicyProfile::CUserOIDsDictionary& GetUserOIDsDictionary() { return m_userOids; }
    const CPolicyProfile::CUserOIDsDictionary& GetUserOIDsDictionary() const { return m_userOids; }
    CTaviProfile& GetDefaultSettings() { return m_defaultSettings; }
    const CTaviProfile& GetDefaultSettings() const { return m_defaultSettings; }

    // The package path when the profile with this ID is an archive entry of the store.
    bool IsArchiveEntry(const std::wstring& id, std::wstring* packagePath = nullptr) const;

protected:
    // Records a profile of the list as an archive entry standing for the package file.
    void MarkArchiveEntry(const std::wstring& id, const std::wstring& packagePath);
    // The position of the first profile with the ID, or -1.
    long long IndexOf(const std::wstring& id) const;

    std::vector<CTaviProfile> m_profiles;
    std::wstring m_defaultProfileID;
    int m_loaded = 0;
    CPolicyProfile::CUserOIDsDictionary m_userOids;
    CTaviProfile m_defaultSettings;
    // Folded ID -> package path.
    std::map<std::string, std::wstring> m_archiveEntries;
};

} // namespace Tavi::TaviProfile
