// Context properties: values converted to and from their serialized bytes, kept in the element
// record, computed hashes, and the owning store told of changes.
#include "platform/capi/context_property.h"

#include "platform/capi/codec.h"
#include "platform/capi/context_element.h"
#include "platform/capi/oids.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace {

using capi::ElementPtr;
using Bytes = std::vector<BYTE>;

// ---- The self-relative key-provider info -----------------------------------------------------------

constexpr std::size_t kProvInfoHeader = 7 * 4;
constexpr std::size_t kProvParamSize = 4 * 4;

void PutDword(Bytes& out, std::size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<BYTE>(value >> (8 * i));
    }
}

DWORD GetDword(const Bytes& in, std::size_t at)
{
    return DWORD(in[at]) | DWORD(in[at + 1]) << 8 | DWORD(in[at + 2]) << 16 | DWORD(in[at + 3]) << 24;
}

// Appends the UTF-16LE text with its terminator and returns its offset (0 for a null text).
DWORD AppendText(Bytes& out, const wchar_t* text)
{
    if (text == nullptr) {
        return 0;
    }
    const auto offset = static_cast<DWORD>(out.size());
    velmora::win::AppendUtf16Le(out, text);
    out.push_back(0);
    out.push_back(0);
    return offset;
}

// A text at offset: terminated inside the value and valid UTF-16. Offset 0 is a null text.
bool ReadText(const Bytes& in, DWORD offset, bool& present, std::wstring& text)
{
    present = offset != 0;
    if (!present) {
        return true;
    }
    if (offset < kProvInfoHeader || offset >= in.size()) {
        return false;
    }
    for (std::size_t i = offset; i + 1 < in.size(); i += 2) {
        if (in[i] == 0 && in[i + 1] == 0) {
            return velmora::win::TryUtf16LeBytesToWide(in.data() + offset, i - offset, text);
        }
    }
    return false;
}

struct ParsedProvInfo {
    bool hasContainer = false, hasProvider = false;
    std::wstring container, provider;
    DWORD provType = 0, flags = 0, keySpec = 0;
    struct Param {
        DWORD param, flags;
        std::size_t offset, size;
    };
    std::vector<Param> params;
};

bool ParseProvInfo(const Bytes& in, ParsedProvInfo& out)
{
    if (in.size() < kProvInfoHeader) {
        return false;
    }
    if (!ReadText(in, GetDword(in, 0), out.hasContainer, out.container) ||
        !ReadText(in, GetDword(in, 4), out.hasProvider, out.provider)) {
        return false;
    }
    out.provType = GetDword(in, 8);
    out.flags = GetDword(in, 12);
    const DWORD count = GetDword(in, 16);
    const std::size_t paramOffset = GetDword(in, 20);
    out.keySpec = GetDword(in, 24);
    if (count != 0) {
        if (count > in.size() / kProvParamSize || paramOffset < kProvInfoHeader ||
            paramOffset > in.size() - std::size_t(count) * kProvParamSize) {
            return false;
        }
        for (DWORD i = 0; i < count; ++i) {
            const std::size_t at = paramOffset + i * kProvParamSize;
            const std::size_t dataOffset = GetDword(in, at + 4);
            const std::size_t dataSize = GetDword(in, at + 8);
            if (dataSize != 0 && (dataOffset > in.size() || dataSize > in.size() - dataOffset)) {
                return false;
            }
            out.params.push_back({GetDword(in, at), GetDword(in, at + 12), dataOffset, dataSize});
        }
    }
    return true;
}

void LayOutProvInfo(const Bytes& in, const ParsedProvInfo& parsed, capi::FlatAlloc& flat)
{
    auto* info = flat.New<CRYPT_KEY_PROV_INFO>();
    info->dwProvType = parsed.provType;
    info->dwFlags = parsed.flags;
    info->dwKeySpec = parsed.keySpec;
    info->cProvParam = static_cast<DWORD>(parsed.params.size());
    info->rgProvParam = flat.New<CRYPT_KEY_PROV_PARAM>(parsed.params.size());
    for (std::size_t i = 0; i < parsed.params.size(); ++i) {
        const auto& p = parsed.params[i];
        info->rgProvParam[i].dwParam = p.param;
        info->rgProvParam[i].dwFlags = p.flags;
        info->rgProvParam[i].cbData = static_cast<DWORD>(p.size);
        info->rgProvParam[i].pbData = p.size == 0 ? nullptr : flat.CopyBytes(in.data() + p.offset, p.size);
    }
    info->pwszContainerName = parsed.hasContainer ? flat.CopyWide(parsed.container) : nullptr;
    info->pwszProvName = parsed.hasProvider ? flat.CopyWide(parsed.provider) : nullptr;
}

