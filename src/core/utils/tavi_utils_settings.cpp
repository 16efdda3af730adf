// Tavi::CUtils: web-service settings with the policy overlay, history lists and registry key
// helpers, and the default OID dictionary.
#include "core/utils/tavi_utils.h"

#include "core/profile/tavi_DictionaryStore.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/profile/tavi_StoredPassword.h"
#include "core/sst/tavi_sst.h"
#include "core/system/tavi_RegistryHelper.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils_settings_fault.h"
#include "platform/registry/registry.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

using TaviProfile::CWebServiceProfile;
namespace reg = velmora::registry;

namespace {

constexpr const wchar_t* kWebServiceSubPath = L"UI\\WebService";
constexpr const wchar_t* kHistorySubPath = L"UI\\History\\";
constexpr const wchar_t* kDatePicture = L"yyyy.MM.dd HH:mm:ss";
constexpr REGSAM kHistoryAccess = 0x2001F;

detail::SettingsWriteHook& WriteHook()
{
    static detail::SettingsWriteHook hook;
    return hook;
}

void Check(LONG rc)
{
    if (rc != 0)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(rc), 2));
}

LONG Hooked(const std::wstring& valueName)
{
    return WriteHook() ? WriteHook()(valueName) : 0;
}

std::wstring SubPath(const std::wstring& path, const wchar_t* subKey)
{
    return *subKey ? path + L"\\" + subKey : path;
}

// ---- Reading ---------------------------------------------------------------------------------

struct Reader {
    HKEY root;
    const std::wstring& path;
    bool any = false;

    template <class Set>
    void String(const wchar_t* subKey, const wchar_t* name, Set set)
    {
        std::wstring text;
        if (CRegistryHelper::ReadString(root, SubPath(path, subKey), name, text) == 0) {
            set(text);
            any = true;
        }
    }

    template <class Set>
    void Dword(const wchar_t* subKey, const wchar_t* name, Set set)
    {
        DWORD value = 0;
        if (CRegistryHelper::ReadDWORD(root, SubPath(path, subKey), name, value) == 0) {
            set(value);
            any = true;
        }
    }

    // A protected value: an empty one stands for empty text. A failure is logged and the value
    // skipped.
    template <class Set>
    void Protected(const wchar_t* subKey, const wchar_t* name, Set set)
    {
        try {
            CBlob blob;
            if (CRegistryHelper::ReadBinary(root, SubPath(path, subKey), name, blob) == 0) {
                any = true;
                set(blob.empty() ? std::string() : TaviProfile::UnprotectStoredPassword(blob));
            }
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
    }
};

// ---- Writing ---------------------------------------------------------------------------------

void WriteString(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    LONG rc = Hooked(name);
    if (rc == 0)
        rc = CRegistryHelper::WriteString(HKEY_CURRENT_USER, path, name, value);
    Check(rc);
}

void WriteDword(const std::wstring& path, const wchar_t* name, DWORD value)
{
    LONG rc = Hooked(name);
    if (rc == 0)
        rc = CRegistryHelper::WriteDWORD(HKEY_CURRENT_USER, path, name, value);
    Check(rc);
}

void WriteBinary(const std::wstring& path, const wchar_t* name, const CBlob& value)
{
    LONG rc = Hooked(name);
    reg::RegKey key;
    if (rc == 0)
        rc = key.Create(HKEY_CURRENT_USER, path, CRegistryHelper::kReadWriteAccess);
    if (rc == 0)
        rc = key.SetBinary(name, value.data(), value.size());
    Check(rc);
}

CBlob Protect(const std::string& text)
{
    return text.empty() ? CBlob() : TaviProfile::ProtectStoredPassword(text);
}

// The DER of the client certificate: the bytes themselves when they are one X.509 certificate,
// the first certificate of a PKCS#7 message, else nothing.
CBlob ClientCertificateDer(const CBlob& bytes)
{
    if (bytes.empty())
        return CBlob();
    const unsigned char* p = bytes.data();
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
        const bool whole = p == bytes.data() + bytes.size();
        X509_free(cert);
        if (whole)
            return bytes;
    }
    CBlob result;
    p = bytes.data();
    if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size()))) {
        STACK_OF(X509)* certs = nullptr;
        if (PKCS7_type_is_signed(p7) && p7->d.sign)
            certs = p7->d.sign->cert;
        else if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
            certs = p7->d.signed_and_enveloped->cert;
        if (certs && sk_X509_num(certs) > 0) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(sk_X509_value(certs, 0), &der);
            if (length > 0)
                result.Assign(der, static_cast<size_t>(length));
            OPENSSL_free(der);
        }
        PKCS7_free(p7);
    }
    if (result.empty())
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                L"The client certificate is neither an X.509 certificate nor a PKCS#7 message; none is stored");
    return result;
}

