// CCtl: the core's owner of one certificate trust list context of the CryptoAPI-compatible layer.
// A non-empty CCtl owns exactly one reference and releases it when destroyed, emptied or given
// another context. Failures are CExceptionImplEx<CCtl>: 599 for a checked access to an empty
// object, the Windows code (kind 2) of a failed call with the call's text.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CtlEntry.h"
#include "platform/capi/ctl_context.h"

#include <list>
#include <string>
#include <vector>

namespace Tavi::Crypto {

class CAlgId;
class CCertExtensions;
class CCertificate;
class CCertificateStore;
class CEngine;
class CKeyContainer;
class COids;
class CSigner;

class CCtl {
public:
    CCtl() = default;
    // duplicate false (or a null context): the caller's reference is adopted; else a new one.
    CCtl(PCCTL_CONTEXT context, bool duplicate);
    CCtl(const CCtl& other);
    CCtl& operator=(const CCtl& other);
    virtual ~CCtl();

    CCtl& Assign(const CCtl& other);
    virtual bool IsEmpty() const { return m_pCtlContext == nullptr; }
    // FreeCTLContext without raising; empty afterwards.
    virtual void Release();
    // TRUE whenever it returns; a failed free raises only with throwOnError (the pointer kept).
    virtual BOOL FreeCTLContext(bool throwOnError);
    // One entry per list entry, in order (the list cleared first). Failures wrapped into 598.
    virtual void GetEntries(std::list<CCtlEntry>& entries) const;
    // One extension per list extension, in order (the list cleared first). Failures wrapped into 598.
    virtual void GetExtensions(CCertExtensions& extensions) const;
    // With check, an empty object raises 599.
    PCCTL_CONTEXT GetCTLContext(bool check) const;
    PCCTL_CONTEXT GetCTLContextRaw() const { return m_pCtlContext; }
    // Releases, then CertCreateCTLContext ("CertCreateCTLContext() failed"); the object is empty
    // after a failure.
    void CreateCTLContext(const CBlob& encoded, DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // A new reference owned by the caller.
    PCCTL_CONTEXT DuplicateCTLContext() const;
    // Removes the list from its store (through a separate reference); the object keeps its
    // context. Empty without throwOnError: FALSE; a refused deletion: FALSE, or the Windows code
    // with throwOnError.
    BOOL DeleteCTLFromStore(bool throwOnError);

    // The list's fields (599 on an empty object): version (0 without list information), list
    // identifier and sequence number (the integer least significant byte first), the subject
    // algorithm with its parameters.
    DWORD GetVersion() const;
    void GetListIdentifier(CBlob& out) const;
    void GetSequenceNumber(CBlob& out) const;
    void GetSubjectAlgorithm(CAlgId& out) const;
    // The update times as CCrl gives them: the stored UTC time formatted with the caller's
    // conversion (-1: shown as local time) and pattern; stored receives it unconverted when given.
    // A list without a next update gives the zero time.
    std::wstring GetThisUpdate(int conversion, const std::wstring& pattern, FILETIME* stored = nullptr) const;
    std::wstring GetNextUpdate(int conversion, const std::wstring& pattern, FILETIME* stored = nullptr) const;
    // The digest (algId, e.g. CALG_SHA1) of the whole encoded message.
    void ComputeHash(CBlob& out, ALG_ID algId) const;

    // The usage identifiers of the list, with empty friendly names (cleared first).
    void GetSubjectUsage(COids& usage) const;
    // A copy of the entry naming the certificate (by its SHA-1 hash), or an empty entry.
    CCtlEntry FindSubjectInCTL(PCCERT_CONTEXT subject,
                               DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING) const;
    // The number of signers of the signed message.
    DWORD GetSignerCount() const;
    // The certificate of signer index among the message's certificates (by issuer and serial
    // number or by key identifier). False, with the output cleared, for an index out of range
    // or a signer whose certificate the message does not carry.
    bool GetSignerCertificate(CCertificate& certificate, DWORD index) const;
    // The subject name (ordered) of the first signer's certificate; empty without one.
    void GetSignerName(std::wstring& name) const;
    // Makes signer the signer index of the message, bound to the decoded message: its algorithms,
    // version, signed and unsigned attributes (mapped to the signer's members) and its certificate
    // (among the message's certificates, else in the user's system stores by issuer and serial
    // number or key id). Every engine reads the same. An index out of range raises 87.
    CSigner& GetSigner(CSigner& signer, DWORD index, const RCIPtr<CEngine>* engine = nullptr) const;

    // The encoded signed message of an encoded list (content: the DER of its CTL_INFO). The
    // message carries the certificates, in order, and the signer's certificate last. Without a
    // signer there is no signature (and no key is needed). With a signer, the engine chooses the
    // key: an OpenSSL engine (file or token keys) signs with the key of keyContainer; null (or a
    // CryptoAPI engine) signs with the provider key the signer certificate's key property names,
    // inside its provider. The signature covers the signer's digest (else the key's default),
    // its texts and attributes, its signing time and content time stamp. An engine without signer,
    // signer certificate or key container, or a signer without its certificate, raises 32000.
    static CBlob SignCTL(const CBlob& content, const std::vector<CCertificate>& certificates, RCIPtr<CEngine> engine,
                         CSigner* signer, CCertificate* signerCertificate, CKeyContainer* keyContainer);
    // The entry helpers under the list's name (CCtlEntry holds them).
    static bool FindCertificatesForEntries(std::vector<CCertificate>& out, const std::list<CCtlEntry>& entries,
                                           std::vector<CCertificateStore>* stores, bool ignoreMissing)
    {
        return CCtlEntry::FindCertificatesForEntries(out, entries, stores, ignoreMissing);
    }
    static void BuildCtlEntries(std::list<CCtlEntry>& out, const std::vector<CCertificate>& certificates, DWORD flags)
    {
        CCtlEntry::BuildCtlEntries(out, certificates, flags);
    }

private:
    PCCTL_CONTEXT m_pCtlContext = nullptr;
};

} // namespace Tavi::Crypto
