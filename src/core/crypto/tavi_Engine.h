// CEngine: the crypto engine through which the core works with private keys, described by the
// provider it serves, with its three factories. The engine kind of the description picks the
// class: 1 CEngineCAPI (our CryptoAPI-compatible providers), 2 and 0x8000 CEngineOpenSSL (key
// files), 6 a token through OpenSSL (not available here: 87); any other kind is looked up by the
// provider's name. Engines are created by the factories only and travel as RCIPtr<CEngine>.
//
// Failures are CExceptionImplEx<CEngine> (the engines raise their own classes).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_CertificateInfo.h"
#include "core/crypto/tavi_certname.h"
#include "platform/capi/wincrypt.h"

#include <string>
#include <vector>

namespace Tavi::Crypto {

class CCertificate;

class CEngine {
public:
    explicit CEngine(const CProvInfo& provInfo = CProvInfo());
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;
    virtual ~CEngine() = 0;

    virtual CProvInfo& GetProvInfo() { return m_ProvInfo; }
    const CProvInfo& GetProvInfo() const { return m_ProvInfo; }
    virtual DWORD GetType() const { return m_ProvInfo.m_dwKind; }
    virtual bool IsCapiOrOpenSSL() const { return (GetType() & 3) != 0; }
    virtual bool IsFallback() const { return (GetType() & PROVINFO_KIND_OPENSSL_FALLBACK) != 0; }
    virtual bool IsOpenSSL() const { return (GetType() & PROVINFO_KIND_OPENSSL) != 0; }

    virtual bool IsAvailable() = 0;
    // Lists the key containers; without append the vector is replaced. Returns how many are listed.
    virtual size_t EnumContainers(std::vector<CKeyContainer>& containers, bool machineKeySet, bool append) = 0;
    virtual DWORD GetContainerKeySpec(const wchar_t* name, bool silent) = 0;
    virtual bool HasKey(const wchar_t* name, DWORD keySpec, bool silent, bool throwOnError) = 0;
    // Creates the container and its pair; length 0 is the engine's default.
    virtual void GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                                 DWORD length, bool exportable, BYTE keyUsage, bool silent, bool attach) = 0;
    // Key spec 3 asks for the exchange pair when it opens, else for the signature pair.
    virtual void OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                               bool silent, bool attach) = 0;
    virtual void DeleteContainer(const wchar_t* name, DWORD keySpec, const std::wstring* pin, bool silent) = 0;
    virtual void ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent) = 0;
    // False when no certificate is kept with the key.
    virtual bool GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool silent) = 0;
    virtual void SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool silent) = 0;
    virtual void SetPin(const std::string& pin, bool silent) = 0;
    // The DER PKCS#10 request signed with the container's key.
    virtual CBlob SignCertificateRequest(const CCertificateRequestInfo& request, const CKeyContainer& container,
                                         const std::wstring* pin, bool silent) = 0;
    // The DER certificate signed with the container's key, carrying GetStandardExtensions(flags).
    virtual CBlob CreateSelfSignedCertificate(const CCertificateInfo& certificate, DWORD extensionFlags,
                                              const CKeyContainer& container, const std::wstring* pin,
                                              bool silent) = 0;
    // Makes the certificate's private key the engine's current one; flags 0x40: silent.
    virtual void AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec) = 0;

    // Extension flags of GetStandardExtensions.
    static constexpr DWORD kSubjectKeyIdExtension = 1;
    static constexpr DWORD kAuthorityKeyIdExtension = 2;
    static constexpr DWORD kBasicConstraintsExtension = 4;
    // The standard extensions of a self-signed certificate of the subject's key and issuer name:
    // subject key id (bit 1) and authority key id (bit 2), both the SHA-1 of the public key bits,
    // and basic constraints of a CA with path length 1 (bit 4). Other bits are ignored.
    virtual CCertExtensions GetStandardExtensions(const CSubjectPublicKeyInfo& subjectPublicKey,
                                                  const CCertName& issuer, DWORD flags);
    CCertExtensions GetStandardExtensions(CCertificateInfo& certificate, DWORD flags)
    {
        return GetStandardExtensions(certificate.GetSubjectPublicKeyInfo(), certificate.GetIssuer(), flags);
    }
    // Appends the authority key id (the key id, the issuer as a directory name, no serial number).
    virtual void AddAuthorityKeyIdExtension(const CCryptBlob& keyId, const CCertName& issuer,
                                            CCertExtensions& extensions);

    // The engine of a provider description; pkcs11Folder may be null.
    static RCIPtr<CEngine> CreateEngine(const CProvInfo& provInfo, const wchar_t* pkcs11Folder);
    // An engine supporting the algorithm among the providers of the list: a CryptoAPI-kind one
    // first, then an available OpenSSL-kind one, exact algorithms before substitutes; without one
    // the OpenSSL engine of kind 0x8000, unless strict (672). A null list raises 444.
    static RCIPtr<CEngine> CreatePreferredEngine(ALG_ID algId, ALG_ID algClass, const CProvInfos* providers,
                                                 const wchar_t* pkcs11Folder, bool strict);
    // The engine of the provider that the certificate's key-provider property names (670 when an
    // allowed list is given without it); with container, that container is opened (else a
    // property without a container name raises 671).
    static RCIPtr<CEngine> CreateEngineForCertificate(const CCertificate& certificate, const std::wstring* pin,
                                                      const wchar_t* pkcs11Folder, const CProvInfos* allowed,
                                                      CKeyContainer* container, bool silent, bool attach);
    // Null when nothing fits and not required (required: 672).
    static RCIPtr<CEngine> FindEngineForAlgorithm(ALG_ID algId, ALG_ID algClass, bool exactOnly,
                                                  const CProvInfos* providers, const wchar_t* pkcs11Folder,
                                                  bool required);

    // The maker of token engines (kind 6), installed by the token-engine library
    // (CEnginePKCS11::Register); without one kind 6 is refused with 87.
    using TokenEngineFactory = CEngine* (*)(const wchar_t* pkcs11Folder);
    static void SetTokenEngineFactory(TokenEngineFactory factory);

private:
    CProvInfo m_ProvInfo;
};

} // namespace Tavi::Crypto
