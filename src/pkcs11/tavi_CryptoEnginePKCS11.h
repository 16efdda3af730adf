// CEnginePKCS11: the crypto engine for key pairs on PKCS#11 tokens. Objects on the token (listing,
// generating, finding and deleting key pairs, certificates, PINs) go through the token engine;
// operations with the private key go through OpenSSL, on keys loaded from our OpenSSL ENGINE
// "pkcs11" (engine_pkcs11.so) bound to the same, already initialised module.
//
// A key container's name is the public key's CKA_LABEL; its unique name is "<token model>\id_<hex
// CKA_ID>" (or "\label_<label>" for a key without CKA_ID), each '\' inside either part replaced
// by '_'; its extra text is the token's serial number once a private key was loaded.
//
// Failures are CExceptionImplEx<CEnginePKCS11>; the operations wrap what they raise (HasKey 616,
// GenerateKeyPair 617, OpenContainer 618, SetContainerCertificate 619, EnumContainers 620,
// DeleteContainer 663, GetContainerCertificate 664, ExportPublicKeyInfo 665; loading the ENGINE
// 662).
#pragma once

#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/SecureText.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"

#include <memory>
#include <string>
#include <vector>

typedef struct engine_st ENGINE;

namespace Tavi::Crypto {

class CCertificate;

class CEnginePKCS11 : public CEngineOpenSSLBase {
public:
    CEnginePKCS11();
    ~CEnginePKCS11() override;

    // Makes the factory create this engine for providers of kind 6 (PROVINFO_KIND_PKCS11).
    static void Register();

    bool IsAvailable() override;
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
    // Asks for a PIN (the PIN window; the given one is not used) and hands it to the ENGINE as
    // the PIN of keys loaded without one.
    void SetPin(const std::string& pin, bool silent) override;
    // Opens the container named by the certificate's key-provider property and makes its key the
    // current one; flags with 0x40 (CRYPT_ACQUIRE_SILENT_FLAG) forbid dialogs, which a token key
    // needs (618 holding SCARD_E_INVALID_VALUE). Nothing is written through keySpec.
    void AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec) override;

    void LoadEngine() override { GetOpenSSLEngine(); }
    std::shared_ptr<EVP_PKEY> GetPrivateKey(const CKeyContainer& container, const std::wstring* pin,
                                            bool silent) override;

    // The folder of the PKCS#11 modules, or a module file; null keeps the old value.
    void SetModuleDirectory(const wchar_t* directory);
    // The ENGINE, loaded on first use.
    ENGINE* GetOpenSSLEngine();
    // The container's private key; fills the container's unique name and token serial number.
    std::shared_ptr<EVP_PKEY> GetPrivateKey(CKeyContainer& container, const std::wstring* pin, bool silent);
    std::shared_ptr<EVP_PKEY> LoadPrivateKey(const std::wstring& uniqueName, const std::wstring& pin,
                                             const std::wstring& serialNumber);
    // The PIN for a token key; the request's slot index names the token afterwards. A cached PIN
    // that no longer logs in is dropped (and the PIN window asked) instead of being used again.
    std::wstring RequestPin(std::vector<QuorPKCS11::CSlot>& slots, QuorPKCS11::CPinRequest& request,
                            const std::wstring* pin, int userType, bool silent, bool bypassCache);
    void OpenContainerSession(QuorPKCS11::CSession& session, std::wstring& id, std::wstring& label,
                              const CKeyContainer& container, bool silent);
    void SetCurrentKey(const CKeyContainer& container, std::shared_ptr<EVP_PKEY> key) { SetKey(container, key); }

    void LoadModule();
    // The slot holding a public key labelled name, or with the CKA_ID the name's last part gives;
    // -1 when none.
    int FindContainerKeys(const std::wstring& name, std::vector<QuorPKCS11::CObject>& objects,
                          std::vector<QuorPKCS11::CSlot>& slots);
    static std::wstring GetUniqueName(const QuorPKCS11::CTokenInfo& info, const QuorPKCS11::CObject& key);
    static std::wstring BuildUniqueName(const QuorPKCS11::CTokenInfo& info, const wchar_t* id, const wchar_t* label);
    static void ParseUniqueName(const CKeyContainer& container, std::wstring* id, std::wstring* label,
                                std::wstring* model);

    QuorPKCS11::CEngine& GetTokenEngine() { return m_tokenEngine; }
    // The module file of the token engine's module (the ENGINE is given this path).
    std::string GetModulePath() const;

private:
    // The PIN for the key label given (bypassing the cache; the window chooses the token) and a
    // session on that token logged in with it.
    QuorPKCS11::CSession LogInForLabel(const wchar_t* name, const std::wstring* pin, QuorPKCS11::CPinRequest& request,
                                       QuorPKCS11::CWipedPin& proven);

    std::wstring m_moduleDirectory;
    QuorPKCS11::CEngine m_tokenEngine;
    ENGINE* m_openSslEngine = nullptr;
};

} // namespace Tavi::Crypto