// The stored value of the client certificate: a serialized store holding it alone (empty: none).
CBlob ClientCertificateValue(const CBlob& der)
{
    if (der.empty())
        return CBlob();
    Crypto::CCertificate certificate;
    certificate.CreateCertificateContext(der);
    SST::CSST sst;
    sst.CreateStore();
    sst.AddCertificate(certificate.GetCertContext(true));
    CBlob value;
    sst.SaveToMem(value);
    return value;
}

// The client certificate's DER from the stored value: the first certificate of the serialized
// store. A value written before the store form (the DER itself) is taken as it is.
CBlob ClientCertificateFromValue(const CBlob& value)
{
    if (value.empty())
        return value;
    const unsigned char* p = value.data();
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(value.size()))) {
        const bool whole = p == value.data() + value.size();
        X509_free(cert);
        if (whole)
            return value;
    }
    ERR_clear_error();
    SST::CSST sst;
    sst.OpenFromMem(value);
    std::vector<Crypto::CCertificate> certificates;
    sst.GetCertificates(certificates);
    return certificates.empty() ? value : certificates.front().GetEncoded();
}

// ---- History ---------------------------------------------------------------------------------

// A history item as a key name: '\' would split it into nested keys, so it and the escape
// character '%' are written as "%5C" and "%25".
bool EscapeHistoryItem(const std::wstring& item, std::wstring& keyName)
{
    keyName.clear();
    if (item.empty() || item.find(L'\0') != std::wstring::npos)
        return false;
    for (wchar_t c : item) {
        if (c == L'\\')
            keyName += L"%5C";
        else if (c == L'%')
            keyName += L"%25";
        else
            keyName += c;
    }
    return keyName.size() <= REG_MAX_KEY_NAME;
}

std::wstring UnescapeHistoryItem(const std::wstring& keyName)
{
    std::wstring item;
    for (size_t i = 0; i < keyName.size(); ++i) {
        if (keyName[i] == L'%' && keyName.compare(i, 3, L"%5C") == 0) {
            item += L'\\';
            i += 2;
        } else if (keyName[i] == L'%' && keyName.compare(i, 3, L"%25") == 0) {
            item += L'%';
            i += 2;
        } else {
            item += keyName[i];
        }
    }
    return item;
}

bool ValidListName(const std::wstring& list)
{
    return !list.empty() && list.find(L'\\') == std::wstring::npos && list.find(L'\0') == std::wstring::npos;
}

std::wstring HistoryPath(const std::wstring& list)
{
    return reg::UserSettingsPath(kHistorySubPath + list);
}

struct HistoryEntry {
    std::wstring date;
    std::uint64_t order = 0;
    size_t index = 0;
    std::wstring keyName;
};

// The dated items of an open list key, newest first: by date text, then by the order number
// AddToHistory gives (later adds first), then in enumeration order.
std::vector<HistoryEntry> ListHistory(HKEY listKey)
{
    std::list<std::wstring> names;
    CUtils::EnumSubKeys(listKey, names);
    std::vector<HistoryEntry> entries;
    for (const auto& name : names) {
        reg::RegKey item;
        if (item.Open(listKey, name, KEY_READ) != 0)
            break;
        HistoryEntry entry;
        if (item.QueryString(L"Date", entry.date) != 0 || entry.date.empty())
            continue;
        if (item.QueryQword(L"Order", entry.order) != 0)
            entry.order = 0;
        entry.index = entries.size();
        entry.keyName = name;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        if (a.date != b.date)
            return a.date > b.date;
        if (a.order != b.order)
            return a.order > b.order;
        return a.index < b.index;
    });
    return entries;
}

} // namespace

namespace detail {

void SetWebServiceSettingsWriteHook(SettingsWriteHook hook)
{
    WriteHook() = std::move(hook);
}

} // namespace detail

// ---- Web-service settings --------------------------------------------------------------------

void CUtils::LoadWebServiceSettings(CWebServiceProfile& profile, bool usePolicies)
{
    TAVI_TRACE(L"CUtils::LoadWebServiceSettings()");
    profile.Clear();
    ReadWebServiceSettingsKey(HKEY_CURRENT_USER, reg::UserSettingsPath(kWebServiceSubPath), profile);
    if (usePolicies) {
        ReadWebServiceSettingsKey(HKEY_CURRENT_USER, reg::PolicyPath(kWebServiceSubPath), profile);
        ReadWebServiceSettingsKey(HKEY_LOCAL_MACHINE, reg::PolicyPath(kWebServiceSubPath), profile);
    }
}

