#include "support/test_ctl.h"

#include "platform/capi/asn1_der.h"
#include "platform/win/filetime.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace velmora::test {

namespace {

capi::der::Bytes TrustList(const std::string& id, std::int64_t thisUpdate, const std::vector<DerBytes>& subjects)
{
    using namespace capi::der;
    Bytes usage;
    AppendOid(usage, "1.3.6.1.5.5.7.3.2");
    Bytes list;
    AppendTlv(list, kSequence, usage);
    AppendTlv(list, kOctetString, Bytes(id.begin(), id.end()));
    AppendInt64(list, kInteger, 1);
    AppendTime(list, velmora::win::UnixToFileTime(thisUpdate), true);
    Bytes alg;
    AppendOid(alg, "1.3.14.3.2.26");
    AppendTlv(list, kSequence, alg);
    Bytes entries;
    for (const DerBytes& subjectId : subjects) {
        Bytes subject;
        AppendTlv(subject, kOctetString, Bytes(subjectId.begin(), subjectId.end()));
        AppendTlv(entries, kSequence, subject);
    }
    AppendTlv(list, kSequence, entries);
    return Tlv(kSequence, list);
}

} // namespace

DerBytes TrustListContent(const TrustListSpec& spec)
{
    using namespace capi::der;
    Bytes list;
    if (spec.version >= 0)
        AppendInt64(list, kInteger, spec.version);
    Bytes usage;
    for (const std::string& oid : spec.usage)
        AppendOid(usage, oid.c_str());
    AppendTlv(list, kSequence, usage);
    if (!spec.listId.empty())
        AppendTlv(list, kOctetString, Bytes(spec.listId.begin(), spec.listId.end()));
    if (spec.sequenceNumber >= 0)
        AppendInt64(list, kInteger, spec.sequenceNumber);
    AppendTime(list, velmora::win::UnixToFileTime(spec.thisUpdate), true);
    if (spec.nextUpdate != 0)
        AppendTime(list, velmora::win::UnixToFileTime(spec.nextUpdate), true);
    Bytes alg;
    AppendOid(alg, spec.subjectAlgorithm.c_str());
    AppendTlv(list, kSequence, alg);
    if (!spec.subjects.empty()) {
        Bytes entries;
        for (const TrustedSubject& subject : spec.subjects) {
            Bytes entry;
            AppendTlv(entry, kOctetString, Bytes(subject.id.begin(), subject.id.end()));
            if (!subject.attributes.empty()) {
                std::vector<Bytes> attributes;
                for (const auto& [oid, value] : subject.attributes) {
                    Bytes attribute;
                    AppendOid(attribute, oid.c_str());
                    AppendTlv(attribute, kSet, Bytes(value.begin(), value.end()));
                    attributes.push_back(Tlv(kSequence, attribute));
                }
                const Bytes set = SetOf(attributes);
                entry.insert(entry.end(), set.begin(), set.end());
            }
            AppendTlv(entries, kSequence, entry);
        }
        AppendTlv(list, kSequence, entries);
    }
    if (!spec.extensions.empty()) {
        Bytes extensions;
        for (const auto& [oid, value] : spec.extensions) {
            Bytes extension;
            AppendOid(extension, oid.c_str());
            AppendTlv(extension, kOctetString, Bytes(value.begin(), value.end()));
            AppendTlv(extensions, kSequence, extension);
        }
        AppendTlv(list, ContextTag(0, true), Tlv(kSequence, extensions));
    }
    const Bytes der = Tlv(kSequence, list);
    return DerBytes(der.begin(), der.end());
}

Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer)
{
    return MakeTestCtl(listId, thisUpdate, signer, {});
}

Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer,
                               const std::vector<DerBytes>& subjects, unsigned signFlags)
{
    const capi::der::Bytes content =
        TrustList(listId, thisUpdate, subjects.empty() ? std::vector<DerBytes>{DerBytes(20, 0xAB)} : subjects);
    DerBytes der;
    if (signer != nullptr) {
        const unsigned char* p = signer->der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(signer->der.size()));
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        CMS_ContentInfo* cms = CMS_sign(x, signer->key.get(), nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | signFlags);
        ASN1_OBJECT* type = OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1);
        CMS_set1_eContentType(cms, type);
        CMS_final(cms, in, nullptr, CMS_BINARY);
        unsigned char* out = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &out);
        der.assign(out, out + length);
        OPENSSL_free(out);
        ASN1_OBJECT_free(type);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        X509_free(x);
    } else {
        using namespace capi::der;
        Bytes encap;
        AppendOid(encap, "1.3.6.1.4.1.311.10.1");
        AppendTlv(encap, ContextTag(0, true), Tlv(kOctetString, content));
        Bytes signedData;
        AppendInt64(signedData, kInteger, 1);
        AppendTlv(signedData, kSet, Bytes{});
        AppendTlv(signedData, kSequence, encap);
        AppendTlv(signedData, kSet, Bytes{});
        Bytes info;
        AppendOid(info, "1.2.840.113549.1.7.2");
        AppendTlv(info, ContextTag(0, true), Tlv(kSequence, signedData));
        der = Tlv(kSequence, info);
    }
    Tavi::Crypto::CCtl ctl;
    ctl.CreateCTLContext(Tavi::CBlob(der.data(), der.size()));
    return ctl;
}

Tavi::CBlob CtlBytes(const Tavi::Crypto::CCtl& ctl)
{
    PCCTL_CONTEXT context = ctl.GetCTLContext(true);
    return Tavi::CBlob(context->pbCtlEncoded, context->cbCtlEncoded);
}

} // namespace velmora::test