// ---- Output ---------------------------------------------------------------------------------------------

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The two-call protocol: size first, then the bytes into a buffer large enough.
template <class Fill>
BOOL Output(std::size_t size, void* pvData, DWORD* pcbData, Fill fill)
{
    if (size > 0xFFFFFFFFu) {
        return Fail(ERROR_INVALID_DATA);
    }
    if (pvData == nullptr) {
        *pcbData = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*pcbData < size) {
        *pcbData = static_cast<DWORD>(size);
        return Fail(ERROR_MORE_DATA);
    }
    *pcbData = static_cast<DWORD>(size);
    fill(pvData);
    return TRUE;
}

BOOL OutputValue(DWORD id, const Bytes& bytes, void* pvData, DWORD* pcbData)
{
    if (id == CERT_KEY_PROV_INFO_PROP_ID) {
        ParsedProvInfo parsed;
        if (!ParseProvInfo(bytes, parsed)) {
            return Fail(ERROR_INVALID_DATA);
        }
        capi::FlatAlloc measure;
        LayOutProvInfo(bytes, parsed, measure);
        return Output(measure.Used(), pvData, pcbData, [&](void* out) {
            capi::FlatAlloc fill(out, measure.Used());
            LayOutProvInfo(bytes, parsed, fill);
        });
    }
    return Output(bytes.size(), pvData, pcbData, [&](void* out) {
        if (!bytes.empty()) {
            std::memcpy(out, bytes.data(), bytes.size());
        }
    });
}

// ---- Computed values -------------------------------------------------------------------------------------

bool Digest(const EVP_MD* md, const BYTE* data, std::size_t size, Bytes& out)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, value, &length, md, nullptr) != 1) {
        return false;
    }
    out.assign(value, value + length);
    return true;
}

// The encoding a context's hashes are taken over, and its certificate info (null for CRLs, CTLs).
struct Source {
    const BYTE* encoded;
    std::size_t size;
    const CERT_INFO* certInfo;
};

bool KeyIdentifier(const CERT_INFO& info, Bytes& out)
{
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& ext = info.rgExtension[i];
        if (ext.pszObjId != nullptr && std::strcmp(ext.pszObjId, szOID_SUBJECT_KEY_IDENTIFIER) == 0) {
            try {
                const auto e = capi::der::ParseTop(ext.Value.pbData, ext.Value.cbData, capi::der::kOctetString);
                out = capi::der::StringOctets(e);
                return true;
            } catch (const capi::der::Failure&) {
                break; // a malformed extension: the hash of the key instead
            }
        }
    }
    try {
        Bytes spki;
        capi::codec::EncodePublicKeyInfo(&info.SubjectPublicKeyInfo, 0, spki);
        return Digest(EVP_sha1(), spki.data(), spki.size(), out);
    } catch (const capi::der::Failure&) {
        return false;
    }
}

bool Compute(const ElementPtr& element, DWORD id, const Source& source, Bytes& out)
{
    bool keep = true;
    bool found = false;
    switch (id) {
    case CERT_SHA1_HASH_PROP_ID:
        found = Digest(EVP_sha1(), source.encoded, source.size, out);
        break;
    case CERT_MD5_HASH_PROP_ID:
        found = Digest(EVP_md5(), source.encoded, source.size, out);
        break;
    case CERT_KEY_IDENTIFIER_PROP_ID:
        found = source.certInfo != nullptr && KeyIdentifier(*source.certInfo, out);
        break;
    case CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID:
        found = source.certInfo != nullptr &&
                Digest(EVP_md5(), source.certInfo->SubjectPublicKeyInfo.PublicKey.pbData,
                       source.certInfo->SubjectPublicKeyInfo.PublicKey.cbData, out);
        break;
    case CERT_SUBJECT_NAME_MD5_HASH_PROP_ID:
        found = source.certInfo != nullptr &&
                Digest(EVP_md5(), source.certInfo->Subject.pbData, source.certInfo->Subject.cbData, out);
        break;
    case CERT_KEY_SPEC_PROP_ID: {
        keep = false;
        Bytes info;
        ParsedProvInfo parsed;
        if (element->GetProperty(CERT_KEY_PROV_INFO_PROP_ID, info) && ParseProvInfo(info, parsed)) {
            out.assign(4, 0);
            PutDword(out, 0, parsed.keySpec);
            found = true;
        }
        break;
    }
    case CERT_ACCESS_STATE_PROP_ID:
        keep = false;
        if (const auto owner = element->Owner()) {
            out.assign(4, 0);
            PutDword(out, 0, owner->AccessState());
            found = true;
        }
        break;
    default:
        break;
    }
    if (found && keep) {
        element->SetProperty(id, out);
    }
    return found;
}

