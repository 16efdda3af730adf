// CEnvelopedData: a whole file turned into a CMS EnvelopedData message for a list of recipient
// certificates, and such a message turned back into the file. Both directions stream through
// OpenSSL's CMS (CMS_PARTIAL, CMS_STREAM|CMS_BINARY) whatever the kind of the engine: encrypting
// needs only the recipients' certificates, and decrypting reads the header and then the
// encrypted content through the cmsext header/content BIOs, so neither holds the file in memory.
// Output goes to a temporary file beside the target that replaces it only on success: a failed
// or cancelled run leaves no partial plaintext or message behind.
#pragma once

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CertificateInfo.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_Provider.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace Tavi::Crypto {

// The owner's progress record: the percentage (0 to 100) and the stage code (2 engine or key,
// 32 streaming starts, 64 streaming, 128 the recipient's key is ready).
struct CEnvelopeProgress {
    std::atomic<double> percent{0.0};
    std::atomic<std::uint32_t> stage{0};
};

class CEnvelopedData {
public:
    static constexpr std::uint32_t kNoCount = 0xFFFFFFFFu;

    explicit CEnvelopedData(bool decode);
    CEnvelopedData(const CEnvelopedData&) = delete;
    CEnvelopedData& operator=(const CEnvelopedData&) = delete;
    virtual ~CEnvelopedData();

    // The maker of the engine for a provider (default: CEngine::CreateEngine).
    using EngineFactory = std::function<RCIPtr<CEngine>(const CProvInfo&)>;
    void SetEngineFactory(EngineFactory factory) { m_engineFactory = std::move(factory); }

    void SetInputFile(const std::wstring& path) { m_strInput = path; }
    void SetOutputFile(const std::wstring& path) { m_strOutput = path; }
    void SetProgressData(CEnvelopeProgress* progress) { m_pProgress = progress; }
    // 1 asks the running operation to stop after the piece it is reading; it then fails with
    // ERROR_CANCELLED (1223, kind 2) and writes nothing.
    void SetCancel(int stop) { m_stop = stop != 0 ? 1 : 0; }

    // Encoding objects only (150 otherwise, inside 164/163/165/167).
    void AddRecipient(const CCertificate& certificate);
    void RemoveRecipient(std::uint32_t position);
    void AddCertificate(const CCertificate& certificate);
    // The CRL is carried in the message's originator information.
    void AddCrl(PCCRL_CONTEXT crl);
    // Encoding: the number of recipient certificates; decoding: the number read from the
    // message, kNoCount before it was read.
    std::uint32_t GetRecipientCount() const;
    const std::vector<CCertificate>& GetCertificates() const { return m_certificates; }

    // Binds the engine (kinds 1, 2 and 6; any other kind is refused) and the cipher (by OID;
    // RC2, RC4 and DES are only read, never written). Errors: 161 around the cause.
    void PrepareEncrypt(RCIPtr<CEngine> engine, const std::string& cipherOid, DWORD keyLength);
    // Streams the input file into the message. base64: lines of 64 characters ended by "\r\n";
    // armour (with base64): between "----- BEGIN PKCS7 ENCRYPTED -----" and the END line.
    // Errors: 157 around the cause.
    void Encrypt(bool base64, bool armour);

    // Decoding: the message (DER, BER, bare or armoured Base64) is decrypted with the recipient's
    // key and certificate into the output file. Errors: 162 around the cause.
    void Decrypt(EVP_PKEY* key, const CCertificate& recipient);

    // Decoding: reads the message's header, lists its recipients (issuer text and serial number)
    // and chooses the first recipient whose private key is at hand: the given certificate's,
    // opened with the PIN, else a certificate of the user's "MY" store with that issuer and
    // serial number (the given one is not tried twice). The key's engine decides where it is
    // opened (our CryptoAPI-compatible providers, whose exchange key is proved first; OpenSSL key
    // files; tokens through the token engine); its private key then decrypts through OpenSSL.
    // providers, when given, pass over certificates whose key algorithm none of them has; flags
    // 0x40 asks for no user interface. A failed attempt is logged and the search goes on; false
    // when no recipient's key is at hand. A store certificate that works is copied into
    // certificate. Errors: 160 around the cause (a message that does not read).
    bool FindRecipient(CCertificate& certificate, const std::wstring& pin, const CProvInfos* providers, DWORD flags);
    // The recipients of a decoded message, in order (after FindRecipient).
    const std::vector<CCertID>& GetRecipients() const { return m_messageRecipients; }
    // The index of the chosen recipient; -1 when none was chosen.
    int GetChosenRecipient() const { return m_nChosenRecipient; }
    const CCertificate& GetRecipientCertificate() const { return m_recipientCertificate; }
    // Decrypts for the recipient FindRecipient chose. Errors: 162 around 449 (none chosen), 668
    // (no engine) or the cause.
    void Decrypt();

private:
    void Stage(std::uint32_t code);

    bool m_bDecode;
    std::wstring m_strInput;
    std::wstring m_strOutput;
    CEnvelopeProgress* m_pProgress = nullptr;
    std::atomic<int> m_stop{0};
    std::vector<CCertificate> m_recipients;
    std::vector<CCertificate> m_certificates;
    std::vector<PCCRL_CONTEXT> m_crls;
    RCIPtr<CEngine> m_engine;
    std::string m_strCipherOid;
    bool m_bPrepared = false;
    std::uint32_t m_nMessageRecipients = kNoCount;
    EngineFactory m_engineFactory;
    std::vector<CCertID> m_messageRecipients;
    int m_nChosenRecipient = -1;
    CCertificate m_recipientCertificate;
    std::shared_ptr<EVP_PKEY> m_pRecipientKey;
};

// Raises an error when the provider context cannot use its exchange key: 150 without a context
// (raised directly), else the failure of getting the exchange key or of signing with it, logged
// at WARN and raised again unchanged.
void TestExchangeKey(CProvider& provider);

} // namespace Tavi::Crypto
