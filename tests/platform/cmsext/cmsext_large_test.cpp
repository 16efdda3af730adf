// ctest-labels: peer slow
// A 2 GiB message written by `openssl cms -sign -nodetach -stream` is read in streaming form:
// its content comes out byte for byte and its digest verifies; after one flipped content byte it
// no longer does. (Peak memory of the same import is measured by bench_cmsext_stream.)
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"

#include "support/openssl_pki.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr std::uint64_t kSize = 2ull * 1024 * 1024 * 1024;

std::string FileDigest(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (f) {
        f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(f.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &n);
    return std::string(reinterpret_cast<char*>(md), n);
}

int ImportAndVerify(const std::filesystem::path& message, const std::filesystem::path& content) {
    ossl::BioPtr in(BIO_new_file(message.c_str(), "rb"));
    ossl::BioPtr out(BIO_new_file(content.c_str(), "wb"));
    BIO* digests = nullptr;
    ossl::BioChainPtr chain(d2i_CMS_streamInitEx(in.get(), out.get(), &digests));
    ossl::BioChainPtr digestChain(digests);
    if (!chain) return -1;
    ossl::CmsPtr cms(d2i_CMS_bio(chain.get(), nullptr));
    if (!cms) return -2;
    int r = CMS_SignerInfo_verify_content(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), digestChain.get());
    ERR_clear_error();
    return r;
}

TEST(CmsextLarge, TwoGibibyteStreamedSignature) {
    if (!test::OpensslPki::Available()) GTEST_SKIP() << "openssl is not installed";
    test::OpensslPki pki;
    pki.MakeSelfSigned("signer", "/CN=Signer", {"keyUsage = digitalSignature"});
    {
        std::ofstream f(pki.Dir() / "content.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::uint64_t done = 0; done < kSize; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                std::uint64_t v = (done + i) * 0x9e3779b97f4a7c15ull;
                std::memcpy(block.data() + i, &v, 8);
            }
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    pki.Run({"cms", "-sign", "-nodetach", "-stream", "-binary", "-in", "content.bin", "-signer", "signer.pem",
             "-inkey", "signer.key", "-outform", "DER", "-out", "signed.der"});

    EXPECT_EQ(1, ImportAndVerify(pki.Dir() / "signed.der", pki.Dir() / "content.out"));
    EXPECT_EQ(FileDigest(pki.Dir() / "content.bin"), FileDigest(pki.Dir() / "content.out"));

    {
        // One content byte in the middle of the message.
        std::fstream f(pki.Dir() / "signed.der", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(kSize / 2));
        char c = 0;
        f.get(c);
        f.seekp(static_cast<std::streamoff>(kSize / 2));
        f.put(static_cast<char>(c ^ 0x10));
    }
    EXPECT_NE(1, ImportAndVerify(pki.Dir() / "signed.der", pki.Dir() / "content.out"));
}

} // namespace
