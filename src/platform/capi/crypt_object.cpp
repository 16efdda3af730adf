// CryptEncodeObject(Ex) and CryptDecodeObject(Ex): the struct-type table and the two-call
// size-then-data protocol around the codecs.
#include "platform/capi/codec.h"
#include "platform/capi/oids.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <cstdlib>
#include <cstring>
#include <new>

HLOCAL LocalAlloc(UINT flags, std::size_t bytes)
{
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return p;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

namespace capi::codec {

namespace {

struct NumberedCodec {
    std::uintptr_t number;
    Entry entry;
};
struct NamedCodec {
    const char* oid;
    Entry entry;
};

const Entry kExtensions{EncodeExtensions, DecodeExtensions};
const Entry kNameValue{EncodeNameValue, DecodeNameValue};
const Entry kName{EncodeName, DecodeName};
const Entry kPublicKeyInfo{EncodePublicKeyInfo, DecodePublicKeyInfo};
const Entry kAuthorityKeyId{EncodeAuthorityKeyId, DecodeAuthorityKeyId};
const Entry kAltName{EncodeAltName, DecodeAltName};
const Entry kKeyUsage{EncodeBitsTrimmed, DecodeBits};
const Entry kBasicConstraints2{EncodeBasicConstraints2, DecodeBasicConstraints2};
const Entry kPolicies{EncodePolicies, DecodePolicies};
const Entry kUtcTime{EncodeUtcTime, DecodeChoiceOfTime};
const Entry kUnicodeName{EncodeUnicodeName, DecodeUnicodeName};
const Entry kAttribute{EncodeAttribute, DecodeAttribute};
const Entry kUnicodeNameValue{EncodeUnicodeNameValue, DecodeUnicodeNameValue};
const Entry kOctetString{EncodeOctetString, DecodeOctetString};
const Entry kBits{EncodeBits, DecodeBits};
const Entry kInteger{EncodeInteger, DecodeInteger};
const Entry kMultiByteInteger{EncodeMultiByteInteger, DecodeMultiByteInteger};
const Entry kEnumerated{EncodeEnumerated, DecodeEnumerated};
const Entry kChoiceOfTime{EncodeChoiceOfTime, DecodeChoiceOfTime};
const Entry kAuthorityKeyId2{EncodeAuthorityKeyId2, DecodeAuthorityKeyId2};
const Entry kInfoAccess{EncodeInfoAccess, DecodeInfoAccess};
const Entry kSequenceOfAny{EncodeSequenceOfAny, DecodeSequenceOfAny};
const Entry kCrlDistPoints{EncodeCrlDistPoints, DecodeCrlDistPoints};
const Entry kEnhancedKeyUsage{EncodeEnhancedKeyUsage, DecodeEnhancedKeyUsage};
const Entry kMultiByteUInt{EncodeMultiByteUInt, DecodeMultiByteUInt};
const Entry kSmimeCapabilities{EncodeSmimeCapabilities, DecodeSmimeCapabilities};
const Entry kAttributes{EncodeAttributes, DecodeAttributes};
const Entry kCertTemplate{EncodeCertTemplate, DecodeCertTemplate};
const Entry kObjectIdentifier{EncodeObjectIdentifier, DecodeObjectIdentifier};

const Entry kSignedContent{EncodeSignedContent, DecodeSignedContent};
const Entry kCertToBeSigned{EncodeCertToBeSigned, nullptr};
const Entry kRequestToBeSigned{EncodeRequestToBeSigned, DecodeRequestToBeSigned};

const NumberedCodec kNumbered[] = {
    {1, kSignedContent},      {2, kCertToBeSigned},     {4, kRequestToBeSigned},
    {5, kExtensions},         {6, kNameValue},          {7, kName},
    {8, kPublicKeyInfo},      {9, kAuthorityKeyId},     {12, kAltName},
    {14, kKeyUsage},          {15, kBasicConstraints2}, {16, kPolicies},
    {17, kUtcTime},           {20, kUnicodeName},       {22, kAttribute},
    {24, kUnicodeNameValue},  {25, kOctetString},       {26, kBits},
    {27, kInteger},           {28, kMultiByteInteger},  {29, kEnumerated},
    {30, kChoiceOfTime},      {31, kAuthorityKeyId2},   {32, kInfoAccess},
    {34, kSequenceOfAny},     {35, kCrlDistPoints},     {36, kEnhancedKeyUsage},
    {38, kMultiByteUInt},     {42, kSmimeCapabilities}, {48, kAttributes},
    {51, kKeyUsage},          {64, kCertTemplate},      {73, kObjectIdentifier},
};

// The OIDs that CryptoAPI accepts as struct types, with the structure each one stands for.
const NamedCodec kNamed[] = {
    {szOID_AUTHORITY_KEY_IDENTIFIER, kAuthorityKeyId},
    {szOID_SUBJECT_ALT_NAME, kAltName},
    {szOID_ISSUER_ALT_NAME, kAltName},
    {szOID_SUBJECT_KEY_IDENTIFIER, kOctetString},
    {szOID_KEY_USAGE, kKeyUsage},
    {szOID_SUBJECT_ALT_NAME2, kAltName},
    {szOID_ISSUER_ALT_NAME2, kAltName},
    {szOID_BASIC_CONSTRAINTS2, kBasicConstraints2},
    {szOID_CRL_NUMBER, kInteger},
    {szOID_CRL_REASON_CODE, kEnumerated},
    {szOID_CRL_DIST_POINTS, kCrlDistPoints},
    {szOID_FRESHEST_CRL, kCrlDistPoints},
    {szOID_CERT_POLICIES, kPolicies},
    {szOID_APPLICATION_CERT_POLICIES, kPolicies},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, kAuthorityKeyId2},
    {szOID_ENHANCED_KEY_USAGE, kEnhancedKeyUsage},
    {szOID_AUTHORITY_INFO_ACCESS, kInfoAccess},
    {szOID_SUBJECT_INFO_ACCESS, kInfoAccess},
    {szOID_CERT_EXTENSIONS, kExtensions},
    {szOID_RSA_certExtensions, kExtensions},
    {szOID_CERTIFICATE_TEMPLATE, kCertTemplate},
    {szOID_RSA_SMIMECapabilities, kSmimeCapabilities},
    {szOID_RSA_signingTime, kUtcTime},
};

} // namespace

const Entry* FindCodec(LPCSTR structType)
{
    if (structType == nullptr) {
        return nullptr;
    }
    if (IS_INTRESOURCE(structType)) {
        const auto number = reinterpret_cast<std::uintptr_t>(structType);
        for (const auto& c : kNumbered) {
            if (c.number == number) {
                return &c.entry;
            }
        }
        return nullptr;
    }
    for (const auto& c : kNamed) {
        if (std::strcmp(c.oid, structType) == 0) {
            return &c.entry;
        }
    }
    return nullptr;
}

} // namespace capi::codec

