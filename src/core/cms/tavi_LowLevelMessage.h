// CLowLevelMessage: a message session over OpenSSL's CMS, in place of the system's low-level
// message handle. A session opened for decoding is fed the message in chunks (DER, bare or
// armoured Base64 alike: the first chunk decides) and holds the decoded CMS_ContentInfo after the
// final chunk; copies share that message. Parameters, certificates, CRLs and signer information
// are read from it with the usual error ids.
//
// Chunks are kept until the final one (up to kMaxMessage bytes): large attached messages are read
// by CSignedData, which streams their content to a file instead. A session opened for decoding
// with CMSG_DETACHED_FLAG takes the detached content after the message's final chunk: it runs
// through the digests of the message's signers.
//
// A session opened for encoding (CMSG_SIGNED) builds a SignedData from CMSG_SIGNED_ENCODE_INFO:
// the content fed is digested per signer digest algorithm and, on the final chunk, every signer
// is signed by the provider context of its encode record (CProviderSignerInfo). With stream
// information the encoded message goes out through the caller's output function while content
// is fed (BER, indefinite lengths, one OCTET STRING per chunk): nothing but the digests is kept.
// Without it the content is kept (up to kMaxMessage bytes) and the encoding is read with
// CMSG_CONTENT_PARAM (or CMSG_ENCODED_MESSAGE) after the final chunk.
//
// Sessions are also reachable by handle (HCRYPTMSG): numbers in a locked table, each holding one
// reference to the shared session; a closed or unknown handle is refused, never followed.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_Base64TextDecoder.h"
#include "platform/cades/cades.h"
#include "platform/capi/cryptmsg.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CMS_ContentInfo_st;

using HCRYPTMSG = void*;

namespace Tavi {

namespace Crypto {
class CCertificate;
class CDigestHash;
}

// What the stream output proxy needs: the caller's output function and argument, and the failure
// its function raised in the current MsgUpdate (cleared at the start of every MsgUpdate).
struct CCallbackProxyData {
    PFN_CMSG_STREAM_OUTPUT pfnUserFunc = nullptr;
    void* pvUserArg = nullptr;
    std::optional<CException> exception;
};

class CLowLevelMessage {
public:
    static constexpr std::size_t kMaxMessage = 64u << 20;

    // Parameter types (the values of the system's message parameters).
    static constexpr std::uint32_t kTypeParam = 1;
    static constexpr std::uint32_t kContentParam = 2;
    static constexpr std::uint32_t kSignerCountParam = 5;
    static constexpr std::uint32_t kSignerInfoParam = 6;
    static constexpr std::uint32_t kCertCountParam = 11;
    static constexpr std::uint32_t kCertParam = 12;
    static constexpr std::uint32_t kCrlCountParam = 13;
    static constexpr std::uint32_t kCrlParam = 14;
    static constexpr std::uint32_t kEncodedMessage = 29;

    CLowLevelMessage();
    // Shares the source's message (and its decoding state).
    CLowLevelMessage(const CLowLevelMessage& other);
    CLowLevelMessage& operator=(const CLowLevelMessage& other);
    virtual ~CLowLevelMessage();

    // Shares the session of a handle (the caller keeps its own reference); null or unknown: closed.
    explicit CLowLevelMessage(HCRYPTMSG handle);

    // Takes ownership of a decoded message (null closes the session).
    void Assign(CMS_ContentInfo_st* cms);
    // Shares the session of a handle; a null or unknown handle leaves the object closed.
    void AssignHandle(HCRYPTMSG handle);
    CMS_ContentInfo_st* GetHandle() const;
    bool IsOpen() const { return static_cast<bool>(m_state); }

    // A new handle of this session, owned by the caller (CryptMsgClose); null when none is open.
    HCRYPTMSG DuplicateHandle() const;
    // hCopy receives a new reference to hSource's session (183; 171 for a null or unknown handle).
    static void CryptMsgDuplicate(HCRYPTMSG hSource, HCRYPTMSG& hCopy);
    // Releases one handle; false for a null or unknown one.
    static bool CryptMsgClose(HCRYPTMSG handle);

