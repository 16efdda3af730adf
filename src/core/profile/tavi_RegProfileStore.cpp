#include "core/profile/tavi_RegProfileStore.h"

#include "core/base/tavi_log.h"
#include "core/profile/tavi_ProfileCertStores.h"
#include "core/profile/tavi_StoredPassword.h"
#include "core/utils/tavi_utils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

TAVI_SOURCE_FILE("src/profile/tavi_RegProfileStore")

namespace Tavi::TaviProfile {

namespace {

const RegFamilyIds kIds{s_szTaviSourceFile, 112, 146, 115, 117, 118, 17, 120, 121, 122, 123};

bool PathExists(const std::wstring& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::path(ToAnsi(path)), ec);
}

// The placeholder name of an archive entry: the path from its last "[" on, or the whole path.
std::wstring ArchiveEntryName(const std::wstring& path)
{
    const size_t bracket = path.rfind(L'[');
    return bracket == std::wstring::npos ? path : path.substr(bracket);
}

bool IsReservedKey(const std::wstring& id)
{
    return SameId(id, CRegProfileStore::kDefaultSettingsKey) || SameId(id, CRegProfileStore::kOidsDictionaryKey);
}

} // namespace

CRegProfileStore::CRegProfileStore() : CRegValueFamily<CRegProfileStore>(kIds, kStoreKeyPath) {}

CRegProfileStore::~CRegProfileStore()
{
    Close();
    CloseKey();
}

// ---- Load ---------------------------------------------------------------------------------------

void CRegProfileStore::Load()
{
    TAVI_TRY
    {
        // One transaction gives a view that a concurrent save never splits.
        InTransaction(true, [&] { LoadContents(); });
    }
    TAVI_CATCH_WRAP(CRegProfileStore, 147, std::wstring())
}

void CRegProfileStore::LoadContents()
{
    OpenStoreKey(L"");
    try {
        ReadString(L"DefaultProfileID", m_defaultProfileID);
    } catch (const std::exception&) {
        m_defaultProfileID.clear(); // logged by the read
    }
    m_profiles.clear();
    m_archiveEntries.clear();

    m_hasOidsKey = m_userOids.KeyExists();
    m_userOids.SetOids(Crypto::COids());
    m_userOids.Load(kOidsDictionaryKey);
    const bool storeHasOids = m_userOids.GetCount() > 0;

    // A fresh record (policy included), so that a second Load does not add to the first.
    CTaviProfile defaults;
    defaults.Clear();
    defaults.ID = kDefaultSettingsKey;
    m_defaultSettings = defaults;
    LogAndGoOn(__LINE__, [&] {
        CloseKey();
        OpenStoreKey(kDefaultSettingsKey);
        ReadProfileValues(m_defaultSettings, true);
        CloseKey();
        OpenStoreKey(L"");
    });

    std::list<std::wstring> names;
    OpenStoreKey(L"");
    ReadSubKeys(names);
    CloseKey();
    for (const auto& name : names) {
        if (IsReservedKey(name))
            continue;
        LogAndGoOn(__LINE__, [&] {
            CTaviProfile profile;
            profile.ID = name;
            OpenStoreKey(name);
            // A sub-key without a readable "ProfileName" is no profile: skipped quietly.
            velmora::registry::RegValue value;
            if (m_key.QueryValue(L"ProfileName", value) != ERROR_SUCCESS ||
                (value.type != REG_SZ && value.type != REG_EXPAND_SZ) || value.data.size() < 2) {
                CloseKey();
                return;
            }
            ReadString(L"ProfileName", profile.Name);
            ReadProfileValues(profile, storeHasOids);
            m_profiles.push_back(std::move(profile));
            CloseKey();
        });
    }
    ReadArchiveEntries();
    m_loaded = 1;
}

void CRegProfileStore::ReadArchiveEntries()
{
    std::list<std::wstring> names;
    OpenKey(kArchiveKeyPath, L"");
    ReadSubKeys(names);
    CloseKey();
    for (const auto& name : names) {
        LogAndGoOn(__LINE__, [&] {
            std::wstring package;
            OpenKey(kArchiveKeyPath, name);
            ReadString(kPackageValueName, package);
            CloseKey();
            if (IndexOf(name) >= 0) {
                LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                          L"Archive entry " + name + L" has the ID of a profile; it is not listed");
                return;
            }
            if (PathExists(package)) {
                CTaviProfile entry;
                entry.ID = name;
                entry.Name = ArchiveEntryName(package);
                m_profiles.push_back(std::move(entry));
                MarkArchiveEntry(name, package);
            } else {
                OpenKey(kArchiveKeyPath, L"");
                DeleteSubKey(name);
                CloseKey();
            }
        });
    }
}

