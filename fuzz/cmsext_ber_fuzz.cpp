// libFuzzer target for the streaming BER walker of the CMS extension calls: the input is read as a
// signed message (content passed through and digested), as an envelope (header, then the
// encrypted content read to its end), and as a message whose first signer's counter-signers are
// walked. Any crash, leak or sanitizer report is a finding; refusals are expected.
#include "platform/cmsext/cmsext.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

namespace {

void Drain(BIO* b) {
    unsigned char buf[4096];
    while (BIO_read(b, buf, sizeof buf) > 0) {
    }
}

int Count(const char*, CMS_SignerInfo*, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord*) {
    unsigned char* der = nullptr;
    int n = i2d_CMS_SignerInfoEx(counter, &der);
    if (n > 0) OPENSSL_free(der);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const unsigned char kNone = 0;
    const unsigned char* bytes = size ? data : &kNone;

    BIO* in = BIO_new_mem_buf(bytes, static_cast<int>(size));
    BIO* out = BIO_new(BIO_s_null());
    BIO* digests = nullptr;
    if (BIO* chain = d2i_CMS_streamInitEx(in, out, &digests)) {
        if (CMS_ContentInfo* cms = d2i_CMS_bio(chain, nullptr)) CMS_ContentInfo_free(cms);
        BIO_free_all(chain);
    }
    BIO_free_all(digests);
    BIO_free(out);
    BIO_free(in);

    in = BIO_new_mem_buf(bytes, static_cast<int>(size));
    if (BIO* hdr = BIO_new_cms_env_hdr(in)) {
        if (CMS_ContentInfo* cms = d2i_CMS_bio(hdr, nullptr)) CMS_ContentInfo_free(cms);
        BIO_free(hdr);
        BIO* cont = BIO_new_cms_env_cont(in);
        Drain(cont);
        BIO_free(cont);
    }
    BIO_free(in);

    const unsigned char* p = bytes;
    if (CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size))) {
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
        if (signers && sk_CMS_SignerInfo_num(signers) > 0)
            CMS_enumCounterSignersEx(sk_CMS_SignerInfo_value(signers, 0), nullptr, 0, Count, nullptr);
        CMS_ContentInfo_free(cms);
    }
    ERR_clear_error();
    return 0;
}
