// CSignedEngine: the signed container of the FTA message format, a detached signature of one
// content file made and checked with provider hashes and keys, without CMS. The container names
// its signer by the SHA-1 thumbprint of the certificate, its subject name (CP1251) and its raw
// public key blob; little-endian 32-bit lengths, no padding:
//   version 1 | thumbprint | subject name | PUBLICKEYBLOB | hash ALG_ID | signature (big-endian).
// The hash ALG_ID is the one the content was hashed with (0x801E for GOST R 34.11-94, as every
// older container has it). Signing: AddSigner, Sign, GetEncoded on a fresh engine; verifying: any
// number of Verify calls, then GetSigners.
//
// Failures are CExceptionImplEx<CSignedEngine>: Sign 568, GetEncoded 564, Verify 565, AddSigner
// 566 around the cause; 508 an operation in the wrong state, 528 a truncated container, 32000 a
// container version other than 1 or a hash ALG_ID that names no known hash.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_Provider.h"

#include <list>
#include <map>
#include <string>
#include <vector>

namespace Tavi::Crypto {

class CSignedEngine {
public:
    static constexpr int kSignatureTypeFta = 4096;
    // VERIFYSTATUS values of a verified signer.
    static constexpr int kStatusCorrect = 1;
    static constexpr int kStatusInsufficientInfo = 2;
    static constexpr int kStatusIncorrect = 3;

    CSignedEngine();
    CSignedEngine(const CSignedEngine&) = delete;
    CSignedEngine& operator=(const CSignedEngine&) = delete;
    virtual ~CSignedEngine();

    // Opens the signer certificate's private key (acquire flags 0x40: silent), hands the PIN to
    // the provider when given and proves the key with a test signature.
    void AddSigner(const CSigner& signer, const std::wstring& pin, DWORD acquireFlags);
    // Hashes the content file with the signer's hash algorithm and signs the hash.
    void Sign(const std::wstring& contentFile);
    void GetEncoded(CBlob& out);
    // Checks the container against the content file; the signer certificate is sought in the
    // given certificates, then as "<folder><thumbprint in lower-case hex>.cer*", then in the
    // user's "MY" and "AddressBook" stores. Appends one signer with its status (1 correct,
    // 3 incorrect, 2 when no certificate with the container's public key was found).
    void Verify(const std::wstring& contentFile, const CBlob& container,
                const std::vector<CCertificate>* certificates = nullptr,
                const std::wstring* certificateFolder = nullptr);
    void GetSigners(std::vector<CSigner>& out) const { out = m_signers; }

private:
    std::map<std::string, CDigestHash> m_contentHashes;
    std::list<CProvider> m_hashProviders;
    std::vector<CSigner> m_signers;
    std::list<CProvider> m_signingProviders;
    std::list<DWORD> m_keySpecs;
    std::list<CBlob> m_signatures;
};

} // namespace Tavi::Crypto