    // Opens for decoding (174; 172 when a message is held). flags: 0 or CMSG_DETACHED_FLAG.
    void OpenMsgToDecode(DWORD flags = 0);
    // Opens for encoding (173; 172 when a message is held). Only CMSG_SIGNED with the encoding
    // type X509_ASN_ENCODING | PKCS_7_ASN_ENCODING is built; flags: 0 or CMSG_DETACHED_FLAG;
    // innerContentOid must be null or id-data. The records are copied: the caller's may go.
    void OpenMsgToEncode(DWORD encodingType, DWORD flags, DWORD msgType, const void* encodeInfo,
                         const char* innerContentOid, PCMSG_STREAM_INFO streamInfo);
    // One control (175; 171 without a message): ADD_SIGNER (CMSG_SIGNER_ENCODE_INFO), DEL_SIGNER
    // (DWORD index), ADD/DEL_SIGNER_UNAUTH_ATTR, ADD_CERT and ADD_CRL (CRYPT_DATA_BLOB; a
    // certificate of the same issuer and serial number, or the same CRL, is not added twice),
    // DEL_CERT and DEL_CRL (DWORD index), VERIFY_SIGNATURE (CERT_INFO of the signer) and
    // VERIFY_SIGNATURE_EX (CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA; public key or certificate).
    // A signature that does not verify fails with NTE_BAD_SIGNATURE, a wrong digest with
    // CRYPT_E_HASH_VALUE.
    void MsgControl(DWORD flags, DWORD ctrlType, const void* ctrlPara);
    // The digest of the content for a digest algorithm OID, computed by the caller where the
    // content passed outside the session (a decoded message whose content went to a file): the
    // signers added afterwards, and verification, use it (171 without a message).
    void SetContentDigest(const std::string& oid, const CBlob& digest);
    // The length of the message that encoding dataSize bytes of content would give (182): exact
    // for RSA and GOST signers, an upper bound for ECDSA.
    static DWORD CryptMsgCalculateEncodedLength(DWORD encodingType, DWORD flags, DWORD msgType,
                                                const void* encodeInfo, const char* innerContentOid,
                                                DWORD dataSize);
    // The stream output function a streamed signed encoding calls with pvArg the session's
    // CCallbackProxyData: the caller's function runs, and whatever it raises is recorded (669 over
    // its failure, or 236) and turned into FALSE. Never raises.
    static BOOL CallbackProxy(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);
    // Feeds a chunk; the final one decodes the message (176; 171 when nothing is open).
    void MsgUpdate(const unsigned char* data, std::size_t size, bool final);
    void MsgUpdate(const CBlob& data, bool final) { MsgUpdate(data.data(), data.size(), final); }
    // The parameter's bytes into out, exactly as many as it holds (178; 171 without a message).
    void MsgGetParam(std::uint32_t type, std::uint32_t index, CBlob& out) const;
    // Releases this session's reference; without a message it only logs.
    void Close();

    std::uint32_t GetCertificatesCount() const;              // 519
    std::uint32_t GetCertificates(std::vector<CBlob>& out) const; // 519
    std::uint32_t GetCrlsCount() const;                      // 519
    std::uint32_t GetCrls(std::vector<CBlob>& out) const;    // 519
    void GetSignerCount(std::uint32_t* count) const;         // 186
    void GetSignerInfo(std::uint32_t index, CBlob& out) const; // 184: the SignerInfo's DER
    void GetContent(CBlob& out) const;                       // 189

    // The certificates as CCertificate objects; out is emptied first unless append (519).
    std::uint32_t GetCertificates(std::vector<Crypto::CCertificate>& out, bool append) const;
    // Adds the certificate (658; an empty one 131): one of the same issuer and serial is kept.
    void AddCertificate(Crypto::CCertificate& certificate);
    // Adds the certificates of a copy of the list, after dropping those already in the message
    // when removeExisting; returns the number added (659).
    std::uint32_t AddCertificates(const std::vector<Crypto::CCertificate>& certificates, bool removeExisting);
    // Drops from the list every certificate whose issuer and serial the message holds; returns
    // the list's new size (660).
    std::uint32_t RemoveExisingCertificates(std::vector<Crypto::CCertificate>& certificates) const;
    // The version of the signer's SignerInfo (185).
    void GetSignerInfoVersion(std::uint32_t index, std::uint32_t* version) const;
    // The number of countersignatures of the signer: the values of its countersignature
    // attributes (190; 188 when the index is out of range).
    void GetCountersignaturesCount(std::uint32_t signerIndex, int* count) const;

