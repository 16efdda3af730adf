#pragma once
// One signer of a CMS SignedData message: its algorithms, the texts it signs as attributes of its
// own (comment, resource, sign usage and the usage's description), its signing time, its signed
// and unsigned attributes, its time stamps, CAdES values and countersigners. The signer maps its
// own attributes to and from its members; every other attribute travels unchanged in the lists.

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_PKITypes.h"
#include "platform/capi/cryptmsg.h"
#include "platform/capi/wincrypt.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

struct CMS_SignerInfo_st;

namespace Tavi::Crypto {

struct CSignerLoader;

class CSigner {
    friend struct CSignerLoader;

public:
    // Time-stamp types (bit values).
    static constexpr int kTimeStampContent = 1;
    static constexpr int kTimeStampSignature = 2;
    static constexpr int kTimeStampEsc = 4;
    static constexpr int kSignatureTypeXLongType1 = 96;

    // Writers of time-stamp tokens and OCSP responses into the signer report, and the provider of
    // the verification statuses it shows (the signer, the data source, a VERIFYFLAG value, the
    // status preset to -1).
    using TimeStampWriter = std::function<void(const CBlob& token, CXMLNode& node)>;
    using OcspResponseWriter = std::function<void(const CBlob& response, CXMLNode& node)>;
    using StatusProvider = std::function<void(CSigner& signer, const std::wstring& dataSource, int flag, int& status)>;

    CSigner();
    // A signer bound to the message it is read from (shares the decoded message); null: none.
    explicit CSigner(const CLowLevelMessage* message);
    CSigner(const CSigner& other) = default;
    CSigner& operator=(const CSigner& other) = default;
    virtual ~CSigner();

    // Returns the signer's own members to their initial values; the signed and unsigned attribute
    // lists and the data file name stay.
    virtual void Reset();

    void SetIncludeSigningTime(bool include) { m_bIncludeSigningTime = include; }
    bool GetIncludeSigningTime() const { return m_bIncludeSigningTime; }
    void SetSigningTime(FILETIME time) { m_ftSigningTime = time; }
    const FILETIME* GetSigningTime() const { return &m_ftSigningTime; }
    void SetResource(const std::wstring& text) { m_strResource = text; }
    const std::wstring& GetResource() const { return m_strResource; }
    void SetSignUsage(const std::wstring& text) { m_strSignUsage = text; }
    const std::wstring& GetSignUsage() const { return m_strSignUsage; }
    void SetSignUsageDescription(const std::wstring& text) { m_strSignUsageDescription = text; }
    const std::wstring& GetSignUsageDescription() const { return m_strSignUsageDescription; }
    void SetComment(const std::wstring& text) { m_strComment = text; }
    const std::wstring& GetComment() const { return m_strComment; }
    const std::string& GetContentType() const { return m_strContentType; }
    void SetHashAlgorithm(const std::string& oid) { m_strHashAlgorithm = oid; }
    const std::string& GetHashAlgorithm() const { return m_strHashAlgorithm; }
    void SetHashEncryptionAlgorithm(const std::string& oid) { m_strHashEncryptionAlgorithm = oid; }
    const std::string& GetHashEncryptionAlgorithm() const { return m_strHashEncryptionAlgorithm; }
    const CBlob& GetEncryptedHash() const { return m_blobEncryptedHash; }
    void SetVersion(DWORD version) { m_dwVersion = version; }
    DWORD GetVersion() const { return m_dwVersion; }
    void SetDetached(int detached) { m_bDetached = detached != 0; }
    int IsDetached() const { return m_bDetached ? 1 : 0; }
    void SetIncludeCertificates(int which) { m_nIncludeCertificates = which; }
    int GetIncludeCertificates() const { return m_nIncludeCertificates; }
    // The signer certificate, with the engine and key bound to it (taken with Assign).
    void SetCertificate(const CCertificate& certificate) { m_certificate.Assign(certificate); }
    // False (out untouched) while the signer holds no certificate.
    bool GetCertificate(CCertificate& out) const;

    void SetTimeStampTypes(DWORD types) { m_dwTimeStampTypes = types; }
    void AddTimeStampTypes(DWORD types) { m_dwTimeStampTypes |= types; }
    void RemoveTimeStampTypes(DWORD types) { m_dwTimeStampTypes &= ~types; }
    DWORD GetTimeStampTypes() const { return m_dwTimeStampTypes; }
    // A non-null token is stored under the type (replacing one); null removes the entry.
    void SetTimeStamp(int type, const CBlob* token);
    // Null when the signer holds no token of the type.
    const CBlob* GetTimeStamp(int type) const;

