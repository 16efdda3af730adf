// Enveloping a large file for one RSA recipient (AES-256-CBC) and decrypting it again, beside
// `openssl cms -encrypt -stream` / `openssl cms -decrypt` on the same file, and beside the bare
// cipher speed of this machine (EVP AES-256-CBC over 1 MiB buffers, as `openssl speed -evp`).
// The same for a GOST R 34.10-2012 recipient with GOST 28147-89 (the gost engine's "gost89",
// `openssl cms -gost89`) when the gost engine is installed; its limit is measured in-process
// through the engine, because `openssl speed -evp` of OpenSSL 3 cannot fetch engine ciphers.
// Counters: seconds, the ratio to openssl, the ratio to the cipher limit, and peak memory (our
// process's VmHWM, reset before each run; openssl's maximum resident size from wait4).
//
// Where the time goes (perf, 1 GiB, AES): about 30% in AES itself, the rest in the kernel copying
// the input and the output through the page cache and, at the end, the fsync with which the
// output replaces its target; our own code is below 1%. The cipher limit leaves all of that I/O
// out, and openssl's own run (which does not fsync) is about 2.4 times the limit on this machine.
//
// The file is 1 GiB by default; VELMORA_ENVELOPE_BENCH_SIZE=256m or =5g chooses another (k, m or g
// suffix). VELMORA_ENVELOPE_BENCH_DIR chooses the scratch folder (default $TMPDIR or /tmp).
//
//   build/bin/bench_envelope --benchmark_counters_tabular=true
#include "bench/support/bench_util.h"
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_EnvelopedData.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/openssl/ossl_ptr.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Setup {
    fs::path dir;
    std::uint64_t size = velmora::bench::SizeFromEnv("VELMORA_ENVELOPE_BENCH_SIZE", 1ull << 30);
    bool ok = false;
    double cipherSeconds = 0;
    double opensslEncrypt = 0;
    double opensslDecrypt = 0;
    bool gost = false;
    double gostCipherSeconds = 0;
    double opensslEncryptGost = 0;
    double opensslDecryptGost = 0;

    Setup()
    {
        dir = velmora::bench::MakeScratchFolder("VELMORA_ENVELOPE_BENCH_DIR", "envelope-bench");
        velmora::bench::WritePatternFile(dir / "content.bin", size);
        const std::string d = dir.string();
        ok = velmora::bench::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/k.pem", "-out",
                  d + "/c.pem", "-subj", "/CN=Bench", "-days", "2"}) >= 0;
        cipherSeconds = CipherLimit(EVP_aes_256_cbc());
        gost = velmora::bench::RunProgram({"openssl", "req", "-x509", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
                    "-nodes", "-keyout", d + "/gk.pem", "-out", d + "/gc.pem", "-subj", "/CN=Bench GOST", "-days",
                    "2"}) >= 0;
        if (gost) {
            ::capi::LoadGostEngine();
            const EVP_CIPHER* gost89 = EVP_get_cipherbyname("gost89");
            gost = gost89 != nullptr;
            gostCipherSeconds = gost ? CipherLimit(gost89) : 0;
        }
    }
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    double CipherLimit(const EVP_CIPHER* cipher) const
    {
        std::vector<unsigned char> in(1 << 20, 0x5A);
        std::vector<unsigned char> out(in.size() + 32);
        const unsigned char key[32] = {1};
        const unsigned char iv[16] = {2};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
        const auto start = Clock::now();
        int n = 0;
        for (std::uint64_t done = 0; done < size; done += in.size())
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        EVP_CIPHER_CTX_free(ctx);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    Tavi::Crypto::CCertificate Cert(const char* name = "c.pem") const
    {
        velmora::ossl::BioPtr b(BIO_new_file((dir / name).c_str(), "r"));
        velmora::ossl::X509Ptr x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
        unsigned char* der = nullptr;
        const int n = i2d_X509(x.get(), &der);
        Tavi::Crypto::CCertificate c;
        c.CreateCertificateContext(der, static_cast<DWORD>(n));
        OPENSSL_free(der);
        return c;
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void Report(benchmark::State& state, double seconds, double opensslSeconds, double peakMiB, bool gost = false)
{
    const Setup& s = Shared();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
    state.counters["seconds"] = seconds;
    if (opensslSeconds > 0)
        state.counters["x_openssl"] = seconds / opensslSeconds;
    state.counters["x_cipher"] = seconds / (gost ? s.gostCipherSeconds : s.cipherSeconds);
    state.counters["peak_MiB"] = peakMiB;
}

// One run of the openssl program, timed; its seconds are kept for the ratios of our rows.
void TimeOpenssl(benchmark::State& state, const std::vector<std::string>& args, double& seconds, bool gost = false)
{
    if (gost && !Shared().gost) {
        state.SkipWithError("the gost engine is not installed");
        return;
    }
    long rss = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        rss = velmora::bench::RunProgram(args);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (rss < 0)
        state.SkipWithError("the openssl program failed");
    Report(state, seconds, 0, static_cast<double>(rss) / 1024.0, gost);
}

void BM_OpensslEncrypt(benchmark::State& state)
{
    Setup& s = Shared();
    const std::string d = s.dir.string();
    TimeOpenssl(state,
                {"openssl", "cms", "-encrypt", "-stream", "-binary", "-aes256", "-in", d + "/content.bin", "-outform",
                 "DER", "-out", d + "/theirs.der", d + "/c.pem"},
                s.opensslEncrypt);
}

void BM_OpensslDecrypt(benchmark::State& state)
{
    Setup& s = Shared();
    const std::string d = s.dir.string();
    TimeOpenssl(state,
                {"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", d + "/theirs.der", "-recip",
                 d + "/c.pem", "-inkey", d + "/k.pem", "-out", d + "/theirs.bin"},
                s.opensslDecrypt);
}

void OurEncrypt(benchmark::State& state, bool gost)
{
    Setup& s = Shared();
    if (gost && !s.gost) {
        state.SkipWithError("the gost engine is not installed");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        velmora::bench::ResetPeak();
        const auto start = Clock::now();
        try {
            Tavi::Crypto::CEnvelopedData env(false);
            env.AddRecipient(s.Cert(gost ? "gc.pem" : "c.pem"));
            env.SetInputFile(Tavi::ToWide((s.dir / "content.bin").string()));
            env.SetOutputFile(Tavi::ToWide((s.dir / (gost ? "ours-gost.der" : "ours.der")).string()));
            auto* engine = new Tavi::Crypto::CEngineOpenSSL();
            engine->GetProvInfo().m_dwKind = 2;
            env.PrepareEncrypt(Tavi::RCIPtr<Tavi::Crypto::CEngine>(engine),
                               gost ? "1.2.643.2.2.21" : "2.16.840.1.101.3.4.1.42", 0);
            env.Encrypt(false, false);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, seconds, gost ? s.opensslEncryptGost : s.opensslEncrypt, static_cast<double>(velmora::bench::VmHwmKiB()) / 1024.0,
           gost);
}

void OurDecrypt(benchmark::State& state, bool gost)
{
    Setup& s = Shared();
    if (gost && !s.gost) {
        state.SkipWithError("the gost engine is not installed");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        velmora::bench::ResetPeak();
        const auto start = Clock::now();
        try {
            velmora::ossl::BioPtr b(BIO_new_file((s.dir / (gost ? "gk.pem" : "k.pem")).c_str(), "r"));
            velmora::ossl::PkeyPtr key(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
            Tavi::Crypto::CEnvelopedData env(true);
            env.SetInputFile(Tavi::ToWide((s.dir / (gost ? "ours-gost.der" : "ours.der")).string()));
            env.SetOutputFile(Tavi::ToWide((s.dir / "ours.bin").string()));
            env.Decrypt(key.get(), s.Cert(gost ? "gc.pem" : "c.pem"));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, seconds, gost ? s.opensslDecryptGost : s.opensslDecrypt, static_cast<double>(velmora::bench::VmHwmKiB()) / 1024.0,
           gost);
}

void BM_OurEncrypt(benchmark::State& state) { OurEncrypt(state, false); }
void BM_OurDecrypt(benchmark::State& state) { OurDecrypt(state, false); }

void BM_OpensslEncryptGost(benchmark::State& state)
{
    Setup& s = Shared();
    const std::string d = s.dir.string();
    TimeOpenssl(state,
                {"openssl", "cms", "-encrypt", "-engine", "gost", "-stream", "-binary", "-gost89", "-in",
                 d + "/content.bin", "-outform", "DER", "-out", d + "/theirs-gost.der", d + "/gc.pem"},
                s.opensslEncryptGost, true);
}

void BM_OpensslDecryptGost(benchmark::State& state)
{
    Setup& s = Shared();
    const std::string d = s.dir.string();
    TimeOpenssl(state,
                {"openssl", "cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER", "-in",
                 d + "/theirs-gost.der", "-recip", d + "/gc.pem", "-inkey", d + "/gk.pem", "-out", d + "/theirs.bin"},
                s.opensslDecryptGost, true);
}

void BM_OurEncryptGost(benchmark::State& state) { OurEncrypt(state, true); }
void BM_OurDecryptGost(benchmark::State& state) { OurDecrypt(state, true); }

// openssl first, so that our rows can show the ratio to it.
BENCHMARK(BM_OpensslEncrypt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslDecrypt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OurEncrypt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OurDecrypt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslEncryptGost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpensslDecryptGost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OurEncryptGost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OurDecryptGost)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
