// CXMLSec: checks an enveloped XML-DSig signature over a whole XML document with xmlsec and its
// OpenSSL back end. The signer's certificate comes from the signature's own KeyInfo/X509Data;
// the signature is checked with that certificate's key (whether the certificate is trusted is
// the caller's question).
//
// xmlsec is initialised once per process, on the first use, and never shut down by a checker, so
// any number of checkers may live one after another or side by side (each on one thread). The
// document is parsed without network access, entity substitution or DTD loading; a document that
// declares entities is refused. Process-wide libxml2 defaults are left as they are.
//
// GOST R 34.10-2012 signatures (and GOST R 34.11-2012 digests) are checked through our own xmlsec
// transforms (tavi_XMLSecGost.h). References may point only into the document itself.
//
// Failures are CExceptionImplEx<CXMLSec>.
#pragma once

#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"

#include <string>

#include <libxml/tree.h>

namespace Tavi::Crypto {

// Signature states (the values of the type library's VERIFYSTATUS).
inline constexpr DWORD VS_CORRECT = 1;
inline constexpr DWORD VS_UNSUFFICIENT_INFO = 2;
inline constexpr DWORD VS_UNCORRECT = 3;

class CXMLSec {
public:
    // An empty checker; Init follows.
    CXMLSec();
    // Parses the document only: no certificate, engine or back end, so Verify gives
    // VS_UNSUFFICIENT_INFO (there is no key to check with).
    explicit CXMLSec(const CBlob& document);
    // An empty checker followed by Init.
    CXMLSec(const CBlob& document, const CProvInfos* providers, const wchar_t* pkcs11Folder);
    CXMLSec(const CXMLSec&) = delete;
    CXMLSec& operator=(const CXMLSec&) = delete;
    ~CXMLSec();

    // Takes the signer certificate out of the document (459 not XML, 545 no KeyInfo, 519 no
    // X509Data; errors of the certificate object and the engine factory pass unchanged), chooses
    // the engine for its signature algorithm and parses the document.
    void Init(const CBlob& document, const CProvInfos* providers, const wchar_t* pkcs11Folder);

    // VS_CORRECT when the signature is valid, VS_UNCORRECT when it is not, VS_UNSUFFICIENT_INFO
    // when the checker has no signer certificate. Raises 545 (the key cannot be set up), 232 (no
    // signature context, or the signature could not be processed, a missing Signature included),
    // 459 (no parsed document or no root element).
    DWORD Verify();

    // The signer certificate (DER); empty before Init.
    CBlob m_SignerCertificate;
    // The engine chosen for the certificate's signature algorithm; empty before Init.
    RCIPtr<CEngine> m_pEngine;
    // The parsed document (owned); null until parsed.
    xmlDocPtr m_pDocument = nullptr;
    // The kind of the engine's provider (0 until Init).
    DWORD m_dwProvKind = 0;
    // xmlsec's name of the signature method that the last completed Verify used.
    std::wstring m_strSignatureMethod;

private:
    void ParseDocument(const CBlob& document);
};

} // namespace Tavi::Crypto