bool CUtils::ReadWebServiceSettingsKey(HKEY root, const std::wstring& path, CWebServiceProfile& profile)
{
    TAVI_TRACE(L"CUtils::ReadWebServiceSettingsKey()");
    TAVI_TRY
    {
        Reader r{root, path};
        r.String(L"ServiceSettings", L"ServiceAddress", [&](const std::wstring& v) { profile.SetServiceAddress(v); });
        r.Dword(L"ServiceSettings", L"ServiceAuthType", [&](DWORD v) { profile.SetServiceAuthType(static_cast<int>(v)); });
        r.String(L"ServiceSettings", L"UserName", [&](const std::wstring& v) { profile.SetUserName(v); });
        r.Protected(L"ServiceSettings", L"Password", [&](const std::string& v) { profile.SetPassword(v); });
        r.String(L"ProxySettings", L"ProxyAddress", [&](const std::wstring& v) { profile.SetProxyAddress(v); });
        r.Dword(L"ProxySettings", L"ProxyAuthType", [&](DWORD v) { profile.SetProxyAuthType(static_cast<int>(v)); });
        r.String(L"ProxySettings", L"ProxyUserName", [&](const std::wstring& v) { profile.SetProxyUserName(v); });
        r.Protected(L"ProxySettings", L"ProxyPassword", [&](const std::string& v) { profile.SetProxyPassword(v); });
        r.Dword(L"ProxySettings", L"UseProxy", [&](DWORD v) { profile.SetUseProxy(v != 0 ? 1 : 0); });
        r.Dword(L"SSLCert", L"UseClientCertificate", [&](DWORD v) { profile.SetUseClientCertificate(v != 0 ? 1 : 0); });
        // The client certificate is kept as a serialized store holding it (an empty value: none).
        try {
            CBlob value;
            if (CRegistryHelper::ReadBinary(root, SubPath(path, L"SSLCert"), L"ClientCertificate", value) == 0) {
                r.any = true;
                profile.SetClientCertificate(ClientCertificateFromValue(value));
            }
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
        r.Protected(L"SSLCert", L"ClientCertificatePIN", [&](const std::string& v) { profile.SetClientCertificatePIN(v); });
        r.Dword(L"", L"SynchronizeWithService", [&](DWORD v) { profile.SetSynchronizeWithService(v != 0 ? 1 : 0); });
        return r.any;
    }
    TAVI_CATCH(CUtils)
}

void CUtils::StoreWebServiceSettings(const CWebServiceProfile& profile)
{
    TAVI_TRACE(L"CUtils::StoreWebServiceSettings()");
    TAVI_TRY
    {
        // Everything that may fail without the registry comes first.
        const CBlob password = Protect(profile.GetPassword());
        const CBlob proxyPassword = Protect(profile.GetProxyPassword());
        const CBlob pin = Protect(profile.GetClientCertificatePIN());
        const CBlob certificate = ClientCertificateValue(ClientCertificateDer(profile.GetClientCertificate()));

        const std::wstring ui = reg::UserSettingsPath(L"UI");
        const std::wstring ws = reg::UserSettingsPath(kWebServiceSubPath);
        const std::wstring service = ws + L"\\ServiceSettings";
        const std::wstring proxy = ws + L"\\ProxySettings";
        const std::wstring ssl = ws + L"\\SSLCert";

        // The old key is removed and the new one written in one transaction: a failure on the
        // way rolls everything back and the old settings stay whole.
        reg::RegTransaction transaction(HKEY_CURRENT_USER);
        Check(transaction.Status());
        {
            reg::RegKey uiKey;
            LONG rc = uiKey.Create(HKEY_CURRENT_USER, ui, CRegistryHelper::kReadWriteAccess);
            if (rc == 0)
                rc = uiKey.DeleteTree(L"WebService");
            if (rc != 0 && rc != ERROR_FILE_NOT_FOUND)
                LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                          FormatString(L"The old web-service settings could not be removed (%ld)", static_cast<long>(rc)));
        }
        WriteString(service, L"ServiceAddress", profile.GetServiceAddress());
        WriteDword(service, L"ServiceAuthType", static_cast<DWORD>(profile.GetServiceAuthType()));
        WriteString(service, L"UserName", profile.GetUserName());
        WriteBinary(service, L"Password", password);
        WriteString(proxy, L"ProxyAddress", profile.GetProxyAddress());
        WriteDword(proxy, L"ProxyAuthType", static_cast<DWORD>(profile.GetProxyAuthType()));
        WriteString(proxy, L"ProxyUserName", profile.GetProxyUserName());
        WriteBinary(proxy, L"ProxyPassword", proxyPassword);
        WriteDword(proxy, L"UseProxy", profile.GetUseProxy() == 1 ? 1 : 0);
        WriteDword(ssl, L"UseClientCertificate", profile.GetUseClientCertificate() == 1 ? 1 : 0);
        WriteBinary(ssl, L"ClientCertificate", certificate);
        WriteBinary(ssl, L"ClientCertificatePIN", pin);
        WriteDword(ws, L"SynchronizeWithService", profile.GetSynchronizeWithService() == 1 ? 1 : 0);
        Check(transaction.Commit());
    }
    TAVI_CATCH(CUtils)
}