    void SetSignatureType(int type) { m_nSignatureType = type; }
    int GetSignatureType() const { return m_nSignatureType; }
    std::list<CBlob>& GetCertificateValues() { return m_listCertificateValues; }
    std::list<CBlob>& GetCrlValues() { return m_listCrlValues; }
    std::list<CBlob>& GetOcspValues() { return m_listOcspValues; }
    CCryptAttributes& GetSignedAttributes() { return m_signedAttributes; }
    const CCryptAttributes& GetSignedAttributes() const { return m_signedAttributes; }
    CCryptAttributes& GetUnsignedAttributes() { return m_unsignedAttributes; }
    const CCryptAttributes& GetUnsignedAttributes() const { return m_unsignedAttributes; }
    DWORD GetSignerIndex() const { return m_dwSignerIndex; }
    void SetCounterSignatureIndex(int index) { m_nCounterSignatureIndex = index; }
    int GetCounterSignatureIndex() const { return m_nCounterSignatureIndex; }
    size_t GetCounterSignerCount() const { return m_vectCounterSigners.size(); }
    // An index not below the count raises 444.
    CSigner& GetCounterSigner(unsigned index);
    const std::wstring& GetDataFileName() const { return m_strDataFileName; }
    void SetDataFileName(const std::wstring& name) { m_strDataFileName = name; }
    void SetFtaStatus(int status) { m_nFtaStatus = status; }
    int GetFtaStatus() const { return m_nFtaStatus; }
    CLowLevelMessage& GetMessage() { return m_message; }
    const CLowLevelMessage& GetMessage() const { return m_message; }
    // The digest of the message content for the signer's digest algorithm, computed while the
    // content passed (the signed data sets it); empty when the content was not at hand.
    void SetContentDigest(const CBlob& digest) { m_blobContentDigest = digest; }
    const CBlob& GetContentDigest() const { return m_blobContentDigest; }
    // A null (empty) function leaves the stored one unchanged.
    void SetTimeStampWriter(const TimeStampWriter& writer);
    void SetOcspResponseWriter(const OcspResponseWriter& writer);
    void SetStatusProvider(const StatusProvider& provider);

    // The authenticated attributes a new signature of this signer carries, in order: the combined
    // text attribute (comment, resource, sign usage; an empty one as " " when any is set), the
    // individual text attributes that are set, the signing time when asked for (UTCTime through
    // 2049, GeneralizedTime from 2050), the content time stamp, then the caller's signed
    // attributes. A failure raises 452 with the cause inside.
    CCryptAttributes BuildAuthenticatedAttributes() const;
    // The signer description of a new signature, laid out in buffer (which owns every part of it):
    // the certificate information, provider and key spec as given, the hash algorithm OID without
    // parameters, the authenticated attributes of BuildAuthenticatedAttributes (room for the
    // caller's attributes plus 8) and the caller's unsigned attributes. A failure raises 452 with
    // the cause inside.
    PCMSG_SIGNER_ENCODE_INFO BuildSignerEncodeInfo(CSmartBufferByte& buffer, PCERT_INFO certInfo,
                                                   HCRYPTPROV provider, DWORD keySpec) const;

    // Takes over the decoded authenticated attributes and maps the signer's own ones to members.
    // A signing time or an individual text that does not decode raises its decoder's error; a
    // combined text attribute that does not decode is logged and skipped.
    void ReadSignedAttributes(const CRYPT_ATTRIBUTES& attributes);
    // Takes over the decoded unauthenticated attributes; every countersignature value (DER
    // SignerInfo) is appended to countersignatures in order.
    void ReadUnsignedAttributes(const CRYPT_ATTRIBUTES& attributes, std::list<CBlob>& countersignatures);

    // Value encodings of the signer's own attributes.
    static CBlob EncodeBmpString(const std::wstring& text);
    static std::wstring DecodeBmpString(const BYTE* der, DWORD size);
    static CBlob EncodeSigningTime(const FILETIME& time);

    // ---- Reading from a message (tavi_SignerLoad.cpp) ------------------------------------------
    // Fills the signer from the signer at signerIndex of the decoded message, through OpenSSL and
    // the CMS extension calls for every signer alike: version, identifier, algorithms, signature
    // value, signed and unsigned attributes with the time stamps, the countersigners (one per
    // value of every countersignature attribute, numbered from 0 in attribute and value order,
    // each with its own countersigners) and the certificate (from the message, else from the
    // user's stores); the message's inner content type becomes the signer's content type. A
    // failing step raises its own error; a countersigner that fails raises 669.
    void LoadFromMessage(const CLowLevelMessage& message, DWORD signerIndex, bool detached,
                         const std::wstring& dataFile);
    // The issuer name (DER) and serial number (little-endian) that identify the signer; both
    // empty for a signer named by its subject key identifier.
    const CBlob& GetIssuer() const { return m_blobIssuer; }
    const CBlob& GetSerialNumber() const { return m_blobSerialNumber; }
    const CBlob& GetSubjectKeyId() const { return m_blobSubjectKeyId; }
    // The countersignature numbers from the message signer down to this signer (empty for a
    // message signer).
    const std::vector<int>& GetCounterSignaturePath() const { return m_counterSignaturePath; }
    // The DER of an OpenSSL SignerInfo (a failure raises OpenSSL's text, kind 4).
    static CBlob EncodeSignerInfo(CMS_SignerInfo_st* si);
    // The signature value that this countersigner signs (its parent's); a message signer: 444.
    void GetCounterSignedHash(CBlob& out) const;

