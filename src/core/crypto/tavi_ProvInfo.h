// Provider descriptions and provider lists.
//
// CProvInfo describes one cryptographic provider the system can work with: a CryptoAPI provider
// registered on the machine, the OpenSSL software provider, or the PKCS#11 module of a token:
// name, kind, CryptoAPI type, algorithms by class with key lengths, key containers, key carriers
// and features. CProvInfos is a list of them, filled from the process-wide provider read cache
// (CProvInfoBase::CProvInfoReadCache, tavi_ProvInfoReadCache.h) by EnumProvInfos.
#pragma once

#include "core/crypto/tavi_AlgInfo.h"
#include "core/crypto/tavi_KeyCarrierInfo.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/xml/tavi_XMLSerialization.h"

#include <list>
#include <string>
#include <vector>

namespace Tavi::Crypto {

// Provider kinds (CProvInfo::m_dwKind). The bit 2 marks providers not registered with CryptoAPI.
constexpr DWORD PROVINFO_KIND_UNKNOWN = 0;
constexpr DWORD PROVINFO_KIND_CAPI = 1;
constexpr DWORD PROVINFO_KIND_OPENSSL = 2;
constexpr DWORD PROVINFO_KIND_NOT_CAPI_BIT = 2;
constexpr DWORD PROVINFO_KIND_PKCS11 = 6;
constexpr DWORD PROVINFO_KIND_OPENSSL_FALLBACK = 0x8000;

// Read levels of the provider enumeration.
constexpr int PROVINFO_GENERAL = 1;    // name, kind, type and type name
constexpr int PROVINFO_ALGORITHMS = 2; // also key spec, algorithms and key lengths
constexpr int PROVINFO_CONTAINERS = 3; // also key containers and their unique names

class CProvInfo;
class CProvInfos;

// Tells whether a key container lies on a key carrier; the third argument is unused (0).
using PFN_CONTAINER_ON_CARRIER = bool (*)(const CKeyContainer& container, const CKeyCarrierInfo& carrier,
                                          DWORD reserved);

// True exactly for the OIDs of the GOST R 34.10-2012 512- and 256-bit keys, GOST R 34.10-2001,
// its Diffie-Hellman form and GOST 28147-89; null gives false.
bool IsGostAlgorithmOid(const char* oid);

class CProvInfo : public CXMLSerialization {
public:
    using AlgList = std::list<CAlgInfo>;

    CProvInfo(DWORD provType = 0, const std::wstring& name = std::wstring(),
              const std::wstring& typeName = std::wstring());
    CProvInfo(const std::wstring& name, DWORD provType, const std::wstring& typeName);
    CProvInfo(const CProvInfo&) = default;
    CProvInfo& operator=(const CProvInfo&) = default;
    ~CProvInfo() override;

    // A "Provider" element with the children "Name" and "Type"; the kind stays 0. Another element
    // name raises 87.
    void ReadFromXML(const CXMLNode& element) override;
    // Resets every member except m_strPkcs11Module.
    virtual void Clear();

    // The list of an algorithm class (signature, data encryption, hash, key exchange); another
    // class raises 444.
    AlgList& GetAlgList(ALG_ID algClass);
    const AlgList& GetAlgList(ALG_ID algClass) const;
    // Whether the provider has the algorithm in the class (0 or ALG_CLASS_ALL: any of the four).
    // Without noFallback, GOST R 34.10-94 falls back to GOST R 34.10-2001, and a signature
    // algorithm to a hash of the same ALG_ID.
    bool SupportsAlgClass(ALG_ID algId, ALG_ID algClass, bool noFallback) const;
    // Copies of the key carriers that match the pattern, in order.
    std::list<CKeyCarrierInfo> GetKeyCarriers(const CKeyCarrierInfo& pattern) const;
    // Copies of the containers on the carrier (all of them without a container test).
    std::list<CKeyContainer> GetDevices(const CKeyCarrierInfo& carrier) const;
    // Whether a container path (unique name, or name) names a removable carrier of the provider.
    bool CheckContainerReaderPrefix(const wchar_t* containerPath) const;
    // Completes the description from the entry of the same name in known; false when there is none.
    bool MergeKnownInfo(const CProvInfos* known);
    // Appends the four algorithm lists of the providers (known ones, level 2) whose signature
    // algorithms include the OID (all providers when the OID is null or empty).
    void CollectAlgorithms(const char* oid);

