// d2i_CMS_streamInitEx: a SignedData read once, its content passed through.
#include "platform/cmsext/cmsext.h"
#include "platform/cmsext/cmsext_internal.h"
#include "platform/openssl/ossl_ptr.h"

#include <algorithm>
#include <vector>

#include <openssl/objects.h>

namespace velmora::cmsext {

namespace {

// The structure without its content is held in memory; certificates and signers beyond this are
// refused.
constexpr std::size_t kMaxStructure = 64 * 1024 * 1024;

const unsigned char kIndefiniteSequence[] = {0x30, 0x80};
const unsigned char kIndefiniteExplicit0[] = {0xa0, 0x80};
const unsigned char kEndOfContents[] = {0x00, 0x00};

class StructureBuffer {
public:
    void Append(const unsigned char* p, std::size_t n) {
        if (m_bytes.size() + n > kMaxStructure) throw BerError("signed data structure too large", ASN1_R_TOO_LONG);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    template <std::size_t N> void Append(const unsigned char (&a)[N]) { Append(a, N); }
    void Append(const std::vector<unsigned char>& v) { Append(v.data(), v.size()); }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// One digest BIO per digest algorithm OpenSSL knows, chained; null when there is none.
ossl::BioChainPtr MakeDigestChain(std::vector<unsigned char> digestAlgorithms) {
    // The SET OF AlgorithmIdentifier read as the SEQUENCE OF that OpenSSL has an item for.
    digestAlgorithms[0] = 0x30;
    const unsigned char* p = digestAlgorithms.data();
    ossl::X509AlgorsPtr algs(d2i_X509_ALGORS(nullptr, &p, static_cast<long>(digestAlgorithms.size())));
    if (!algs) throw CmsError(CMS_R_UNKNOWN_DIGEST_ALGORITHM, "digestAlgorithms cannot be read");
    ossl::BioChainPtr chain;
    std::vector<int> seen;
    for (int i = 0; i < sk_X509_ALGOR_num(algs.get()); ++i) {
        const X509_ALGOR* alg = sk_X509_ALGOR_value(algs.get(), i);
        const EVP_MD* md = EVP_get_digestbyobj(alg->algorithm);
        if (md == nullptr) continue;  // a signer with this digest cannot be verified; the others can
        int nid = EVP_MD_get_type(md);
        if (std::find(seen.begin(), seen.end(), nid) != seen.end()) continue;
        seen.push_back(nid);
        ossl::BioPtr bio(BIO_new(BIO_f_md()));
        if (!bio || BIO_set_md(bio.get(), md) <= 0) throw CmsError(ERR_R_BIO_LIB, "digest BIO");
        if (chain)
            BIO_push(chain.get(), bio.release());
        else
            chain.reset(bio.release());
    }
    if (chain) {
        // A digest BIO digests what it passes on: the chain ends in a sink that takes everything.
        ossl::BioPtr sink(BIO_new(BIO_s_null()));
        if (!sink) throw std::bad_alloc();
        BIO_push(chain.get(), sink.release());
    }
    return chain;
}

class ContentPass {
public:
    ContentPass(BIO* out, BIO* digests) : m_out(out), m_digests(digests) {}
    void operator()(const unsigned char* p, std::size_t n) const {
        while (n > 0) {
            std::size_t k = std::min(n, kChunk);
            if (m_digests && BIO_write(m_digests, p, static_cast<int>(k)) != static_cast<int>(k))
                throw CmsError(ERR_R_BIO_LIB, "content digest");
            if (m_out) WriteAll(m_out, p, k);
            p += k;
            n -= k;
        }
    }

private:
    BIO* m_out;
    BIO* m_digests;
};

} // namespace

ContentInfoHead::ContentInfoHead(BerSource& src, int nid, int notTypeReason) {
    ReadBerHeader(src, m_outerHeader);
    if (!m_outerHeader.Is(0, V_ASN1_SEQUENCE, true)) throw BerError("not a ContentInfo");
    m_outer.emplace(src, m_outerHeader);
    BerHeader h;
    if (!m_outer->Next(h) || !h.Is(0, V_ASN1_OBJECT, false)) throw BerError("ContentInfo without contentType");
    m_type = ReadBerElement(src, h, 256);
    const unsigned char* p = m_type.data();
    ossl::Asn1ObjectPtr obj(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(m_type.size())));
    if (!obj || OBJ_obj2nid(obj.get()) != nid) throw CmsError(notTypeReason, "unexpected content type");
    if (!m_outer->Next(m_explicitHeader) || !m_explicitHeader.Is(2, 0, true))
        throw BerError("ContentInfo without content");
    m_explicit.emplace(src, m_explicitHeader);
    if (!m_explicit->Next(m_content) || !m_content.Is(0, V_ASN1_SEQUENCE, true))
        throw BerError("ContentInfo content is not a SEQUENCE");
}

void ContentInfoHead::ExpectEnd() {
    m_explicit->ExpectEnd();
    m_outer->ExpectEnd();
}

void WriteAll(BIO* bio, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        int k = BIO_write(bio, p, static_cast<int>(std::min(n, kChunk)));
        if (k <= 0) throw CmsError(ERR_R_BIO_LIB, "the output cannot be written");
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

} // namespace velmora::cmsext

using namespace velmora::cmsext;
using namespace velmora;

BIO* d2i_CMS_streamInitEx(BIO* in, BIO* out, BIO** content) {
    if (content) *content = nullptr;
    if (in == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    try {
        BerSource src(in);
        StructureBuffer structure;
        ossl::BioChainPtr digests;

        ContentInfoHead head(src, NID_pkcs7_signed, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
        structure.Append(kIndefiniteSequence);
        structure.Append(head.TypeDer());
        structure.Append(kIndefiniteExplicit0);
        structure.Append(kIndefiniteSequence);
        BerFrame signedData(src, head.Content());
        BerHeader h;

        if (!signedData.Next(h) || !h.Is(0, V_ASN1_INTEGER, false)) throw BerError("SignedData without version");
        structure.Append(ReadBerElement(src, h, 16));
        if (!signedData.Next(h) || !h.Is(0, V_ASN1_SET, true)) throw BerError("SignedData without digestAlgorithms");
        std::vector<unsigned char> algorithms = ReadBerElement(src, h, 1 << 20);
        structure.Append(algorithms);
        if (content) digests = MakeDigestChain(algorithms);

        if (!signedData.Next(h) || !h.Is(0, V_ASN1_SEQUENCE, true)) throw BerError("SignedData without encapContentInfo");
        structure.Append(kIndefiniteSequence);
        BerFrame encap(src, h);
        if (!encap.Next(h) || !h.Is(0, V_ASN1_OBJECT, false)) throw BerError("encapContentInfo without eContentType");
        structure.Append(ReadBerElement(src, h, 256));
        if (encap.Next(h)) {
            if (!h.Is(2, 0, true)) throw BerError("bad eContent");
            BerFrame eContent(src, h);
            if (!eContent.Next(h)) throw BerError("empty eContent");
            ContentPass pass(out, digests.get());
            if (h.Is(0, V_ASN1_OCTET_STRING, h.constructed)) {
                BerStringReader reader(src, h);
                std::vector<unsigned char> buf(kChunk);
                while (std::size_t n = reader.Read(buf.data(), buf.size())) pass(buf.data(), n);
            } else {
                // PKCS #7 content of another type: its contents octets are what was signed.
                BerContentOctets(src, h, pass);
            }
            eContent.ExpectEnd();
            encap.ExpectEnd();
        }
        structure.Append(kEndOfContents);
        // certificates, crls, signerInfos
        while (signedData.Next(h))
            CopyBerElement(src, h, [&](const unsigned char* p, std::size_t n) { structure.Append(p, n); });
        head.ExpectEnd();
        structure.Append(kEndOfContents);
        structure.Append(kEndOfContents);
        structure.Append(kEndOfContents);
        if (out && BIO_flush(out) <= 0) throw CmsError(ERR_R_BIO_LIB, "the output cannot be flushed");

        ossl::BioChainPtr result(BIO_new(BIO_s_mem()));
        if (!result) throw std::bad_alloc();
        BIO_set_mem_eof_return(result.get(), 0);
        const std::vector<unsigned char>& bytes = structure.Bytes();
        WriteAll(result.get(), bytes.data(), bytes.size());
        if (content) {
            if (!digests) {
                digests.reset(BIO_new(BIO_f_null()));
                if (!digests) throw std::bad_alloc();
            }
            *content = digests.release();
        }
        return result.release();
    } catch (...) {
        RaiseCurrentException();
        return nullptr;
    }
}
