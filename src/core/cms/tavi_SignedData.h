// CSignedData: one CMS SignedData message from load to save, over OpenSSL's CMS.
//
// The message is held in its detached form (CMS_ContentInfo without eContent); attached content
// is extracted to a temporary file while the message is read, and put back when it is saved, so
// no content passes whole through memory. Reading takes DER/BER, bare Base64 and armoured Base64
// (decided by content); saving writes DER (BER with indefinite lengths when content is put in)
// or Base64 lines of 64 characters ended by CR LF, with or without the armour lines.
//
// Output files are written through velmora::win::OutputFile: the target is replaced only when
// the whole message is written; a failure or a cancel (1223) leaves it as it was.
//
// Progress and cancel are shared with the caller's thread without a lock.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/cms/tavi_ContentDigests.h"
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_TempCryptFile.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::win {
class OutputFile;
}

namespace Tavi::Crypto {
class CAuxilaryParams;
class CCMSSignedData;
class CCadesProxyPara;
class CCadesServiceConnectionPara;
class CCertificate;
class CEngine;
class CProvInfos;
class CSigner;
} // namespace Tavi::Crypto

namespace Tavi {

class CBase64LineWriter;

// The caller's progress record: a percentage (0 to 100) and a stage code.
struct CSignedDataProgress {
    std::atomic<double> percent{0};
    std::atomic<std::int32_t> stage{0};
};

class CSignedData {
public:
    static constexpr const char* kArmourHeader = "----- BEGIN PKCS7 SIGNED -----\r\n";
    static constexpr const char* kArmourFooter = "----- END PKCS7 SIGNED -----\r\n";
    static constexpr std::size_t kPieceSize = 0x100000;

    CSignedData();
    virtual ~CSignedData();
    CSignedData(const CSignedData&) = delete;
    CSignedData& operator=(const CSignedData&) = delete;

    void SetProgressData(CSignedDataProgress* progress) { m_pProgress = progress; }
    void SetCancel(int cancel) { m_cancel.store(cancel); }
    // Wipe passes and folder of the temporary content file (the profile's settings).
    void SetTempFileSettings(int wipePasses, const std::wstring& folder);

    // Takes a signed file, and the content file of a detached signature (may be empty).
    // Returns 1 when the content is at hand (attached, or detached with a content file), 0 for
    // a detached signature without one. Errors: 199 (empty name 200, malformed 528, an empty
    // file 1006).
    int LoadFromFile(const std::wstring& signedFile, const std::wstring& detachedContentFile = {});
    // Reads the loaded message: attached content goes to a temporary file, the running content
    // digests are fed (also from a detached content file). Errors: 199 (528 malformed, 1223
    // cancelled); a second call does nothing.
    void DecodeMessage();
    // Writes the message. base64: Base64 lines; noArmour: without the armour lines. The content
    // is put in when the attach-on-save setting holds (loaded attached, or SetDetachOnSave(false)
    // with a content file). Refuses an output that is one of its input files. Errors: 204.
    void SaveToFile(const std::wstring& path, int base64, int noArmour, bool detached);
    // Copies the content to a stream (errors 206; no decoded message 207).
    void WriteContent(std::ostream* out, double progressBase);
    // Copies the content to a file through a temporary file beside it (errors 206).
    void SaveContentToFile(const std::wstring& path);

    // The first bytes of a signed file: 1 detached, 0 attached; 528 for anything else.
    static int IsDetachedFile(const std::wstring& path);

    int IsDetached() const { return m_detached; }
    const std::wstring& GetContentFileName() const { return m_detached ? m_detachedContentFile : m_contentFile; }
    // detach: save without content. Returns the previous setting in the same sense.
    bool SetDetachOnSave(bool detach);

    // What the message carries (errors 519 for certificates and CRLs, 209 for signers).
    std::size_t GetCertificates(std::vector<CBlob>& out) const;
    std::size_t GetCrls(std::vector<CBlob>& out) const;
    std::uint32_t GetSignerCount() const;
    // The DER of the message as held (detached form).
    CBlob Encode() const;
    // The running digest of the content for a digest algorithm OID (444 when none runs).
    CBlob GetContentDigest(const std::string& oid) const { return m_contentDigests.Value(oid); }

