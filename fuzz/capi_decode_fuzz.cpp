// libFuzzer entry: the first input byte picks a struct type, the rest is decoded as that type.
// Every successful decode is laid into a buffer of exactly the reported size and walked pointer by
// pointer; it is then encoded again, and the names are turned into text and back. Three more
// values of the first byte make a certificate, CRL or CTL context of the rest, whose fields are
// then read through, with a computed property and a duplicate.
#include "platform/capi/context_property.h"
#include "platform/capi/wincrypt.h"

#include "capi_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kTypeCount = sizeof(capi_walk::kAllTypes) / sizeof(capi_walk::kAllTypes[0]);

// Reads every byte a blob points to, so that a pointer outside the context faults under ASan.
volatile BYTE g_sink;
void Touch(const CRYPTOAPI_BLOB& blob)
{
    for (DWORD i = 0; i < blob.cbData; ++i) {
        g_sink = blob.pbData[i];
    }
}
void Touch(const char* text)
{
    while (text != nullptr && *text != 0) {
        g_sink = static_cast<BYTE>(*text++);
    }
}
void Touch(DWORD count, const CERT_EXTENSION* extensions)
{
    for (DWORD i = 0; i < count; ++i) {
        Touch(extensions[i].pszObjId);
        Touch(extensions[i].Value);
    }
}

void FuzzContexts(unsigned kind, const BYTE* der, DWORD size)
{
    DWORD hashSize = 0;
    if (kind == 0) {
        PCCERT_CONTEXT c = CertCreateCertificateContext(kEnc, der, size);
        if (c == nullptr) {
            return;
        }
        const CERT_INFO* i = c->pCertInfo;
        Touch(i->SerialNumber);
        Touch(i->SignatureAlgorithm.pszObjId);
        Touch(i->Issuer);
        Touch(i->Subject);
        Touch(i->SubjectPublicKeyInfo.Algorithm.Parameters);
        Touch(i->SubjectPublicKeyInfo.PublicKey.pbData ? CRYPTOAPI_BLOB{i->SubjectPublicKeyInfo.PublicKey.cbData,
                                                                        i->SubjectPublicKeyInfo.PublicKey.pbData}
                                                       : CRYPTOAPI_BLOB{0, nullptr});
        Touch(i->cExtension, i->rgExtension);
        CertGetCertificateContextProperty(c, CERT_KEY_IDENTIFIER_PROP_ID, nullptr, &hashSize);
        CertFreeCertificateContext(CertDuplicateCertificateContext(c));
        CertFreeCertificateContext(c);
    } else if (kind == 1) {
        PCCRL_CONTEXT c = CertCreateCRLContext(kEnc, der, size);
        if (c == nullptr) {
            return;
        }
        const CRL_INFO* i = c->pCrlInfo;
        Touch(i->Issuer);
        for (DWORD n = 0; n < i->cCRLEntry; ++n) {
            Touch(i->rgCRLEntry[n].SerialNumber);
            Touch(i->rgCRLEntry[n].cExtension, i->rgCRLEntry[n].rgExtension);
        }
        Touch(i->cExtension, i->rgExtension);
        CertGetCRLContextProperty(c, CERT_SHA1_HASH_PROP_ID, nullptr, &hashSize);
        CertFreeCRLContext(CertDuplicateCRLContext(c));
        CertFreeCRLContext(c);
    } else {
        PCCTL_CONTEXT c = CertCreateCTLContext(kEnc, der, size);
        if (c == nullptr) {
            return;
        }
        const CTL_INFO* i = c->pCtlInfo;
        for (DWORD n = 0; n < i->SubjectUsage.cUsageIdentifier; ++n) {
            Touch(i->SubjectUsage.rgpszUsageIdentifier[n]);
        }
        Touch(i->ListIdentifier);
        Touch(i->SequenceNumber);
        for (DWORD n = 0; n < i->cCTLEntry; ++n) {
            Touch(i->rgCTLEntry[n].SubjectIdentifier);
            for (DWORD a = 0; a < i->rgCTLEntry[n].cAttribute; ++a) {
                Touch(i->rgCTLEntry[n].rgAttribute[a].pszObjId);
                for (DWORD v = 0; v < i->rgCTLEntry[n].rgAttribute[a].cValue; ++v) {
                    Touch(i->rgCTLEntry[n].rgAttribute[a].rgValue[v]);
                }
            }
        }
        Touch(i->cExtension, i->rgExtension);
        CertGetCTLContextProperty(c, CERT_MD5_HASH_PROP_ID, nullptr, &hashSize);
        CertFreeCTLContext(CertDuplicateCTLContext(c));
        CertFreeCTLContext(c);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const BYTE* der = data + 1;
    const auto derSize = static_cast<DWORD>(size - 1);
    const std::size_t pick = data[0] % (kTypeCount + 3);
    if (pick >= kTypeCount) {
        FuzzContexts(static_cast<unsigned>(pick - kTypeCount), der, derSize);
        return 0;
    }
    const std::uintptr_t type = capi_walk::kAllTypes[pick];
    const auto structType = reinterpret_cast<LPCSTR>(type);

    DWORD needed = 0;
    if (!CryptDecodeObjectEx(kEnc, structType, der, derSize, 0, nullptr, nullptr, &needed)) {
        return 0;
    }
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    DWORD got = needed;
    if (!CryptDecodeObjectEx(kEnc, structType, der, derSize, 0, nullptr, buffer.get(), &got) || got != needed) {
        std::abort(); // the second run must succeed with the size the first one gave
    }
    capi_walk::Walker walker(buffer.get(), got);
    capi_walk::WalkByType(type, buffer.get(), walker);
    if (!walker.ok()) {
        std::abort();
    }
    DWORD encoded = 0;
    CryptEncodeObjectEx(kEnc, structType, buffer.get(), 0, nullptr, nullptr, &encoded);

    if (type == 7) { // X509_NAME: the text forms must not fault either
        CERT_NAME_BLOB blob{derSize, const_cast<BYTE*>(der)};
        for (DWORD form : {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG}) {
            const DWORD n = CertNameToStrW(kEnc, &blob, form, nullptr, 0);
            if (n == 0) {
                continue;
            }
            std::wstring text(n, L'\0');
            CertNameToStrW(kEnc, &blob, form, text.data(), n);
            DWORD out = 0;
            CertStrToNameW(kEnc, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &out, nullptr);
        }
    }
    return 0;
}
