// CUtils' certificate and trust-list helpers: the copy of a certificate that knows its key, the
// newest version of trust lists, trust lists as a serialized store, and names for OpenSSL.
#include "core/utils/tavi_utils.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_RDNSequence.h"
#include "core/openssl/tavi_X509Name.h"
#include "core/crypto/tavi_certname.h"
#include "core/store/tavi_CertificateStore.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool SameBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b)
{
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The certificate of the trust list's first signer, taken from the certificates of its signed
// message; false when the list has no signer or the message does not carry its certificate.
bool FirstSigner(const Crypto::CCtl& ctl, Crypto::CCertificate& out)
{
    out.clear();
    PCCTL_CONTEXT context = ctl.GetCTLContext(true);
    const unsigned char* p = context->pbCtlEncoded;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(context->cbCtlEncoded));
    bool found = false;
    if (p7 != nullptr && PKCS7_type_is_signed(p7) && p7->d.sign != nullptr) {
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
        if (signers != nullptr && sk_PKCS7_SIGNER_INFO_num(signers) > 0) {
            const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
            X509* signer = id != nullptr ? X509_find_by_issuer_and_serial(p7->d.sign->cert, id->issuer, id->serial)
                                         : nullptr;
            unsigned char* der = nullptr;
            const int length = signer != nullptr ? i2d_X509(signer, &der) : -1;
            if (length > 0) {
                out.CreateCertificateContext(CBlob(der, static_cast<size_t>(length)), kEncoding);
                found = true;
            }
            OPENSSL_free(der);
        }
    }
    PKCS7_free(p7);
    ERR_clear_error();
    return found;
}

std::uint64_t Ticks(const FILETIME& t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

} // namespace

bool CUtils::FindCertificateWithKey(const Crypto::CCertificate& certificate, Crypto::CCertificate& out)
{
    try {
        bool linked = false;
        try {
            CBlob value;
            certificate.GetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID, value);
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(value.GetData());
            linked = info != nullptr && info->pwszContainerName != nullptr && *info->pwszContainerName != L'\0' &&
                     info->pwszProvName != nullptr && *info->pwszProvName != L'\0';
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, e);
        }
        if (linked) {
            out.Assign(certificate);
            return true;
        }
        Crypto::CCertificateStore my(TRUE);
        my.OpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
        Crypto::CCertificate found;
        if (my.FindExistingCertificate(certificate.GetCertContext(true), found)) {
            out.Assign(found);
            return true;
        }
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, L"Unknown exception catched");
    }
    return false;
}

void CUtils::SelectNewestCtls(const std::vector<Crypto::CCtl>& in, std::vector<Crypto::CCtl>& out)
{
    UpdateCtlsFromCAStore(in, out);
}

void CUtils::UpdateCtlsFromCAStore(const std::vector<Crypto::CCtl>& source, std::vector<Crypto::CCtl>& target)
{
    std::vector<Crypto::CCtl> stored;
    if (!source.empty()) {
        Crypto::CCertificateStore ca(TRUE);
        ca.OpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                     L"CA");
        ca.EnumCtls(stored);
    }
    // Built aside, so that the source may be the target itself.
    std::vector<Crypto::CCtl> result;
    result.reserve(source.size());
    for (const Crypto::CCtl& ctl : source) {
        const CTL_INFO* info = ctl.GetCTLContext(true)->pCtlInfo;
        Crypto::CCertificate signer;
        const bool signed_ = FirstSigner(ctl, signer);
        const Crypto::CCtl* newer = nullptr;
        for (const Crypto::CCtl& candidate : stored) {
            const CTL_INFO* other = candidate.GetCTLContext(true)->pCtlInfo;
            if (!SameBlob(other->ListIdentifier, info->ListIdentifier) || Ticks(info->ThisUpdate) >= Ticks(other->ThisUpdate)) {
                continue;
            }
            Crypto::CCertificate otherSigner;
            const bool otherSigned = FirstSigner(candidate, otherSigner);
            if (signed_ != otherSigned || (signed_ && !signer.CompareCertificate(otherSigner, kEncoding))) {
                continue;
            }
            newer = &candidate;
            break;
        }
        result.push_back(newer != nullptr ? *newer : ctl);
    }
    target.swap(result);
}

void CUtils::CtlsFromSst(const CBlob& bytes, std::vector<Crypto::CCtl>& out)
{
    std::vector<Crypto::CCtl> ctls;
    LoadCtlsFromSST(bytes, ctls);
    out.swap(ctls);
}

void CUtils::LoadCtlsFromSST(const CBlob& bytes, std::vector<Crypto::CCtl>& ctls)
{
    Crypto::CCertificateStore store(TRUE);
    store.OpenSst(bytes, 0, 0, 0);
    std::vector<Crypto::CCtl> found;
    store.EnumCtls(found);
    ctls.insert(ctls.end(), found.begin(), found.end());
}

void CUtils::CtlsToSst(const std::vector<Crypto::CCtl>& ctls, CBlob& out)
{
    SaveCtlsAsSST(ctls, out);
}

void CUtils::SaveCtlsAsSST(const std::vector<Crypto::CCtl>& ctls, CBlob& out)
{
    Crypto::CCertificateStore store(TRUE);
    store.OpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const Crypto::CCtl& ctl : ctls) {
        store.AddCtl(ctl.GetCTLContext(true), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    }
    store.SaveStoreAsSST(out, 0);
}

Crypto::CX509Name CUtils::CertNameToX509Name(const Crypto::CCertName& name)
{
    std::vector<Crypto::CX509NameEntry> entries;
    for (const Crypto::CRDNEntry& entry : name) {
        const CBlob& value = entry.GetValue();
        CERT_RDN_VALUE_BLOB blob{static_cast<DWORD>(value.GetSize()), const_cast<BYTE*>(value.GetData())};
        entries.emplace_back(
            entry.GetOid(), Crypto::CCertUtil::RdnValueToString(Crypto::RdnValueTypeToCertRdnType(entry.GetType()), &blob));
    }
    return Crypto::CX509Name(entries);
}

} // namespace Tavi
