// The low-level message records of the CryptoAPI-compatible layer: the encode information of signed
// and enveloped messages, stream information, control parameters and the signer information read
// back from a message, with CryptoAPI's names, values and layouts. There is no message handle in
// this layer: the message session of the CMS layer (CLowLevelMessage) takes these records.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/wincrypt.h"

// ---- Message errors -----------------------------------------------------------------------------

constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001u;
constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002u;
constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004u;
constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007u;
constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008u;
constexpr DWORD CRYPT_E_SIGNER_NOT_FOUND = 0x8009100Eu;
constexpr DWORD CRYPT_E_STREAM_MSG_NOT_READY = 0x80091010u;

// ---- Message types, flags and encodings ---------------------------------------------------------

constexpr DWORD CMSG_DATA = 1;
constexpr DWORD CMSG_SIGNED = 2;
constexpr DWORD CMSG_ENVELOPED = 3;
constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
constexpr DWORD CMSG_HASHED = 5;
constexpr DWORD CMSG_ENCRYPTED = 6;

constexpr DWORD CMSG_BARE_CONTENT_FLAG = 0x00000001;
constexpr DWORD CMSG_LENGTH_ONLY_FLAG = 0x00000002;
constexpr DWORD CMSG_DETACHED_FLAG = 0x00000004;
constexpr DWORD CMSG_AUTHENTICATED_ATTRIBUTES_FLAG = 0x00000008;
constexpr DWORD CMSG_CONTENTS_OCTETS_FLAG = 0x00000010;
constexpr DWORD CMSG_MAX_LENGTH_FLAG = 0x00000020;
constexpr DWORD CMSG_CMS_ENCAPSULATED_CONTENT_FLAG = 0x00000040;
constexpr DWORD CMSG_CRYPT_RELEASE_CONTEXT_FLAG = 0x00008000;

constexpr DWORD CMSG_INDEFINITE_LENGTH = 0xFFFFFFFF;

// ---- Parameter types (CryptMsgGetParam) --------------------------------------------------------

constexpr DWORD CMSG_TYPE_PARAM = 1;
constexpr DWORD CMSG_CONTENT_PARAM = 2;
constexpr DWORD CMSG_BARE_CONTENT_PARAM = 3;
constexpr DWORD CMSG_INNER_CONTENT_TYPE_PARAM = 4;
constexpr DWORD CMSG_SIGNER_COUNT_PARAM = 5;
constexpr DWORD CMSG_SIGNER_INFO_PARAM = 6;
constexpr DWORD CMSG_SIGNER_CERT_INFO_PARAM = 7;
constexpr DWORD CMSG_SIGNER_HASH_ALGORITHM_PARAM = 8;
constexpr DWORD CMSG_SIGNER_AUTH_ATTR_PARAM = 9;
constexpr DWORD CMSG_SIGNER_UNAUTH_ATTR_PARAM = 10;
constexpr DWORD CMSG_CERT_COUNT_PARAM = 11;
constexpr DWORD CMSG_CERT_PARAM = 12;
constexpr DWORD CMSG_CRL_COUNT_PARAM = 13;
constexpr DWORD CMSG_CRL_PARAM = 14;
constexpr DWORD CMSG_ENVELOPE_ALGORITHM_PARAM = 15;
constexpr DWORD CMSG_RECIPIENT_COUNT_PARAM = 17;
constexpr DWORD CMSG_RECIPIENT_INDEX_PARAM = 18;
constexpr DWORD CMSG_RECIPIENT_INFO_PARAM = 19;
constexpr DWORD CMSG_HASH_ALGORITHM_PARAM = 20;
constexpr DWORD CMSG_HASH_DATA_PARAM = 21;
constexpr DWORD CMSG_COMPUTED_HASH_PARAM = 22;
constexpr DWORD CMSG_ENCRYPT_PARAM = 26;
constexpr DWORD CMSG_ENCRYPTED_DIGEST = 27;
constexpr DWORD CMSG_ENCODED_SIGNER = 28;
constexpr DWORD CMSG_ENCODED_MESSAGE = 29;
constexpr DWORD CMSG_VERSION_PARAM = 30;
constexpr DWORD CMSG_CMS_SIGNER_INFO_PARAM = 39;
constexpr DWORD CMSG_SIGNER_UNAUTH_ATTR_COUNT_PARAM = 0x8000; // ours: kept out of CryptoAPI's range