    // The encoded countersignature attribute (1.2.840.113549.1.9.6) over the encoded SignerInfo
    // given: one value per countersigner, each signed by its provider context over messageDigest
    // (the digest of the signer's signature octets) and its own signed attributes, without
    // contentType. When params asks for a signature time stamp (callback set and flag nonzero),
    // each countersigner gets the callback's token (1.2.840.113549.1.9.16.2.14) last among its
    // unsigned attributes; the callback reads the signature value from a temporary file that is
    // removed (or wiped) afterwards. Errors: 180. The held message is not used.
    static void MsgCountersignEncoded(const BYTE* pbSignerInfo, DWORD cbSignerInfo, DWORD cCountersigners,
                                      PCMSG_SIGNER_ENCODE_INFO rgCountersigners, CBlob& out, DWORD encodingType,
                                      const Crypto::CAuxilaryParams* params);
    static void MsgCountersignEncoded(const CBlob& signerInfo, const std::vector<PCMSG_SIGNER_ENCODE_INFO>& countersigners,
                                      CBlob& out, DWORD encodingType);
    // 0 when the countersignature verifies with the countersigner's public key and its
    // messageDigest matches the signer's signature; otherwise the error code (a verdict, not an
    // exception). Errors: 181 for failures other than the verdict.
    static DWORD MsgVerifyCountersignatureEncoded(HCRYPTPROV hCryptProv, DWORD encodingType, const CBlob& signerInfo,
                                                  const CBlob& countersignerInfo, PCERT_INFO countersigner);

    // ---- CAdES operations (tavi_LowLevelMessageCades.cpp) ----------------------------------------
    // Calls into the CAdES library through CCadesExportFunc's entry points (534 when one is
    // missing); the library works on this session's CMS_ContentInfo in place.
    // Opens for encoding through the library (173; 172 when a message is held).
    void CadesOpenToEncode(DWORD encodingType, DWORD flags, const CADES_ENCODE_INFO* encodeInfo,
                           const char* innerContentOid, PCMSG_STREAM_INFO streamInfo);
    void CadesEnhanceSignature(DWORD signerIndex, const CADES_SIGN_PARA* para); // 520; 171
    void CadesAddEnhancedSignature(const CADES_COSIGN_PARA* para);               // 521; 171
    void CadesCountersign(DWORD signerIndex, DWORD count, const CADES_COSIGN_PARA* para); // 358; 171
    // The encoded countersignature attribute of the signer (359).
    static void CadesCountersignEncoded(const BYTE* signerInfo, DWORD size, DWORD count,
                                        const CADES_COSIGN_PARA* countersigners, CBlob& out, DWORD encodingType);
    // The library's status (0: valid) (191). With a hash handle, its value is the content digest
    // handed to the library; the CBlob form takes the digest itself (null: none).
    DWORD CadesVerifySignature(DWORD signerIndex, Crypto::CDigestHash& hash) const;
    DWORD CadesVerifySignature(DWORD signerIndex, const CBlob* contentDigest) const;
    // The status of a countersignature of the encoded signer (518).
    static DWORD CadesVerifyCountersignatureEncoded(const CBlob& signerInfo, const CBlob& countersignature,
                                                    void* unused, HCRYPTPROV provider, DWORD encodingType);
    static DWORD CadesVerifyCountersignatureEncoded(const BYTE* signerInfo, DWORD signerInfoSize,
                                                    const BYTE* countersignature, DWORD countersignatureSize,
                                                    void* unused, HCRYPTPROV provider, DWORD encodingType);
    // The signer's values: false (lists untouched) when it carries none (518 / 519).
    static bool CadesGetRevocationValues(const CMSG_SIGNER_INFO* signer, std::vector<CBlob>* crls,
                                         std::vector<CBlob>* ocsps);
    static bool CadesGetCertificateValues(const CMSG_SIGNER_INFO* signer, std::vector<CBlob>& certificates);


    // The session's shared state (tavi_LowLevelMessageState.h; internal to the message session).
    struct State;
    struct Signer;

private:
    friend struct SessionAccess;
    CMS_ContentInfo_st* Message() const; // 171 when none is decoded
    void EncodeUpdate(const unsigned char* data, std::size_t size, bool final);
    std::uint32_t CountParam(std::uint32_t type) const;
    std::uint32_t ReadList(std::uint32_t countType, std::uint32_t itemType, std::vector<CBlob>& out) const;

    std::shared_ptr<State> m_state;
};

} // namespace Tavi