// ---- Save ---------------------------------------------------------------------------------------

void CRegProfileStore::Save()
{
    TAVI_TRY
    {
        for (const auto& profile : m_profiles) {
            if (!IsUsableId(profile.ID) || (IsReservedKey(profile.ID) && !IsArchiveEntry(profile.ID)))
                throw CExceptionImplEx<CRegProfileStore>(s_szTaviSourceFile, __LINE__,
                                                         CErrorIdSpec(ERROR_INVALID_PARAMETER, 2),
                                                         L"Profile ID \"" + profile.ID + L"\"");
        }
        InTransaction(false, [&] { SaveContents(); });
    }
    TAVI_CATCH_WRAP(CRegProfileStore, 148, std::wstring())
}

void CRegProfileStore::SaveContents()
{
    // Both keys are rewritten from scratch; a store never loaded meets no keys and writes anew.
    OpenKey(kRootKeyPath, L"");
    if (HasSubKey(L"ProfileStore"))
        DeleteSubKey(L"ProfileStore");
    if (HasSubKey(L"ProfileStoreOfArchiveStorePath"))
        DeleteSubKey(L"ProfileStoreOfArchiveStorePath");
    CloseKey();

    OpenStoreKey(L"");
    WriteString(L"DefaultProfileID", m_defaultProfileID);
    CloseKey();

    for (const auto& profile : m_profiles) {
        std::wstring package;
        if (IsArchiveEntry(profile.ID, &package)) {
            OpenKey(kArchiveKeyPath, profile.ID);
            WriteString(kPackageValueName, package);
            CloseKey();
            continue;
        }
        // A second record with the same ID replaces the first one's key whole.
        OpenStoreKey(L"");
        if (HasSubKey(profile.ID))
            DeleteSubKey(profile.ID);
        OpenStoreKey(profile.ID);
        WriteString(L"ProfileName", profile.Name);
        WriteProfileValues(profile);
        CloseKey();
    }

    m_userOids.Save();

    // The default settings' policy lies below "DefaultSettings" whatever the record's ID is.
    CTaviProfile defaults = m_defaultSettings;
    defaults.ID = kDefaultSettingsKey;
    OpenStoreKey(kDefaultSettingsKey);
    WriteProfileValues(defaults);
    CloseKey();
}

// ---- Archive entries ----------------------------------------------------------------------------

bool CRegProfileStore::open_StoreOfArchPath(const std::wstring& packagePath)
{
    if (packagePath.empty())
        throw CExceptionImplEx<CRegProfileStore>(s_szTaviSourceFile, __LINE__,
                                                 CErrorIdSpec(ERROR_INVALID_PARAMETER, 2), L"Empty package path");
    std::list<std::wstring> names;
    OpenKey(kArchiveKeyPath, L"");
    ReadSubKeys(names);
    CloseKey();
    bool known = false;
    for (const auto& name : names) {
        LogAndGoOn(__LINE__, [&] {
            std::wstring registered;
            OpenKey(kArchiveKeyPath, name);
            ReadString(kPackageValueName, registered);
            CloseKey();
            known = known || registered == packagePath;
        });
        if (known) {
            LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_INFO,
                      L"The package " + packagePath + L" is registered already");
            return false;
        }
    }
    const std::wstring id = CUtils::NewGuidString(true, true);
    OpenKey(kArchiveKeyPath, id);
    WriteString(kPackageValueName, packagePath);
    CloseKey();
    // Listed at once, as the next Load would list it: a Save before that Load keeps it.
    if (PathExists(packagePath)) {
        CTaviProfile entry;
        entry.ID = id;
        entry.Name = ArchiveEntryName(packagePath);
        m_profiles.push_back(std::move(entry));
        MarkArchiveEntry(id, packagePath);
    }
    return true;
}

// ---- The values of one profile ------------------------------------------------------------------