// ---- Control types (CryptMsgControl) -----------------------------------------------------------

constexpr DWORD CMSG_CTRL_VERIFY_SIGNATURE = 1;
constexpr DWORD CMSG_CTRL_DECRYPT = 2;
constexpr DWORD CMSG_CTRL_VERIFY_HASH = 5;
constexpr DWORD CMSG_CTRL_ADD_SIGNER = 6;
constexpr DWORD CMSG_CTRL_DEL_SIGNER = 7;
constexpr DWORD CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR = 8;
constexpr DWORD CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR = 9;
constexpr DWORD CMSG_CTRL_ADD_CERT = 10;
constexpr DWORD CMSG_CTRL_DEL_CERT = 11;
constexpr DWORD CMSG_CTRL_ADD_CRL = 12;
constexpr DWORD CMSG_CTRL_DEL_CRL = 13;
constexpr DWORD CMSG_CTRL_VERIFY_SIGNATURE_EX = 19;
constexpr DWORD CMSG_CTRL_KEY_TRANS_DECRYPT = 16;

constexpr DWORD CMSG_VERIFY_SIGNER_PUBKEY = 1;
constexpr DWORD CMSG_VERIFY_SIGNER_CERT = 2;
constexpr DWORD CMSG_VERIFY_SIGNER_CHAIN = 3;
constexpr DWORD CMSG_VERIFY_SIGNER_NULL = 4;

// ---- Encode information -------------------------------------------------------------------------

struct CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    HCRYPTPROV hCryptProv; // a provider context; 0 with an OpenSSL key (the CMS layer signs then)
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
};
using PCMSG_SIGNER_ENCODE_INFO = CMSG_SIGNER_ENCODE_INFO*;

struct CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    CRL_BLOB* rgCrlEncoded;
};
using PCMSG_SIGNED_ENCODE_INFO = CMSG_SIGNED_ENCODE_INFO*;

struct CMSG_ENVELOPED_ENCODE_INFO {
    DWORD cbSize;
    HCRYPTPROV hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;
    DWORD cRecipients;
    PCERT_INFO* rgpRecipients;
};
using PCMSG_ENVELOPED_ENCODE_INFO = CMSG_ENVELOPED_ENCODE_INFO*;

// Called with each piece of encoded (or, when decoding, decoded content) output; FALSE stops.
using PFN_CMSG_STREAM_OUTPUT = BOOL (*)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);

struct CMSG_STREAM_INFO {
    DWORD cbContent; // CMSG_INDEFINITE_LENGTH when unknown
    PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
    void* pvArg;
};
using PCMSG_STREAM_INFO = CMSG_STREAM_INFO*;

// ---- Control parameters -------------------------------------------------------------------------

struct CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA {
    DWORD cbSize;
    DWORD dwSignerIndex;
    CRYPT_DATA_BLOB blob; // one encoded Attribute
};
using PCMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA = CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA*;

struct CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA {
    DWORD cbSize;
    DWORD dwSignerIndex;
    DWORD dwUnauthAttrIndex;
};
using PCMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA = CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA*;

struct CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
    DWORD cbSize;
    HCRYPTPROV hCryptProv;
    DWORD dwSignerIndex;
    DWORD dwSignerType; // CMSG_VERIFY_SIGNER_*
    void* pvSigner;     // PCERT_PUBLIC_KEY_INFO or PCCERT_CONTEXT, by type
};
using PCMSG_CTRL_VERIFY_SIGNATURE_EX_PARA = CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*;

// ---- Signer information read from a message ---------------------------------------------------

struct CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber; // little-endian
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash; // the signature value as it stands in the message
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
};
using PCMSG_SIGNER_INFO = CMSG_SIGNER_INFO*;