    // ---- Signers of the message (tavi_SignedDataSigners.cpp) -----------------------------------
    // Constructs the signer bound to the message: every signer used with this object, for
    // signing as for reading, is made here.
    Crypto::CSigner& ConstructSigner(Crypto::CSigner& signer) const;
    // Fills the signer from the message's signer at index, with its countersigners, the digest
    // of the content for its algorithm (when the content was at hand) and the content file as
    // its data file. Errors: 220 (221 for an index not below the signer count).
    void GetSigner(std::uint32_t index, Crypto::CSigner& signer) const;
    // Appends one filled signer per signer of the message; returns their number. Errors: 228.
    std::uint32_t GetSigners(std::vector<Crypto::CSigner>& signers) const;
    // Countersigns the message's signer at index with the certificate's key
    // (tavi_SignedDataCounterSign.cpp): messageDigest over that signer's signature value, no
    // contentType, the countersigner's hash algorithm (else the key's default), its signed and
    // unsigned attributes and certificate-inclusion option, and a signature time stamp through
    // auxiliary when it asks for one. A signature type below 1 is refused (444); CAdES types
    // (above 1) need the CAdES library (238 with a key of the OpenSSL family). A failure leaves
    // the message, the signer certificates and the engines as they were. Errors: 231.
    void CounterSign(std::uint32_t index, Crypto::CCertificate& certificate, Crypto::CSigner& countersigner,
                     const std::wstring& pin, int signatureType, bool silent, Crypto::CCadesProxyPara* proxy,
                     Crypto::CCadesServiceConnectionPara* service, Crypto::CAuxilaryParams* auxiliary);

    // ---- Editing the message, digest survey, conversion (tavi_SignedDataEdit.cpp) --------------
    // Removes the signer at index (208); a signer waiting for the save goes with it.
    void DeleteSigner(std::uint32_t index);
    // Adds the certificate unless one of the same issuer and serial is there (210).
    void AddCertificate(Crypto::CCertificate certificate);
    // Remove the certificate or CRL at index of the message's lists (211, 213).
    void DeleteCertificate(std::uint32_t index);
    void DeleteCrl(std::uint32_t index);
    // The survey of a signed file's digest algorithms (the first bytes of its DER): 1 when the
    // CryptoAPI-compatible providers hash them all, 2 when one of them only a preferred provider of
    // an OpenSSL-family engine knows, 0 when a digest can be had from neither. Running digests are
    // added to the message's own for the OpenSSL back end, and to callerDigests (may be null) for
    // the CryptoAPI one. Errors: 543 (528 for a structure that is not SignedData, 444 without
    // preferred providers).
    int PrepareContentDigests(const CBlob& data, CContentDigests* callerDigests, const RCIPtr<Crypto::CEngine>& engine);
    // Adds a running digest for the OID unless the map has one; false when it had one or no
    // digest is known for the OID. The digests are OpenSSL's (GOST through the gost engine) for
    // every engine kind, so the engine only names who asked. Errors: 444 before the providers
    // were surveyed.
    bool CreateContentDigest(CContentDigests& digests, const std::string& oid, const RCIPtr<Crypto::CEngine>& engine,
                             bool preference);
    // An OpenSSL holder of a copy of the message, with the object's engines and the signers'
    // certificates resolved from the message's own.
    RCIPtr<Crypto::CCMSSignedData> ConvertToCms();

    // ---- Signing (tavi_SignedDataSign.cpp) ----------------------------------------------------
    // signedFile true: as LoadFromFile(file, detachedContentFile). false: takes plain content to
    // sign (a new signature); returns 1. Errors: 199.
    int LoadFromFile(const std::wstring& file, bool signedFile, const std::wstring& detachedContentFile,
                     double progressScale);
    // The PKCS#11 module folder given to the engines, and the providers preferred for them.
    void SetPkcs11Folder(const std::wstring& folder);
    void SetPreferredProviders(const Crypto::CProvInfos& providers);
    // A new signature over loaded plain content, or a co-signature of a loaded signed message
    // (decoded here when it was not yet). The signature is completed when the message is saved,
    // from the content digest (no second pass over the content). Errors: 526 for a new
    // signature, 214 for a co-signature; a failure leaves the object as it was before the call.
    void Sign(Crypto::CSigner& signer, Crypto::CCertificate& certificate, const std::wstring& pin, int signatureType,
              bool silent, Crypto::CCadesProxyPara* proxy, Crypto::CCadesServiceConnectionPara* service,
              Crypto::CAuxilaryParams* auxiliary);
    // The certificates of the signers added by Sign, in order.
    std::vector<Crypto::CCertificate> GetSignerCertificates() const;
    std::size_t GetEngineCount() const;
    // Signers added by Sign whose signature waits for the save.
    std::size_t GetPendingSignerCount() const;