void CRegProfileStore::ReadProfileValues(CTaviProfile& profile, bool storeHasOids)
{
    for (const auto& spec : ProfileRegistryValues()) {
        if (spec.writtenAs == 82) { // after "RevocationTimeout": the policy part, then user OIDs
            LogAndGoOn(__LINE__, [&] { CRegistryPolicyReader().Read(profile.ID, profile.Policy); });
            if (!storeHasOids) {
                LogAndGoOn(__LINE__, [&] {
                    CPolicyProfile::CUserOIDsDictionary own;
                    own.Load(profile.ID + L"\\Policy\\UserOIDs");
                    if (own.GetCount() == 0)
                        return;
                    Crypto::COids merged = m_userOids.GetOids();
                    for (const auto& [oid, name] : own.GetOids())
                        merged[oid] = name;
                    m_userOids.SetOids(merged);
                });
            }
        }
        LogAndGoOn(__LINE__, [&] {
            std::wstring text;
            int number = 0;
            CBlob bytes;
            switch (spec.kind) {
            case ProfileValueKind::String:
                ReadString(spec.name, text);
                profile.*spec.wide = text;
                break;
            case ProfileValueKind::AnsiString:
                ReadString(spec.name, text);
                profile.*spec.narrow = ToAnsi(text);
                break;
            case ProfileValueKind::ProviderName:
                ReadString(spec.name, text);
                profile.EncryptCryptoProviderName.first = text;
                break;
            case ProfileValueKind::Dword:
                ReadDWORD(spec.name, number);
                profile.*spec.number = number;
                break;
            case ProfileValueKind::SendEmail:
                ReadDWORD(spec.name, number);
                profile.EmailInfo.SetIsNeedSendEmail(number);
                break;
            case ProfileValueKind::OpenEmailClient:
                ReadDWORD(spec.name, number);
                profile.EmailInfo.SetIsNeedOpenEmailClient(number);
                break;
            case ProfileValueKind::Binary:
                ReadBinary(spec.name, bytes);
                profile.*spec.blob = bytes;
                break;
            case ProfileValueKind::Pin:
                ReadBinary(spec.name, bytes);
                profile.*spec.narrow = UnprotectStoredPassword(bytes);
                break;
            case ProfileValueKind::Ctls:
                ReadBinary(spec.name, bytes);
                ReadStoredCtls(bytes, profile.Ctls);
                break;
            }
        });
        if (spec.blob == &CTaviProfile::RecipientsCertificates && profile.RecipientsCertificates.empty())
            profile.RecipientsCertificates = CreateEmptySerializedStore();
        if (spec.wide == &CTaviProfile::OCSPProfileID && !profile.DefaultPath.empty() &&
            profile.OutputFolder.empty()) {
            // An empty output folder takes the default path, under security control.
            profile.OutputFolder = profile.DefaultPath;
            profile.SecurityControlMode = 1;
        }
    }
}

void CRegProfileStore::WriteProfileValues(const CTaviProfile& profile)
{
    static const std::vector<const ProfileValueSpec*> order = [] {
        std::vector<const ProfileValueSpec*> v;
        for (const auto& spec : ProfileRegistryValues())
            v.push_back(&spec);
        std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->writtenAs < b->writtenAs; });
        return v;
    }();
    for (const ProfileValueSpec* spec : order) {
        if (spec->writtenAs == 82) // after "TempFolder": the policy part
            CRegistryPolicyReader().Write(profile.ID, profile.Policy);
        switch (spec->kind) {
        case ProfileValueKind::String:
            WriteString(spec->name, profile.*spec->wide);
            break;
        case ProfileValueKind::AnsiString:
            WriteString(spec->name, ToWide(profile.*spec->narrow));
            break;
        case ProfileValueKind::ProviderName:
            WriteString(spec->name, profile.EncryptCryptoProviderName.first);
            break;
        case ProfileValueKind::Dword:
            WriteDWORD(spec->name, profile.*spec->number);
            break;
        case ProfileValueKind::SendEmail:
            WriteDWORD(spec->name, profile.EmailInfo.GetIsNeedSendEmail());
            break;
        case ProfileValueKind::OpenEmailClient:
            WriteDWORD(spec->name, profile.EmailInfo.GetIsNeedOpenEmailClient());
            break;
        case ProfileValueKind::Binary:
            WriteBinary(spec->name, profile.*spec->blob);
            break;
        case ProfileValueKind::Ctls:
            WriteBinary(spec->name, StoredCtls(profile.Ctls));
            break;
        case ProfileValueKind::Pin:
            WriteBinary(spec->name, ProtectStoredPassword(profile.*spec->narrow));
            break;
        }
    }
}

} // namespace Tavi::TaviProfile