namespace {

using capi::codec::Entry;

bool KnownEncoding(DWORD type)
{
    return (type & CERT_ENCODING_TYPE_MASK) == X509_ASN_ENCODING ||
           (type & CMSG_ENCODING_TYPE_MASK) == PKCS_7_ASN_ENCODING;
}

BOOL Failed(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

const Entry* Lookup(DWORD encodingType, LPCSTR structType)
{
    if (!KnownEncoding(encodingType)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const Entry* entry = capi::codec::FindCodec(structType);
    if (entry == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND); // no encode/decode function for the struct type
    }
    return entry;
}

LPVOID AllocFor(const void* para, std::size_t size)
{
    const auto* p = static_cast<const CRYPT_DECODE_PARA*>(para);
    if (p != nullptr && p->cbSize >= sizeof(CRYPT_DECODE_PARA) && p->pfnAlloc != nullptr) {
        return p->pfnAlloc(size);
    }
    return LocalAlloc(LPTR, size);
}

BOOL EncodeImpl(DWORD encodingType, LPCSTR structType, const void* info, DWORD flags, const void* para,
                void* pvEncoded, DWORD* pcbEncoded)
{
    if (pcbEncoded == nullptr) {
        return Failed(ERROR_INVALID_PARAMETER);
    }
    const Entry* entry = Lookup(encodingType, structType);
    if (entry == nullptr || entry->encode == nullptr) {
        *pcbEncoded = 0;
        return entry == nullptr ? FALSE : Failed(ERROR_FILE_NOT_FOUND);
    }
    capi::der::Bytes out;
    try {
        entry->encode(info, flags, out);
    } catch (const capi::der::Failure& f) {
        *pcbEncoded = f.index == capi::der::kNoIndex ? 0 : f.index;
        return Failed(static_cast<DWORD>(f.hr));
    } catch (const std::bad_alloc&) {
        *pcbEncoded = 0;
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (out.size() > 0xFFFFFFFFu) {
        *pcbEncoded = 0;
        return Failed(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
    }
    const auto size = static_cast<DWORD>(out.size());
    if (flags & CRYPT_ENCODE_ALLOC_FLAG) {
        if (pvEncoded == nullptr) {
            return Failed(ERROR_INVALID_PARAMETER);
        }
        auto* p = static_cast<BYTE*>(AllocFor(para, size));
        if (p == nullptr) {
            return Failed(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::memcpy(p, out.data(), size);
        *static_cast<BYTE**>(pvEncoded) = p;
        *pcbEncoded = size;
        return TRUE;
    }
    if (pvEncoded == nullptr) {
        *pcbEncoded = size;
        return TRUE;
    }
    if (*pcbEncoded < size) {
        *pcbEncoded = size;
        return Failed(ERROR_MORE_DATA);
    }
    std::memcpy(pvEncoded, out.data(), size);
    *pcbEncoded = size;
    return TRUE;
}

BOOL DecodeImpl(DWORD encodingType, LPCSTR structType, const BYTE* pbEncoded, DWORD cbEncoded, DWORD flags,
                const void* para, void* pvStructInfo, DWORD* pcbStructInfo)
{
    if (pcbStructInfo == nullptr) {
        return Failed(ERROR_INVALID_PARAMETER);
    }
    const Entry* entry = Lookup(encodingType, structType);
    if (entry == nullptr || entry->decode == nullptr) {
        return entry == nullptr ? FALSE : Failed(ERROR_FILE_NOT_FOUND);
    }
    if (pbEncoded == nullptr && cbEncoded != 0) {
        return Failed(ERROR_INVALID_PARAMETER);
    }
    try {
        capi::FlatAlloc measure;
        entry->decode(pbEncoded, cbEncoded, flags, measure);
        if (measure.Used() > 0xFFFFFFFFu) {
            return Failed(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
        }
        const auto size = static_cast<DWORD>(measure.Used());
        void* target = pvStructInfo;
        if (flags & CRYPT_DECODE_ALLOC_FLAG) {
            if (pvStructInfo == nullptr) {
                return Failed(ERROR_INVALID_PARAMETER);
            }
            target = AllocFor(para, size);
            if (target == nullptr) {
                return Failed(ERROR_NOT_ENOUGH_MEMORY);
            }
        } else if (pvStructInfo == nullptr) {
            *pcbStructInfo = size;
            return TRUE;
        } else if (*pcbStructInfo < size) {
            *pcbStructInfo = size;
            return Failed(ERROR_MORE_DATA);
        }
        try {
            capi::FlatAlloc fill(target, size);
            entry->decode(pbEncoded, cbEncoded, flags, fill);
        } catch (...) {
            if (target != pvStructInfo) {
                const auto* p = static_cast<const CRYPT_DECODE_PARA*>(para);
                if (p != nullptr && p->cbSize >= sizeof(CRYPT_DECODE_PARA) && p->pfnAlloc != nullptr) {
                    if (p->pfnFree != nullptr) {
                        p->pfnFree(target);
                    }
                } else {
                    LocalFree(target);
                }
            }
            throw;
        }
        if (flags & CRYPT_DECODE_ALLOC_FLAG) {
            *static_cast<void**>(pvStructInfo) = target;
        }
        *pcbStructInfo = size;
        return TRUE;
    } catch (const capi::der::Failure& f) {
        return Failed(static_cast<DWORD>(f.hr));
    } catch (const std::bad_alloc&) {
        return Failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded)
{
    return EncodeImpl(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, pbEncoded, pcbEncoded);
}

BOOL CryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, DWORD dwFlags,
                         PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded, DWORD* pcbEncoded)
{
    return EncodeImpl(dwCertEncodingType, lpszStructType, pvStructInfo, dwFlags, pEncodePara, pvEncoded, pcbEncoded);
}

BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo)
{
    return DecodeImpl(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded, dwFlags & ~CRYPT_DECODE_ALLOC_FLAG,
                      nullptr, pvStructInfo, pcbStructInfo);
}

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo)
{
    return DecodeImpl(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded, dwFlags, pDecodePara, pvStructInfo,
                      pcbStructInfo);
}