    struct CSignRequest; // one Sign call after the common preparation (tavi_SignedDataSign.h)
    struct CSignState;   // the signing side's state

private:
    // ---- Signing ------------------------------------------------------------------------------
    CSignState& SignState();
    // Puts the message back as its encoding (taken before a change) holds it.
    void RestoreMessage(const CBlob& snapshot);
    void SignOpenSsl(CSignRequest& request);
    void ResetSigning();
    // Before a save encodes the message: completes the signers waiting for it, or, when the save
    // streams the content of a new message (streamsContent), readies their digests for it.
    void PrepareSaveSigners(bool streamsContent);
    bool SignersWaitForContent() const;
    void FeedSignDigests(const unsigned char* data, std::size_t size);
    // Once the content has passed: completes the waiting signers and gives the new encoding.
    CBlob CompleteWhileStreaming();
    void CompletePendingSigners();
    // One pass over a content file into the digests, in pieces, cancellable; with progress 0 → 100.
    void DigestContentFile(const std::wstring& file, CContentDigests& digests, bool reportProgress);
    // The CryptoAPI back end: keys of our CryptoAPI-compatible providers (tavi_SignedDataCapiSign.cpp).
    void SignNewCapi(CSignRequest& request);
    void PrepareCapiSigner(CSignRequest& request, HCRYPTPROV prov);
    CBlob CapiContentDigest(const std::string& oid);
    void AddCapiSigner(CSignRequest& request, HCRYPTPROV prov);
    void CoSignCapi(CSignRequest& request);
    void SignNewCades(CSignRequest& request);
    void CoSignCades(CSignRequest& request);
    // The signed encode information of a new message with the request's one signer (in the arena).
    PCMSG_SIGNED_ENCODE_INFO BuildSignedEncodeInfo(CSignRequest& request);
    // One pass of the content file through the message, progress from → to percent; the stage
    // is written with the last piece.
    void FeedContent(CLowLevelMessage& message, std::int32_t stage, double from, double to);
    // A CAdES countersignature of the signer at the index, placed by the CAdES library.
    void CountersignCades(std::uint32_t index, CSignRequest& request);
    // After a failed CAdES co-signature: deletes the one signer whose signature value was not
    // among the previous ones (value → count), and certificates not among the previous ones;
    // error 444 when the signers cannot be told apart.
    void RemoveAddedCadesSigner(std::map<std::string, std::size_t> previous, const std::vector<CBlob>& certificates);

private:
    void ReportProgress(double percent);
    void CheckCancel() const;
    void Write(velmora::win::OutputFile& out, const unsigned char* data, std::size_t size, bool final);
    void WriteEncoding(velmora::win::OutputFile& out, const CBlob& encoding);
    void AttachContent(velmora::win::OutputFile& out, const CBlob& encoding, const std::wstring& contentFile);
    void FeedDetachedContent();
    void RefuseInput(const std::wstring& path) const;

    CSignedDataProgress* m_pProgress = nullptr;
    std::atomic<int> m_cancel{0};
    std::int32_t m_loaded = 0;
    std::int32_t m_detached = 1;
    std::int32_t m_attachOnSave = 0;
    std::unique_ptr<CBase64LineWriter> m_base64Out; // set while Base64 output is written
    int m_base64Error = 0;
    CTempFileHelper m_tempFiles;
    std::wstring m_tempFolder;
    std::wstring m_signedFile;
    std::wstring m_contentFile;
    std::wstring m_detachedContentFile;
    std::uint64_t m_detachedContentSize = 0;
    CContentDigests m_contentDigests;
    CLowLevelMessage m_message; // the message in its detached form
    std::shared_ptr<CSignState> m_sign; // created on first need
    std::shared_ptr<Crypto::CProvInfos> m_allProviders; // every provider, surveyed on first need
};

} // namespace Tavi