// ---- History lists ---------------------------------------------------------------------------

bool CUtils::AddToHistory(const std::wstring& list, const std::wstring& item, int maximum)
{
    TAVI_TRACE(L"CUtils::AddToHistory()");
    std::wstring keyName;
    if (!ValidListName(list) || !EscapeHistoryItem(item, keyName))
        return false;
    reg::RegKey root;
    if (root.Open(HKEY_CURRENT_USER, reg::kSuiteRootKey, kHistoryAccess) != 0)
        return false;
    reg::RegKey listKey;
    {
        // The item, its date and its order number are written together.
        reg::RegTransaction transaction(HKEY_CURRENT_USER);
        if (transaction.Status() != 0)
            return false;
        if (listKey.Create(root.Get(), kHistorySubPath + list, kHistoryAccess) != 0)
            return false;
        reg::RegKey itemKey;
        if (itemKey.Create(listKey.Get(), keyName, kHistoryAccess) != 0)
            return false;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        if (itemKey.SetString(L"Date", FormatDateTime(now, 0, kDatePicture)) != 0)
            return false;
        std::uint64_t order = 0;
        if (listKey.QueryQword(L"LastOrder", order) != 0)
            order = 0;
        ++order;
        if (listKey.SetQword(L"LastOrder", order) != 0 || itemKey.SetQword(L"Order", order) != 0)
            return false;
        if (transaction.Commit() != 0)
            return false;
    }
    if (maximum > 0) {
        std::vector<HistoryEntry> entries = ListHistory(listKey.Get());
        // The item just added is the newest, whatever the clock says.
        const std::string folded = reg::FoldName(keyName);
        auto added = std::find_if(entries.begin(), entries.end(),
                                  [&](const HistoryEntry& e) { return reg::FoldName(e.keyName) == folded; });
        if (added != entries.end())
            std::rotate(entries.begin(), added, added + 1);
        for (size_t i = static_cast<size_t>(maximum); i < entries.size(); ++i)
            if (!entries[i].keyName.empty())
                DeleteKeyTree(listKey.Get(), entries[i].keyName);
    }
    return true;
}

int CUtils::GetHistory(const std::wstring& list, std::list<std::wstring>& items)
{
    TAVI_TRACE(L"CUtils::GetHistory()");
    if (!ValidListName(list))
        return -1;
    reg::RegKey listKey;
    if (listKey.Open(HKEY_CURRENT_USER, HistoryPath(list), KEY_READ) != 0)
        return -1;
    const std::vector<HistoryEntry> entries = ListHistory(listKey.Get());
    items.clear();
    for (const auto& entry : entries)
        items.push_back(UnescapeHistoryItem(entry.keyName));
    return static_cast<int>(entries.size());
}

// ---- Registry keys ---------------------------------------------------------------------------

void CUtils::EnumSubKeys(HKEY key, std::list<std::wstring>& names)
{
    TAVI_TRACE(L"CUtils::EnumSubKeys()");
    names.clear();
    std::vector<wchar_t> buffer(REG_MAX_KEY_NAME + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        LONG rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) {
            buffer.resize(length + 1);
            length = static_cast<DWORD>(buffer.size());
            rc = RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        Check(rc);
        names.emplace_back(buffer.data(), length);
    }
}

void CUtils::DeleteKeyTree(HKEY key, const std::wstring& name)
{
    TAVI_TRACE(L"CUtils::DeleteKeyTree()");
    TAVI_TRY
    {
        // An empty name would delete everything below the key itself.
        if (name.empty())
            Check(ERROR_INVALID_PARAMETER);
        Check(RegDeleteTreeW(key, name.c_str()));
    }
    TAVI_CATCH_WRAP(CUtils, 120, std::wstring())
}

// ---- The default dictionary ------------------------------------------------------------------

void CUtils::FillDefaultDictionary(TaviProfile::COidsDictionaryStore& store)
{
    TAVI_TRACE(L"CUtils::FillDefaultDictionary()");
    TaviProfile::CTaviDictionary dictionary;
    dictionary.SetType(TaviProfile::SIGN_USAGE);
    for (int i = 0; i < 6; ++i) {
        const std::string oid = Tavi::ToAnsi(CErrorIdSpec(582 + i, 0).GetText());
        dictionary.Add(Crypto::COid(oid, CErrorIdSpec(588 + i, 0).GetText()), true);
    }
    store.AddDictionary(dictionary);
}

} // namespace Tavi
