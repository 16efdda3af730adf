// CCertificateStore: the core's holder of one certificate store handle of the CryptoAPI-compatible
// layer. It opens and closes stores, hands handles over and takes them back, manages collections,
// registers and enumerates system and physical stores, reads and writes store properties
// (tavi_CertificateStore.cpp); finds, enumerates and adds certificates, CRLs and CTLs and checks a
// certificate against the store's CRLs (tavi_CertificateStore_Contents.cpp); and turns a store
// into PKCS #7, serialized-store or PFX bytes and back (tavi_CertificateStore_Files.cpp).
//
// Ownership: the destructor closes the handle only when one is held and the close-on-destroy flag
// is set. A copy holds a reference of its own. Failures are CExceptionImplEx<CCertificateStore>:
// the specific cause (258 or 262 without a store, the Windows code of a failed call) inside each
// operation's own id.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CRL.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "platform/capi/store_api.h"

#include <string>
#include <vector>

namespace Tavi::Crypto {

class CCertificateStore {
public:
    static constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    explicit CCertificateStore(BOOL closeOnDestroy = TRUE);
    // Holds a new reference (duplicate set) or the handle itself. A null handle with duplicate set
    // raises 258 inside 259.
    CCertificateStore(HCERTSTORE store, BOOL duplicate, BOOL closeOnDestroy);
    CCertificateStore(const CCertificateStore& other);
    virtual ~CCertificateStore();

    // One new reference of its own to the other's store (empty when the other is), flag TRUE. The
    // handle held before is closed when this object owned it (close-on-destroy set).
    CCertificateStore& operator=(const CCertificateStore& other);
    // Takes that very handle: no duplicate, no close of the previous one, flag unchanged.
    CCertificateStore& operator=(HCERTSTORE& store);

    CCertificateStore Duplicate() const;
    static HCERTSTORE DuplicateStore(HCERTSTORE store);
    // Installs the handle and the flag; returns the handle held before, untouched.
    virtual HCERTSTORE Attach(HCERTSTORE store, BOOL closeOnDestroy);
    virtual HCERTSTORE Detach();
    virtual HCERTSTORE GetStoreHandle() const { return m_hStore; }
    HCERTSTORE GetHandle() const { return m_hStore; }
    void SetCloseOnDestroy(BOOL closeOnDestroy) { m_bCloseOnDestroy = closeOnDestroy; }

    // Opening over an open store closes it first (logged at WARN). Wrapping 273 and 274.
    void OpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY provHandle, DWORD flags,
                   const void* parameter);
    void OpenSystemStore(HCRYPTPROV_LEGACY provHandle, const wchar_t* protocol);
    // Closes the explicit handle, or the own store when null. Never throws: FALSE on failure.
    BOOL CloseStore(HCERTSTORE store, DWORD flags);

    void AddStoreToCollection(HCERTSTORE collection, HCERTSTORE sibling, DWORD updateFlags, DWORD priority);
    BOOL RemoveStoreFromCollection(HCERTSTORE collection, HCERTSTORE sibling);
    void ControlStore(DWORD flags, DWORD controlType, const void* parameter);
    void GetStoreProperty(DWORD id, CBlob& value);
    void SetStoreProperty(DWORD id, const void* data, DWORD flags);

    void RegisterSystemStore(const void* systemStore, DWORD flags, PCERT_SYSTEM_STORE_INFO info, void* reserved);
    void RegisterPhysicalStore(const void* systemStore, DWORD flags, std::wstring physicalName,
                               PCERT_PHYSICAL_STORE_INFO info, void* reserved);
    void UnregisterSystemStore(const void* systemStore, DWORD flags);
    void UnregisterPhysicalStore(const void* systemStore, DWORD flags, std::wstring physicalName);
    void EnumSystemStoreLocation(void* argument, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION callback, DWORD flags);
    void EnumSystemStore(DWORD flags, void* argument, PFN_CERT_ENUM_SYSTEM_STORE callback, void* locationParameter);
    void EnumPhysicalStore(const void* systemStore, DWORD flags, void* argument, PFN_CERT_ENUM_PHYSICAL_STORE callback);

    // ---- Files (tavi_CertificateStore_Files.cpp) ------------------------------------------------
    virtual void SaveStore(CBlob& out, DWORD saveAs, DWORD encodingType, DWORD flags);
    virtual void SaveStore(DWORD encodingType, DWORD saveAs, DWORD saveTo, void* saveToParameter, DWORD flags);
    virtual void OpenPKCS7(const CBlob& bytes, DWORD openFlags, HCRYPTPROV_LEGACY provHandle, DWORD encodingType);
    virtual void SaveStoreAsPKCS7(CBlob& out, DWORD encodingType, DWORD flags);
    // An empty blob opens the empty serialized store.
    virtual void OpenSst(const CBlob& bytes, DWORD openFlags, HCRYPTPROV_LEGACY provHandle, DWORD encodingType);
    virtual void SaveStoreAsSST(CBlob& out, DWORD flags);
    virtual void ImportPfx(const CBlob& package, DWORD flags, LPCWSTR password);
    virtual void ExportPFX(CBlob& out, LPCWSTR password, DWORD flags);

    // ---- Contents (tavi_CertificateStore_Contents.cpp) -------------------------------------------
    // Every search and enumeration empties its list first.
    virtual void FindCertificates(std::vector<CCertificate>& out, DWORD findType, const void* findParameter,
                                  DWORD findFlags, DWORD encodingType);
    virtual void FindCrls(std::vector<CCrl>& out, DWORD findType, const void* findParameter, DWORD findFlags,
                          DWORD encodingType);
    virtual void EnumCertificates(std::vector<CCertificate>& out);
    virtual void EnumCrls(std::vector<CCrl>& out);
    virtual void EnumCtls(std::vector<CCtl>& out);
    virtual void AddCertificate(PCCERT_CONTEXT certificate, DWORD disposition, PCCERT_CONTEXT* stored);
    virtual void AddCertificates(const std::vector<CCertificate>& certificates, DWORD disposition,
                                 std::vector<CCertificate>* stored);
    virtual void AddCrl(PCCRL_CONTEXT crl, DWORD disposition, PCCRL_CONTEXT* stored);
    virtual void AddCrls(const std::vector<CCrl>& crls, DWORD disposition, std::vector<CCrl>* stored);
    virtual void AddCtl(PCCTL_CONTEXT ctl, DWORD disposition, PCCTL_CONTEXT* stored);
    virtual void AddCtls(const std::vector<CCtl>& ctls, DWORD disposition, std::vector<CCtl>* stored);
    // -5: no CRL of the certificate's issuer whose signature an issuer certificate verifies; -2:
    // the newest such CRL is past its next update; -1: not listed; else the entry's reason code
    // (0 without one).
    virtual LONG CheckCertificateInCrls(PCCERT_CONTEXT certificate, CCrl* usedCrl);
    CCertificate GetIssuerCertificateFromStore(PCCERT_CONTEXT subject, PCCERT_CONTEXT previousIssuer, DWORD* flags);
    BOOL FindExistingCertificate(PCCERT_CONTEXT certificate, CCertificate& found);

private:
    void CheckOpen(int id) const;

    HCERTSTORE m_hStore = nullptr;
    BOOL m_bCloseOnDestroy = TRUE;
};

// Adds to a bare handle (neither duplicated nor closed) through CCertificateStore::AddCertificate.
void AddCertificateToStore(HCERTSTORE store, DWORD disposition, PCCERT_CONTEXT certificate, PCCERT_CONTEXT* stored);

} // namespace Tavi::Crypto
