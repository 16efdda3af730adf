// CEngineOpenSSLBase and CEngineOpenSSL: the crypto engine over OpenSSL with RSA key pairs in
// files. Every key container is a folder of the user's key folder (UserDataDir()/openssl-keys,
// 0700; never a shared temporary folder) holding "rsa.key" (the PEM private key, sealed through
// data protection) and optionally "rsa.cer" (the certificate bytes as given), both 0600. Container
// names must be one plain folder name: "", ".", ".." and names with '/' are refused (160).
//
// Failures are CExceptionImplEx<CEngineOpenSSL>; the operations wrap what they raise (HasKey 616,
// GenerateKeyPair 617, OpenContainer 618, SetContainerCertificate 619, EnumContainers 620,
// DeleteContainer 663, GetContainerCertificate 664, ExportPublicKeyInfo 665).
#pragma once

#include "core/crypto/tavi_Engine.h"

#include <filesystem>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace Tavi::Crypto {

class CEngineOpenSSLBase : public CEngine {
public:
    CEngineOpenSSLBase();
    ~CEngineOpenSSLBase() override;

    DWORD GetContainerKeySpec(const wchar_t*, bool) override { return 0; }
    // PKCS#10 through OpenSSL: the subject and the extension-request attributes of the description
    // (another attribute: 444), the key's default digest.
    CBlob SignCertificateRequest(const CCertificateRequestInfo& request, const CKeyContainer& container,
                                 const std::wstring* pin, bool silent) override;
    // X.509 through OpenSSL: version, names, validity and extensions of the description followed by
    // the standard ones; a random 64-bit serial number and the key's default digest.
    CBlob CreateSelfSignedCertificate(const CCertificateInfo& certificate, DWORD extensionFlags,
                                      const CKeyContainer& container, const std::wstring* pin, bool silent) override;
    // An enveloped CMS message (DER) of the content for the recipients' certificates, with the
    // cipher the OID names (OpenSSL's error text, kind 4, when OpenSSL has none).
    virtual CBlob EncryptMessage(const std::vector<CCertificate>& recipients, const char* cipherOid,
                                 const CBlob& content);
    // The content of an enveloped CMS message (DER), decrypted with the current key for the
    // recipient's certificate (32000 without a current key).
    virtual void DecryptMessage(CBlob& output, const CBlob& message, const CCertificate& recipient);
    // Makes sure the engine's OpenSSL ENGINE is loaded (none for file keys).
    virtual void LoadEngine() = 0;
    // The container's private key.
    virtual std::shared_ptr<EVP_PKEY> GetPrivateKey(const CKeyContainer& container, const std::wstring* pin,
                                                    bool silent) = 0;

    // Makes the container and key the current ones.
    void SetKey(const CKeyContainer& container, std::shared_ptr<EVP_PKEY> key);
    const CKeyContainer& GetCurrentContainer() const { return m_Container; }

protected:
    CKeyContainer m_Container;
    std::shared_ptr<EVP_PKEY> m_pKey;
};

class CEngineOpenSSL : public CEngineOpenSSLBase {
public:
    static constexpr DWORD kDefaultKeyLength = 2048;

    CEngineOpenSSL();
    ~CEngineOpenSSL() override;

    // The user's key folder.
    static std::filesystem::path KeyFolder();

    bool IsAvailable() override { return true; }
    size_t EnumContainers(std::vector<CKeyContainer>& containers, bool machineKeySet, bool append) override;
    bool HasKey(const wchar_t* name, DWORD keySpec, bool silent, bool throwOnError) override;
    void GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                         DWORD length, bool exportable, BYTE keyUsage, bool silent, bool attach) override;
    void OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                       bool silent, bool attach) override;
    void DeleteContainer(const wchar_t* name, DWORD keySpec, const std::wstring* pin, bool silent) override;
    void ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent) override;
    bool GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool silent) override;
    void SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool silent) override;
    void SetPin(const std::string&, bool) override {}
    // Opens (and makes current) the container that the certificate's key-provider property names.
    void AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec) override;
    void LoadEngine() override {}
    std::shared_ptr<EVP_PKEY> GetPrivateKey(const CKeyContainer& container, const std::wstring* pin,
                                            bool silent) override;
};

} // namespace Tavi::Crypto
