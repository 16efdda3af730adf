// The signing side of CSignedData, shared by its OpenSSL back end (tavi_SignedDataSign.cpp) and
// its CryptoAPI back end (tavi_SignedDataCapiSign.cpp): one signing request after the common
// preparation, and the state that signing keeps until the message is saved.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_ContentDigests.h"
#include "core/cms/tavi_SignedData.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CadesConnectionPara.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/crypto/tavi_ProvInfo.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_st EVP_MD;
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
typedef struct CMS_SignerInfo_st CMS_SignerInfo;

namespace Tavi {

struct CSignedData::CSignRequest {
    CSignRequest(Crypto::CSigner& s, Crypto::CCertificate& c, const std::wstring& p) : signer(s), certificate(c), pin(p) {}

    Crypto::CSigner& signer;
    Crypto::CCertificate& certificate; // the entry appended to the signer certificates
    const std::wstring& pin;
    int signatureType = 1;
    bool silent = false;
    bool coSign = false; // the object holds a decoded message
    Crypto::CCadesProxyPara* proxy = nullptr;
    Crypto::CCadesServiceConnectionPara* service = nullptr;
    Crypto::CAuxilaryParams* auxiliary = nullptr;
    RCIPtr<Crypto::CEngine> engine;        // the engine of the signer's key
    Crypto::CKeyContainer container;       // the opened key container
    std::vector<Crypto::CCertificate> include; // the certificates the message is to carry
    PCMSG_SIGNER_ENCODE_INFO encodeInfo = nullptr; // in the state's arena
    bool timeStamp = false; // a signature time stamp is wanted (and a callback is given)
};

// A signer added to the message whose signature value is computed when the message is saved.
struct CPendingSigner {
    int index = 0; // its position among the message's signers
    std::shared_ptr<EVP_PKEY> key;
    const EVP_MD* md = nullptr;
    std::string digestOid;
    bool signedAttributes = true; // sign the signed attributes, else the content digest itself
    bool timeStamp = false;
    Crypto::CAuxilaryParams auxiliary;
    // Its own content digest when the message's running digests lack its algorithm.
    std::shared_ptr<CContentDigests> ownDigest;
};

// Shared by signing and countersigning (tavi_SignedDataSign.cpp).
// The digest the signer asks for (a dotted OID); without one, the key's default digest.
const EVP_MD* SignerDigest(const std::string& oid, EVP_PKEY* key);
// The signature time stamp asked of the callback over the signature value, added to si.
void AddSignatureTimeStamp(CMS_SignerInfo* si, const Crypto::CAuxilaryParams& auxiliary, const CBlob& signatureValue);
// Adds the certificates the message does not carry yet (the same issuer and serial number).
void AddCertificates(CMS_ContentInfo* cms, const std::vector<Crypto::CCertificate>& certificates);

struct CSignedData::CSignState {
    std::wstring pkcs11Folder;
    Crypto::CProvInfos preferred;
    std::vector<Crypto::CCertificate> signerCertificates;
    std::list<RCIPtr<Crypto::CEngine>> engines;
    // Drops the signer certificates and engines appended after the counts given.
    void Truncate(std::size_t certificates, std::size_t engineCount);
    CSmartBufferByte arena; // every signer description built for the message session
    std::vector<CPendingSigner> pending;
    // A new message (plain content) whose content digests are computed while the save streams it.
    bool newMessage = false;
    CContentDigests streamDigests;
};

} // namespace Tavi