    std::wstring m_strName;
    DWORD m_dwKind = 0;
    bool m_bExportableKeys = false;
    DWORD m_dwProvType = 0;
    std::wstring m_strTypeName;
    AlgList m_HashAlgs;
    AlgList m_EncryptAlgs;
    AlgList m_SignAlgs;
    AlgList m_KeyxAlgs;
    std::list<CKeyContainer> m_Containers;
    DWORD m_dwSignKeyLen = 0;
    DWORD m_dwKeyxKeyLen = 0;
    std::list<DWORD> m_SignKeySizes;
    std::list<DWORD> m_KeyxKeySizes;
    DWORD m_dwKeySpec = 0;
    DWORD m_dwProviderAlgId = 0;
    bool m_bConnectRemovableKeyCarrier = false;
    std::list<CKeyCarrierInfo> m_KeyCarriers;
    AlgList m_ExtraAlgs1;
    AlgList m_ExtraAlgs2;
    PFN_CONTAINER_ON_CARRIER m_pfnContainerOnCarrier = nullptr;
    std::wstring m_strPkcs11Module;
};

// A polymorphic base without data; it scopes the process-wide provider read cache.
class CProvInfoBase {
public:
    class CProvInfoReadCache; // tavi_ProvInfoReadCache.h

    CProvInfoBase() = default;
    CProvInfoBase(const CProvInfoBase&) = default;
    CProvInfoBase& operator=(const CProvInfoBase&) = default;
    virtual ~CProvInfoBase() = default;
};

class CProvInfos : public std::vector<CProvInfo> {
public:
    // A filter: m_pfnCallback returns true to keep the provider (null: keeps all).
    class CFilterCallBackData {
    public:
        using PFN_FILTER = bool (*)(const CProvInfo& info, void* userData);

        CFilterCallBackData(PFN_FILTER callback = nullptr, void* userData = nullptr)
            : m_pfnCallback(callback), m_pUserData(userData)
        {
        }
        CFilterCallBackData(const CFilterCallBackData&) = default;
        CFilterCallBackData& operator=(const CFilterCallBackData&) = default;
        virtual ~CFilterCallBackData() = default;

        PFN_FILTER m_pfnCallback;
        void* m_pUserData;
    };
    using CFilters = std::list<CFilterCallBackData>;

    CProvInfos() = default;
    CProvInfos(size_type count, const CProvInfo& info) : std::vector<CProvInfo>(count, info) {}
    CProvInfos(const CProvInfos&) = default;
    CProvInfos& operator=(const CProvInfos&) = default;
    virtual ~CProvInfos() = default;

    iterator FindByName(const std::wstring& name);
    const_iterator FindByName(const std::wstring& name) const;
    // As FindByName; none raises 1168.
    CProvInfo& GetByName(const std::wstring& name);
    const CProvInfo& GetByName(const std::wstring& name) const;
    iterator FindByAlgClass(ALG_ID algId, ALG_ID algClass, bool noFallback);
    // Removes the providers the filter rejects; returns the number removed.
    size_t ApplyFilter(const CFilterCallBackData& filter);
    size_t ApplyFilters(const CFilters& filters);
    // Index of the first provider with an algorithm whose OID equals oid (case-insensitive); -1.
    static int FindIndexByAlgOid(const char* oid, const CProvInfos& list);
    // Filter function: userData points to a DWORD mask sharing a bit with m_dwKind.
    static bool FilterByKind(const CProvInfo& info, void* userData);

    // Replaces the content with the providers of the machine at the read level (PROVINFO_*),
    // narrowed to one provider name (null: all) or to the known providers, completed from the
    // built-in table and filtered. acquireFlags are extra acquire flags (CRYPT_MACHINE_KEYSET) or 0.
    void EnumProvInfos(int level, const CFilters* filters, const wchar_t* providerName, bool onlyKnown,
                       DWORD acquireFlags);
};

} // namespace Tavi::Crypto
