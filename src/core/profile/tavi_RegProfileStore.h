// CRegProfileStore: the profile store in the current user's registry.
//
//   SOFTWARE\QUOR Fenwick\Harbinor\ProfileStore
//       "DefaultProfileID"        REG_SZ, the default profile's ID (may name no profile)
//       DefaultSettings\          the store's default-settings profile (values as below)
//       OIDsDictionary\           the store's user OID dictionary, one REG_SZ per OID
//       <profile ID>\             "ProfileName" and the 85 values of ProfileRegistryValues(),
//                                 with the policy part below "Policy" (CRegistryPolicyReader)
//   SOFTWARE\QUOR Fenwick\Harbinor\ProfileStoreOfArchiveStorePath
//       <entry GUID>\             "PackageOfProfiles" REG_SZ, the full path of a package file
//
// Load fills the store from the registry (creating the keys when missing); Save replaces the
// registry's content by the store's in one registry transaction, so a save either writes all of
// it or leaves the old content whole, and concurrent saves of other processes are serialized.
// Archive entries are known by where they were read from, never by their Name: a profile whose
// Name is a file's path stays a profile. Profile IDs must each be one usable key name, and not
// "DefaultSettings" or "OIDsDictionary"; Save refuses a store that holds another (87 inside 148)
// before it writes anything.
//
// Failures: CExceptionImplEx<CRegProfileStore> (source "tavi_RegProfileStore"): Load 147, Save
// 148; the value family's ids (open 112 / 146, ReadString 115 around 127 for a value without
// data, ReadDWORD 117, ReadBinary 118, ReadSubKeys 17, DeleteSubKey 120, writes 121 / 122 / 123).
#pragma once

#include "core/profile/tavi_ProfileStore.h"
#include "core/system/tavi_RegValueFamily.h"

#include <string>
#include <vector>

namespace Tavi::TaviProfile {

class CRegProfileStore : public CTaviProfileStore, public CRegValueFamily<CRegProfileStore> {
public:
    CRegProfileStore();
    ~CRegProfileStore() override;
    using CTaviProfileStore::operator=;

    void Load() override;
    void Save() override;
    void Close() override {}

    // 1 when ProfileStore\OIDsDictionary could be opened at the last Load.
    virtual int HasOIDsDictionary() const { return m_hasOidsKey; }
    // The CrlUpdateEngine setting of the default-settings profile.
    virtual int GetCrlUpdateEngine() const { return m_defaultSettings.CrlUpdateEngine; }

    // Registers a package file as an archive entry and, when the file exists, lists it at once
    // (so a Save before the next Load keeps it). Returns false, writing nothing, when exactly that
    // path is registered already.
    bool open_StoreOfArchPath(const std::wstring& packagePath);

    // The values of one profile on the open key. Reading guards each value (a missing or
    // mistyped value keeps the field's default and leaves a WARN line); storeHasOids false merges
    // the profile's "Policy\UserOIDs" into the store's dictionary. Writing stops at the first
    // failure.
    void ReadProfileValues(CTaviProfile& profile, bool storeHasOids);
    void WriteProfileValues(const CTaviProfile& profile);

    static constexpr const wchar_t* kStoreKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor\\ProfileStore";
    static constexpr const wchar_t* kRootKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor";
    static constexpr const wchar_t* kArchiveKeyPath =
        L"SOFTWARE\\QUOR Fenwick\\Harbinor\\ProfileStoreOfArchiveStorePath";
    static constexpr const wchar_t* kPackageValueName = L"PackageOfProfiles";
    static constexpr const wchar_t* kDefaultSettingsKey = L"DefaultSettings";
    static constexpr const wchar_t* kOidsDictionaryKey = L"OIDsDictionary";

private:
    void LoadContents();
    void SaveContents();
    void ReadArchiveEntries();

    int m_hasOidsKey = 0;
};

// One stored value of a profile: its registry name and type, in the order Load reads them;
// writtenAs is its position in the order Save writes them.
enum class ProfileValueKind { String, AnsiString, Dword, Binary, Pin, Ctls, ProviderName, SendEmail, OpenEmailClient };

struct ProfileValueSpec {
    const wchar_t* name;
    ProfileValueKind kind;
    int writtenAs;
    std::wstring CTaviProfile::*wide = nullptr;
    std::string CTaviProfile::*narrow = nullptr;
    int CTaviProfile::*number = nullptr;
    CBlob CTaviProfile::*blob = nullptr;
    // The XML form of a profile (CXmlProfile): the element's position among the "Profile"
    // element's children (0: the XML form does not keep the value), its name where it differs
    // from the registry name, and whether the number is written unsigned ("%lu").
    int xmlOrder = 0;
    const char* xmlName = nullptr;
    bool xmlUnsigned = false;

    // The same value, kept in the XML form at that position.
    ProfileValueSpec Xml(int order, const char* elementName = nullptr, bool unsignedNumber = false) const
    {
        ProfileValueSpec s = *this;
        s.xmlOrder = order;
        s.xmlName = elementName;
        s.xmlUnsigned = unsignedNumber;
        return s;
    }
};

// The 85 values of a profile key, in reading order, with their XML elements.
const std::vector<ProfileValueSpec>& ProfileRegistryValues();

} // namespace Tavi::TaviProfile
