#include "core/profile/tavi_PolicyProfile.h"

#include "core/base/tavi_exception.h"
#include "core/system/tavi_RegistryHelper.h"
#include "platform/registry/regkey.h"
#include "platform/win/winerror.h"

#include <array>
#include <map>

TAVI_SOURCE_FILE("src/profile/tavi_PolicyProfile")

namespace Tavi {

const std::wstring CPolicyProfile::SignaturePolicyID = L"{34F11A3A-737C-4567-AFB2-9718E48FF56E}";
const std::wstring CPolicyProfile::EncryptionPolicyID = L"{9DD0C13A-4A68-43d9-BF5C-CEE99B44CAA3}";
const wchar_t* const kProfileStoreKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor\\ProfileStore";

namespace {

const HKEY kRoot = HKEY_CURRENT_USER;

std::wstring PolicyKey(const std::wstring& profileId)
{
    return std::wstring(kProfileStoreKeyPath) + L"\\" + profileId + L"\\Policy";
}

std::wstring CertificatePolicyKey(const std::wstring& profileId, const std::wstring& policyId)
{
    return PolicyKey(profileId) + L"\\Certificate Policies\\" + policyId;
}

// A failed write of the policy part raises its Win32 code, so that the save around it fails.
void CheckWrite(LONG code)
{
    if (code != ERROR_SUCCESS)
        TAVI_THROW(CRegistryPolicyReader, CErrorIdSpec(static_cast<int>(code), 2));
}

void ReadInt(const std::wstring& key, const wchar_t* name, int& field)
{
    DWORD value = 0;
    if (CRegistryHelper::ReadDWORD(kRoot, key, name, value) == ERROR_SUCCESS)
        field = static_cast<int>(value);
}

void WriteInt(const std::wstring& key, const wchar_t* name, int value)
{
    CheckWrite(CRegistryHelper::WriteDWORD(kRoot, key, name, static_cast<DWORD>(value)));
}

void ReadList(const std::wstring& key, StringList& list)
{
    CRegistryHelper::ReadStringList(kRoot, key, L"", 1, list);
}

// An empty list still leaves its key, as the values "1", "2", ... of a longer old list go.
void WriteList(const std::wstring& key, const StringList& list)
{
    CheckWrite(CRegistryHelper::WriteStringList(kRoot, key, L"", 1, list));
}

void LoadDictionary(const std::wstring& key, Crypto::COids& oids)
{
    std::map<std::wstring, std::wstring> values;
    CRegistryHelper::EnumValueNames(kRoot, key, values);
    oids.Crypto::COids::Clear();
    for (const auto& [name, text] : values)
        oids[ToAnsi(name)] = text;
}

void SaveDictionary(const std::wstring& key, const Crypto::COids& oids)
{
    std::map<std::wstring, std::wstring> values;
    for (const auto& [oid, name] : oids)
        values[ToWide(oid)] = name;
    CheckWrite(CRegistryHelper::WriteValueMap(kRoot, key, values));
}

const wchar_t* const kKeyUsageNames[] = {L"KU_CRLSign",      L"KU_DataEncipherment", L"KU_DigitalSignature",
                                         L"KU_KeyAgreement", L"KU_KeyCertSign",      L"KU_KeyEncipherment",
                                         L"KU_NonRepudiation"};

template <class P>
auto KeyUsageFields(P& p)
{
    return std::array{&p.KU_CRLSign,     &p.KU_DataEncipherment, &p.KU_DigitalSignature, &p.KU_KeyAgreement,
                      &p.KU_KeyCertSign, &p.KU_KeyEncipherment,  &p.KU_NonRepudiation};
}

} // namespace

// ---- Certificate policy ---------------------------------------------------------------------

CPolicyProfile::CCertificatePolicyParams::~CCertificatePolicyParams() = default;

void CPolicyProfile::CCertificatePolicyParams::Load(const std::wstring& profileId, const std::wstring& policyId)
{
    const std::wstring key = CertificatePolicyKey(profileId, policyId);
    ReadInt(key, L"EKU", EKUFlag);
    CRegistryHelper::ReadString(kRoot, key, L"EKU_RegExp", EKURegExp);
    ReadList(key + L"\\AllowedAlgs", AllowedAlgs);
    ReadList(key + L"\\EKU", RequiredEKUs);
    const auto flags = KeyUsageFields(*this);
    for (size_t i = 0; i < flags.size(); ++i)
        ReadInt(key + L"\\Key Usage", kKeyUsageNames[i], *flags[i]);
    ReadList(key + L"\\RestrictedAlgs", RestrictedAlgs);
}

void CPolicyProfile::CCertificatePolicyParams::Save(const std::wstring& profileId, const std::wstring& policyId) const
{
    const std::wstring key = CertificatePolicyKey(profileId, policyId);
    WriteInt(key, L"EKU", EKUFlag);
    CheckWrite(CRegistryHelper::WriteString(kRoot, key, L"EKU_RegExp", EKURegExp));
    WriteList(key + L"\\AllowedAlgs", AllowedAlgs);
    WriteList(key + L"\\EKU", RequiredEKUs);
    const auto flags = KeyUsageFields(*this);
    for (size_t i = 0; i < flags.size(); ++i)
        WriteInt(key + L"\\Key Usage", kKeyUsageNames[i], *flags[i]);
    WriteList(key + L"\\RestrictedAlgs", RestrictedAlgs);
}

void CPolicyProfile::CCertificatePolicyParams::LoadSignatureRequiredOIDs(const std::wstring& profileId)
{
    LoadDictionary(CertificatePolicyKey(profileId, SignaturePolicyID) + L"\\EKU", SignatureRequiredOIDs);
}

void CPolicyProfile::CCertificatePolicyParams::SaveSignatureRequiredOIDs(const std::wstring& profileId) const
{
    SaveDictionary(CertificatePolicyKey(profileId, SignaturePolicyID) + L"\\EKU", SignatureRequiredOIDs);
}

void CPolicyProfile::CCertificatePolicyParams::LoadEncryptRequiredOIDs(const std::wstring& profileId)
{
    LoadDictionary(CertificatePolicyKey(profileId, EncryptionPolicyID) + L"\\EKU", EncryptRequiredOIDs);
}

void CPolicyProfile::CCertificatePolicyParams::SaveEncryptRequiredOIDs(const std::wstring& profileId) const
{
    SaveDictionary(CertificatePolicyKey(profileId, EncryptionPolicyID) + L"\\EKU", EncryptRequiredOIDs);
}

// ---- Parameter groups -----------------------------------------------------------------------

CPolicyProfile::CParamsBase::~CParamsBase() = default;

std::wstring CPolicyProfile::CParamsBase::GroupKey(const std::wstring& profileId, const wchar_t* name)
{
    return PolicyKey(profileId) + L"\\" + name;
}

void CPolicyProfile::CParamsBase::LoadPolicyOrLists(const std::wstring& profileId, const std::wstring& builtInId,
                                                    const wchar_t* allowedKey, const wchar_t* restrictedKey)
{
    if (!UsePolicy.empty()) {
        if (UsePolicy != builtInId)
            CertificatePolicy.Load(profileId, UsePolicy);
        else if (builtInId == SignaturePolicyID)
            CertificatePolicy.LoadSignatureRequiredOIDs(profileId);
        else
            CertificatePolicy.LoadEncryptRequiredOIDs(profileId);
        return;
    }
    if (allowedKey)
        ReadList(PolicyKey(profileId) + L"\\" + allowedKey, AllowedAlgs);
    if (restrictedKey)
        ReadList(PolicyKey(profileId) + L"\\" + restrictedKey, RestrictedAlgs);
}

void CPolicyProfile::CParamsBase::SavePolicyOrLists(const std::wstring& profileId, const std::wstring& builtInId,
                                                    const wchar_t* allowedKey, const wchar_t* restrictedKey) const
{
    if (!UsePolicy.empty()) {
        if (UsePolicy != builtInId)
            CertificatePolicy.Save(profileId, UsePolicy);
        else if (builtInId == SignaturePolicyID)
            CertificatePolicy.SaveSignatureRequiredOIDs(profileId);
        else
            CertificatePolicy.SaveEncryptRequiredOIDs(profileId);
        return;
    }
    if (allowedKey)
        WriteList(PolicyKey(profileId) + L"\\" + allowedKey, AllowedAlgs);
    if (restrictedKey)
        WriteList(PolicyKey(profileId) + L"\\" + restrictedKey, RestrictedAlgs);
}

void CPolicyProfile::CDecipherParams::Load(const std::wstring& profileId)
{
    CRegistryHelper::ReadString(kRoot, GroupKey(profileId, L"Dechipher Parameters"), L"UsePolicy", UsePolicy);
    LoadPolicyOrLists(profileId, EncryptionPolicyID, nullptr, nullptr);
}

void CPolicyProfile::CDecipherParams::Save(const std::wstring& profileId) const
{
    CheckWrite(
        CRegistryHelper::WriteString(kRoot, GroupKey(profileId, L"Dechipher Parameters"), L"UsePolicy", UsePolicy));
    SavePolicyOrLists(profileId, EncryptionPolicyID, nullptr, nullptr);
}

void CPolicyProfile::CEncipherParams::Load(const std::wstring& profileId)
{
    CRegistryHelper::ReadString(kRoot, GroupKey(profileId, L"Enchipher Parameters"), L"UsePolicy", UsePolicy);
    LoadPolicyOrLists(profileId, EncryptionPolicyID, L"Enchipher Parameters",
                      L"Enchipher Parameters\\RestrictedAlgs");
}

void CPolicyProfile::CEncipherParams::Save(const std::wstring& profileId) const
{
    CheckWrite(
        CRegistryHelper::WriteString(kRoot, GroupKey(profileId, L"Enchipher Parameters"), L"UsePolicy", UsePolicy));
    SavePolicyOrLists(profileId, EncryptionPolicyID, L"Enchipher Parameters",
                      L"Enchipher Parameters\\RestrictedAlgs");
}

void CPolicyProfile::CNewSignatureParams::Load(const std::wstring& profileId)
{
    const std::wstring key = GroupKey(profileId, L"New Signature");
    IncludeSignatureTime = 0; // a missing value gives 0
    ReadInt(key, L"IncludeSignatureTime", IncludeSignatureTime);
    CRegistryHelper::ReadString(kRoot, key, L"SignComment", SignComment);
    CRegistryHelper::ReadString(kRoot, key, L"UsePolicy", UsePolicy);
    LoadPolicyOrLists(profileId, SignaturePolicyID, L"New Signature\\AllowedAlgs", L"New Signature\\RestrictedAlgs");
}

void CPolicyProfile::CNewSignatureParams::Save(const std::wstring& profileId) const
{
    const std::wstring key = GroupKey(profileId, L"New Signature");
    WriteInt(key, L"IncludeSignatureTime", IncludeSignatureTime);
    CheckWrite(CRegistryHelper::WriteString(kRoot, key, L"SignComment", SignComment));
    CheckWrite(CRegistryHelper::WriteString(kRoot, key, L"UsePolicy", UsePolicy));
    SavePolicyOrLists(profileId, SignaturePolicyID, L"New Signature\\AllowedAlgs", L"New Signature\\RestrictedAlgs");
}

void CPolicyProfile::CVerifySignatureParams::Load(const std::wstring& profileId)
{
    const std::wstring key = GroupKey(profileId, L"Verify Signature");
    VerifyIncludeSignatureTime = 0; // a missing value gives 0
    ReadInt(key, L"VerifyIncludeSignatureTime", VerifyIncludeSignatureTime);
    CRegistryHelper::ReadString(kRoot, key, L"UsePolicy", UsePolicy);
    LoadPolicyOrLists(profileId, SignaturePolicyID, L"Verify Signature\\AllowedAlgs",
                      L"Verify Signature\\RestrictedAlgs");
}

void CPolicyProfile::CVerifySignatureParams::Save(const std::wstring& profileId) const
{
    const std::wstring key = GroupKey(profileId, L"Verify Signature");
    WriteInt(key, L"VerifyIncludeSignatureTime", VerifyIncludeSignatureTime);
    CheckWrite(CRegistryHelper::WriteString(kRoot, key, L"UsePolicy", UsePolicy));
    SavePolicyOrLists(profileId, SignaturePolicyID, L"Verify Signature\\AllowedAlgs",
                      L"Verify Signature\\RestrictedAlgs");
}

// ---- User OID dictionary --------------------------------------------------------------------

CPolicyProfile::CUserOIDsDictionary::~CUserOIDsDictionary() = default;

void CPolicyProfile::CUserOIDsDictionary::Load(const std::wstring& subKey)
{
    std::map<std::wstring, std::wstring> values;
    if (CRegistryHelper::EnumValueNames(kRoot, std::wstring(kProfileStoreKeyPath) + L"\\" + subKey, values) !=
        ERROR_SUCCESS)
        return;
    m_oids.Crypto::COids::Clear();
    for (const auto& [name, text] : values)
        m_oids[ToAnsi(name)] = text;
}

void CPolicyProfile::CUserOIDsDictionary::Save() const
{
    SaveDictionary(std::wstring(kProfileStoreKeyPath) + L"\\OIDsDictionary", m_oids);
}

int CPolicyProfile::CUserOIDsDictionary::KeyExists() const
{
    velmora::registry::RegKey key;
    return key.Open(kRoot, std::wstring(kProfileStoreKeyPath) + L"\\OIDsDictionary", KEY_READ | KEY_WRITE) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}

CPolicyProfile::~CPolicyProfile() = default;

// ---- Reader ---------------------------------------------------------------------------------

void CRegistryPolicyReader::Read(const std::wstring& profileId, CPolicyProfile& policy) const
{
    policy.DecipherParams.Load(profileId);
    policy.EncipherParams.Load(profileId);
    policy.NewSignatureParams.Load(profileId);
    policy.VerifySignatureParams.Load(profileId);
}

void CRegistryPolicyReader::Write(const std::wstring& profileId, const CPolicyProfile& policy) const
{
    policy.DecipherParams.Save(profileId);
    policy.EncipherParams.Save(profileId);
    policy.NewSignatureParams.Save(profileId);
    policy.VerifySignatureParams.Save(profileId);
}

} // namespace Tavi