// ---- The three calls, shared by the context kinds ------------------------------------------------------

BOOL GetProperty(const ElementPtr& element, const Source& source, DWORD id, void* pvData, DWORD* pcbData)
{
    if (!element || pcbData == nullptr) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    Bytes bytes;
    if (!element->GetProperty(id, bytes) && !Compute(element, id, source, bytes)) {
        return Fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    }
    return OutputValue(id, bytes, pvData, pcbData);
}

BOOL SetProperty(const ElementPtr& element, DWORD id, DWORD flags, const void* pvData)
{
    if (!element) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    Bytes bytes;
    if (pvData != nullptr) {
        if (!capi::PropertyValueToBytes(id, pvData, bytes) || !element->SetProperty(id, bytes)) {
            return FALSE;
        }
    } else {
        if (id == 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        element->RemoveProperty(id);
    }
    if ((flags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG) != 0 || capi::IsTransientProperty(id)) {
        return TRUE;
    }
    if (const auto owner = element->Owner()) {
        if (!owner->PropertyChanged(*element, id, pvData != nullptr ? &bytes : nullptr, flags) &&
            (flags & CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG) == 0) {
            return FALSE;
        }
    }
    return TRUE;
}

DWORD EnumProperties(const ElementPtr& element, DWORD id)
{
    return element ? element->NextPropertyId(id) : 0;
}

Source SourceOf(PCCERT_CONTEXT c)
{
    return c ? Source{c->pbCertEncoded, c->cbCertEncoded, c->pCertInfo} : Source{nullptr, 0, nullptr};
}
Source SourceOf(PCCRL_CONTEXT c)
{
    return c ? Source{c->pbCrlEncoded, c->cbCrlEncoded, nullptr} : Source{nullptr, 0, nullptr};
}
Source SourceOf(PCCTL_CONTEXT c)
{
    return c ? Source{c->pbCtlEncoded, c->cbCtlEncoded, nullptr} : Source{nullptr, 0, nullptr};
}

} // namespace

