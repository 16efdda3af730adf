// CEngineCAPI: the crypto engine for key pairs kept by a provider of the CryptoAPI-compatible
// layer. It works through CProvider and CKey; the pair opened or generated with attach stays the
// engine's current one, so that a run of operations on one container asks for its PIN once.
//
// Failures are CExceptionImplEx<CEngineCAPI>; the operations wrap what they raise (HasKey 616,
// GenerateKeyPair 617, OpenContainer 618, SetContainerCertificate 619, GetContainerKeySpec 624,
// DeleteContainer 663, GetContainerCertificate 664, ExportPublicKeyInfo 665); SetPin raises 239
// without a current context and 216 when the PIN is refused.
#pragma once

#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_Provider.h"

namespace Tavi::Crypto {

class CEngineCAPI : public CEngine {
public:
    CEngineCAPI();
    ~CEngineCAPI() override;

    bool IsAvailable() override { return true; }
    size_t EnumContainers(std::vector<CKeyContainer>& containers, bool machineKeySet, bool append) override;
    DWORD GetContainerKeySpec(const wchar_t* name, bool silent) override;
    bool HasKey(const wchar_t* name, DWORD keySpec, bool silent, bool throwOnError) override;
    void GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                         DWORD length, bool exportable, BYTE keyUsage, bool silent, bool attach) override;
    void OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                       bool silent, bool attach) override;
    void DeleteContainer(const wchar_t* name, DWORD keySpec, const std::wstring* pin, bool silent) override;
    void ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent) override;
    bool GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool silent) override;
    void SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool silent) override;
    void SetPin(const std::string& pin, bool silent) override;
    CBlob SignCertificateRequest(const CCertificateRequestInfo& request, const CKeyContainer& container,
                                 const std::wstring* pin, bool silent) override;
    CBlob CreateSelfSignedCertificate(const CCertificateInfo& certificate, DWORD extensionFlags,
                                      const CKeyContainer& container, const std::wstring* pin, bool silent) override;
    // The current provider context becomes the certificate's key's (a verify context first proves
    // the engine's provider usable).
    void AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec) override;

    // The provider context and user key of a container (the current pair when it is that one).
    virtual void OpenContainerKey(CProvider& provider, RCIPtr<CKey>& key, const CKeyContainer& container,
                                  const std::wstring* pin, DWORD flags);
    // Fills a missing public key of the description and chooses the signature algorithm: the
    // first hash of the provider that forms a signature algorithm with the key (622 when none).
    virtual void PrepareToBeSigned(CCertificateRequestInfo& description, CAlgId& algorithm, CProvider& provider,
                                   const CKeyContainer& container);
    // Proves the key-exchange key usable: hashes "Test message" and asks for the signature length
    // (which reaches the private key). Without a current context: 150.
    void TestKeyExchangeKey(const CKeyContainer* container, const std::wstring* pin);
    virtual void AttachContainer(const CKeyContainer& container, const CProvider& provider, const RCIPtr<CKey>& key);

    const CKeyContainer& GetCurrentContainer() const { return m_Container; }
    CProvider& GetCurrentProvider() { return m_Provider; }

private:
    CKeyContainer m_Container;
    CProvider m_Provider;
    RCIPtr<CKey> m_pKey;
};

// Proves that the provider context can use its exchange key: hashes "Test message" (with its
// terminating zero) with the provider's first hash algorithm and asks for the signature length
// with AT_KEYEXCHANGE, which reaches the private key. A refusal raises the layer's code (kind 2).
void ProveExchangeKey(CProvider& provider);

} // namespace Tavi::Crypto
