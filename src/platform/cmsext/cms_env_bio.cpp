// BIO_new_cms_env_hdr and BIO_new_cms_env_cont: an EnvelopedData read once, front to back, as
// its header (for d2i_CMS_bio) and its encrypted octets (for CMS_decrypt as detached content).
#include "platform/cmsext/cmsext.h"
#include "platform/cmsext/cmsext_internal.h"
#include "platform/openssl/ossl_ptr.h"

#include <memory>
#include <optional>
#include <vector>

#include <openssl/objects.h>

using namespace velmora::cmsext;
using namespace velmora;

namespace {

// Originator certificates and recipients are held; beyond this the header is refused.
constexpr std::size_t kMaxHeader = 16 * 1024 * 1024;

void Append(std::vector<unsigned char>& out, const std::vector<unsigned char>& v) {
    if (out.size() + v.size() > kMaxHeader) throw BerError("enveloped data header too large", ASN1_R_TOO_LONG);
    out.insert(out.end(), v.begin(), v.end());
}

struct ContentState {
    explicit ContentState(BIO* in) : src(in) {}
    BerSource src;
    std::optional<BerStringReader> reader;
    bool started = false;
    bool finished = false;
    bool failed = false;
};

int ContentRead(BIO* b, char* out, int outl) {
    auto* st = static_cast<ContentState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (st == nullptr || out == nullptr || outl <= 0) return 0;
    if (st->failed) return -1;
    try {
        if (!st->started) {
            st->started = true;
            BerHeader h;
            // The encrypted content is [0] IMPLICIT OCTET STRING; anything else (the end of the
            // EncryptedContentInfo, unprotected attributes, the end of input) means none.
            if (ReadBerHeader(st->src, h, true) && h.tagClass == 2 && h.tag == 0)
                st->reader.emplace(st->src, h);
            else
                st->finished = true;
        }
        if (st->finished) return 0;
        std::size_t n = st->reader->Read(reinterpret_cast<unsigned char*>(out), static_cast<std::size_t>(outl));
        if (n == 0) st->finished = true;
        return static_cast<int>(n);
    } catch (...) {
        st->failed = true;
        RaiseCurrentException();
        return -1;
    }
}

long ContentCtrl(BIO* b, int cmd, long, void*) {
    auto* st = static_cast<ContentState*>(BIO_get_data(b));
    switch (cmd) {
    case BIO_CTRL_EOF:
        return st == nullptr || st->finished ? 1 : 0;
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
        return 0;
    default:
        return 0;
    }
}

int ContentCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int ContentDestroy(BIO* b) {
    delete static_cast<ContentState*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

const BIO_METHOD* ContentMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "CMS encrypted content");
        if (m) {
            BIO_meth_set_read(m, ContentRead);
            BIO_meth_set_ctrl(m, ContentCtrl);
            BIO_meth_set_create(m, ContentCreate);
            BIO_meth_set_destroy(m, ContentDestroy);
        }
        return m;
    }();
    return method;
}

} // namespace

BIO* BIO_new_cms_env_hdr(BIO* in) {
    if (in == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    try {
        BerSource src(in);
        ContentInfoHead head(src, NID_pkcs7_enveloped, CMS_R_TYPE_NOT_ENVELOPED_DATA);
        BerFrame enveloped(src, head.Content());
        BerHeader h;

        // EnvelopedData: version, originatorInfo [0] OPTIONAL, recipientInfos SET, then the
        // EncryptedContentInfo, of which contentType and contentEncryptionAlgorithm are kept.
        std::vector<unsigned char> fields;
        if (!enveloped.Next(h) || !h.Is(0, V_ASN1_INTEGER, false)) throw BerError("EnvelopedData without version");
        Append(fields, ReadBerElement(src, h, 16));
        if (!enveloped.Next(h)) throw BerError("EnvelopedData without recipients");
        if (h.Is(2, 0, true)) {
            Append(fields, ReadBerElement(src, h, kMaxHeader));
            if (!enveloped.Next(h)) throw BerError("EnvelopedData without recipients");
        }
        if (!h.Is(0, V_ASN1_SET, true)) throw BerError("EnvelopedData without recipientInfos");
        Append(fields, ReadBerElement(src, h, kMaxHeader));
        if (!enveloped.Next(h) || !h.Is(0, V_ASN1_SEQUENCE, true)) throw BerError("EnvelopedData without encryptedContentInfo");
        BerFrame encrypted(src, h);
        std::vector<unsigned char> eci;
        if (!encrypted.Next(h) || !h.Is(0, V_ASN1_OBJECT, false)) throw BerError("EncryptedContentInfo without contentType");
        Append(eci, ReadBerElement(src, h, 256));
        if (!encrypted.Next(h) || !h.Is(0, V_ASN1_SEQUENCE, true))
            throw BerError("EncryptedContentInfo without contentEncryptionAlgorithm");
        Append(eci, ReadBerElement(src, h, 1 << 16));
        // in now stands at the encrypted content (or past the EncryptedContentInfo's fields).

        Append(fields, DerWrap(0x30, eci));
        std::vector<unsigned char> body = head.TypeDer();
        Append(body, DerWrap(0xa0, DerWrap(0x30, fields)));
        std::vector<unsigned char> der = DerWrap(0x30, body);

        ossl::BioChainPtr result(BIO_new(BIO_s_mem()));
        if (!result) throw std::bad_alloc();
        BIO_set_mem_eof_return(result.get(), 0);
        WriteAll(result.get(), der.data(), der.size());
        return result.release();
    } catch (...) {
        RaiseCurrentException();
        return nullptr;
    }
}

BIO* BIO_new_cms_env_cont(BIO* in) {
    if (in == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    const BIO_METHOD* method = ContentMethod();
    if (method == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_BIO_LIB);
        return nullptr;
    }
    BIO* b = BIO_new(method);
    if (b == nullptr) return nullptr;
    try {
        BIO_set_data(b, new ContentState(in));
    } catch (...) {
        BIO_free(b);
        ERR_raise(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    return b;
}