namespace capi {

bool IsTransientProperty(DWORD id)
{
    return id == CERT_KEY_PROV_HANDLE_PROP_ID || id == CERT_KEY_CONTEXT_PROP_ID;
}

bool SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info, std::vector<BYTE>& bytes)
{
    if (info.cProvParam != 0 && info.rgProvParam == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Bytes out(kProvInfoHeader + std::size_t(info.cProvParam) * kProvParamSize, 0);
    PutDword(out, 8, info.dwProvType);
    PutDword(out, 12, info.dwFlags);
    PutDword(out, 16, info.cProvParam);
    PutDword(out, 20, info.cProvParam == 0 ? 0 : static_cast<DWORD>(kProvInfoHeader));
    PutDword(out, 24, info.dwKeySpec);
    for (DWORD i = 0; i < info.cProvParam; ++i) {
        const CRYPT_KEY_PROV_PARAM& p = info.rgProvParam[i];
        if (p.cbData != 0 && p.pbData == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        const std::size_t at = kProvInfoHeader + i * kProvParamSize;
        PutDword(out, at, p.dwParam);
        PutDword(out, at + 4, p.cbData == 0 ? 0 : static_cast<DWORD>(out.size()));
        PutDword(out, at + 8, p.cbData);
        PutDword(out, at + 12, p.dwFlags);
        out.insert(out.end(), p.pbData, p.pbData + p.cbData);
    }
    const DWORD container = AppendText(out, info.pwszContainerName);
    PutDword(out, 0, container);
    const DWORD provider = AppendText(out, info.pwszProvName);
    PutDword(out, 4, provider);
    bytes = std::move(out);
    return true;
}

bool PropertyValueToBytes(DWORD id, const void* value, std::vector<BYTE>& bytes)
{
    if (id == 0 || value == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    switch (id) {
    case CERT_KEY_PROV_HANDLE_PROP_ID: {
        const auto handle = reinterpret_cast<HCRYPTPROV>(value);
        bytes.assign(reinterpret_cast<const BYTE*>(&handle), reinterpret_cast<const BYTE*>(&handle) + sizeof handle);
        return true;
    }
    case CERT_KEY_PROV_INFO_PROP_ID:
        return SerializeKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(value), bytes);
    case CERT_KEY_CONTEXT_PROP_ID: {
        const auto* context = static_cast<const CERT_KEY_CONTEXT*>(value);
        if (context->cbSize != sizeof(CERT_KEY_CONTEXT)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        bytes.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + sizeof(CERT_KEY_CONTEXT));
        return true;
    }
    case CERT_KEY_SPEC_PROP_ID:
    case CERT_ACCESS_STATE_PROP_ID:
        bytes.assign(4, 0);
        PutDword(bytes, 0, *static_cast<const DWORD*>(value));
        return true;
    case CERT_DATE_STAMP_PROP_ID:
        bytes.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + sizeof(FILETIME));
        return true;
    default: {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(value);
        if (blob->cbData != 0 && blob->pbData == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        bytes.assign(blob->pbData, blob->pbData + blob->cbData);
        return true;
    }
    }
}

bool CheckPropertyBytes(DWORD id, const std::vector<BYTE>& bytes)
{
    switch (id) {
    case 0:
        return false;
    case CERT_KEY_PROV_HANDLE_PROP_ID:
        return bytes.size() == sizeof(HCRYPTPROV);
    case CERT_KEY_PROV_INFO_PROP_ID: {
        ParsedProvInfo parsed;
        return ParseProvInfo(bytes, parsed);
    }
    case CERT_KEY_CONTEXT_PROP_ID:
        return bytes.size() == sizeof(CERT_KEY_CONTEXT);
    case CERT_KEY_SPEC_PROP_ID:
    case CERT_ACCESS_STATE_PROP_ID:
        return bytes.size() == 4;
    case CERT_DATE_STAMP_PROP_ID:
        return bytes.size() == sizeof(FILETIME);
    default:
        return true;
    }
}

} // namespace capi

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    return GetProperty(capi::ElementOf(pCertContext), SourceOf(pCertContext), dwPropId, pvData, pcbData);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData)
{
    return SetProperty(capi::ElementOf(pCertContext), dwPropId, dwFlags, pvData);
}

DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId)
{
    return EnumProperties(capi::ElementOf(pCertContext), dwPropId);
}

BOOL CertGetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    return GetProperty(capi::ElementOf(pCrlContext), SourceOf(pCrlContext), dwPropId, pvData, pcbData);
}

BOOL CertSetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, DWORD dwFlags, const void* pvData)
{
    return SetProperty(capi::ElementOf(pCrlContext), dwPropId, dwFlags, pvData);
}

DWORD CertEnumCRLContextProperties(PCCRL_CONTEXT pCrlContext, DWORD dwPropId)
{
    return EnumProperties(capi::ElementOf(pCrlContext), dwPropId);
}

BOOL CertGetCTLContextProperty(PCCTL_CONTEXT pCtlContext, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    return GetProperty(capi::ElementOf(pCtlContext), SourceOf(pCtlContext), dwPropId, pvData, pcbData);
}

BOOL CertSetCTLContextProperty(PCCTL_CONTEXT pCtlContext, DWORD dwPropId, DWORD dwFlags, const void* pvData)
{
    return SetProperty(capi::ElementOf(pCtlContext), dwPropId, dwFlags, pvData);
}

DWORD CertEnumCTLContextProperties(PCCTL_CONTEXT pCtlContext, DWORD dwPropId)
{
    return EnumProperties(capi::ElementOf(pCtlContext), dwPropId);
}