    // ---- Verification (tavi_SignerVerify.cpp) ---------------------------------------------------
    // VERIFYSTATUS values.
    static constexpr int kStatusCorrect = 1;
    static constexpr int kStatusIncorrect = 3;
    static constexpr int kStatusInvalidCertificate = 4;
    static constexpr int kStatusCadesNotVerified = 17;
    static constexpr int kStatusBadSignatureOrNoEngine = 23;
    // A CAdES-X Long Type 1 signer checked by the CAdES library: 100 + the library's status.
    static constexpr int kCadesStatusBase = 100;
    // Checks the signature: a message signer against the content digest and its certificate, a
    // countersigner against its parent's signature value. Returns a VERIFYSTATUS; failures of the
    // check itself are results (3, or 23 without a usable key). A CAdES-X Long Type 1 signer
    // (type 96) is checked by the CAdES library when it is loaded (1, or 101 to 109), else as a
    // basic one with 17 in place of 1. A data file that cannot be opened, a signature type other
    // than 1 and 96, a countersigner the CAdES path cannot find (87) or a failure outside the
    // basic check raise 232.
    int Verify();
    // The status of the signer's certificate through the chain layer (what VERIFYFLAG 2 asks):
    // 1 when its chain is trusted now, 3 when the chain has errors (their bits in trustStatus),
    // 4 without certificate. The message's certificates serve as intermediates. Errors: 232.
    int VerifyCertificate(const CProvInfos* providers, const wchar_t* pkcs11Folder, DWORD urlTimeoutMs,
                          bool checkRevocation, DWORD* trustStatus = nullptr);
    // Removes the unauthenticated attribute at that index of this signer from the message; the
    // signer's own lists stay. Errors: 233.
    void DeleteSignature(DWORD attributeIndex);

    // ---- Report (tavi_SignerReport.cpp) ---------------------------------------------------------
    // Appends a "Signature" element for this signer and, under "CounterSignatures", one for each
    // of its countersigners. dataSource goes to the status provider only.
    void WriteToXML(CXMLNode& parent, const std::wstring& dataSource);

private:
    void LoadSignerInfo(CMS_SignerInfo_st* si, DWORD signerIndex, const std::vector<int>& path, bool detached,
                        const std::wstring& dataFile);
    void FindSignerCertificate(CMS_SignerInfo_st* si);
    int CheckSignature(int failure);
    int VerifyCades();
    // The CAdES library's certificate, CRL and OCSP values of this signer into its lists (only
    // for type 96 with the library loaded).
    void ReadCadesValues();
    // Whether the CAdES library is at hand to verify CAdES-X Long Type 1 signatures.
    static bool IsCadesLibraryLoaded();

private:
    bool m_bIncludeSigningTime = false;
    FILETIME m_ftSigningTime{};
    std::wstring m_strResource;
    std::wstring m_strSignUsage;
    std::wstring m_strSignUsageDescription;
    std::wstring m_strComment;
    std::string m_strContentType;
    std::string m_strHashAlgorithm;
    std::string m_strHashEncryptionAlgorithm;
    CBlob m_blobEncryptedHash;
    DWORD m_dwVersion = 1;
    bool m_bDetached = false;
    int m_nIncludeCertificates = -1;
    CCertificate m_certificate;
    DWORD m_dwTimeStampTypes = 0;
    std::map<int, CBlob> m_mapTimeStamps;
    int m_nSignatureType = 0;
    std::list<CBlob> m_listCertificateValues;
    std::list<CBlob> m_listCrlValues;
    std::list<CBlob> m_listOcspValues;
    CCryptAttributes m_signedAttributes;
    CCryptAttributes m_unsignedAttributes;
    DWORD m_dwSignerIndex = 0;
    int m_nCounterSignatureIndex = -1;
    std::vector<CSigner> m_vectCounterSigners;
    CLowLevelMessage m_message;
    CBlob m_blobContentDigest;
    CBlob m_blobIssuer;
    CBlob m_blobSerialNumber;
    CBlob m_blobSubjectKeyId;
    CBlob m_blobCounterSigned;
    std::vector<int> m_counterSignaturePath;
    std::wstring m_strDataFileName;
    int m_nFtaStatus = 3;
    TimeStampWriter m_pfnTimeStampWriter;
    OcspResponseWriter m_pfnOcspResponseWriter;
    StatusProvider m_pfnStatusProvider;
};

} // namespace Tavi::Crypto
