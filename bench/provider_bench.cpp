// Signs and verifies a hash and generates keys, for RSA-2048 and GOST R 34.10-2012 (256), through
// our software providers (CryptSignHashW, CryptVerifySignatureW, CryptGenKey) and through OpenSSL
// directly (EVP, the gost engine for GOST), then sets them beside `openssl speed rsa2048` and
// prints the ratios (ours / OpenSSL, in time per operation; 1.0 is as fast) and the peak memory
// of this process (VmHWM).
//
// `openssl speed` has no GOST signatures and no key generation in this OpenSSL version: those
// rows compare with OpenSSL's EVP calls measured here, in the same process.
//
//   build/bin/bench_provider --benchmark_min_time=1
#include "platform/capi/cryptprov.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct Algorithm {
    DWORD type;
    ALG_ID hash;
    const wchar_t* name;
};

const Algorithm kRsa{PROV_RSA_AES, CALG_SHA_256, L"Velmora Software RSA and AES Provider"};
const Algorithm kGost{PROV_GOST_2012_256, CALG_GR3411_2012_256, L"Velmora Software GOST R 34.10-2012 (256) Provider"};

// A scratch data folder, so that the containers of the benchmark never touch the user's.
void UseScratchRoot()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/velmora-provider-bench-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
        setenv("VELMORA_ROOT", tmpl, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::getenv("VELMORA_ROOT"), ec);
        });
    }
}

struct Container {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    explicit Container(const Algorithm& alg)
    {
        UseScratchRoot();
        const std::wstring name = L"bench " + std::to_wstring(alg.type);
        CryptAcquireContextW(&prov, name.c_str(), alg.name, alg.type, CRYPT_DELETEKEYSET);
        CryptAcquireContextW(&prov, name.c_str(), alg.name, alg.type, CRYPT_NEWKEYSET);
        CryptGenKey(prov, AT_SIGNATURE, 0, &key);
    }
    ~Container()
    {
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
    }
};

std::vector<BYTE> SignOnce(HCRYPTPROV prov, ALG_ID hashAlg, const std::vector<BYTE>& data)
{
    HCRYPTHASH hash = 0;
    CryptCreateHash(prov, hashAlg, 0, 0, &hash);
    CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0);
    DWORD size = 0;
    CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size);
    std::vector<BYTE> signature(size);
    CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &size);
    CryptDestroyHash(hash);
    return signature;
}

void BM_Ours_Sign(benchmark::State& state, const Algorithm* alg)
{
    Container c(*alg);
    const std::vector<BYTE> data(32, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(SignOnce(c.prov, alg->hash, data));
}

void BM_Ours_Verify(benchmark::State& state, const Algorithm* alg)
{
    Container c(*alg);
    const std::vector<BYTE> data(32, 0x5A);
    const std::vector<BYTE> signature = SignOnce(c.prov, alg->hash, data);
    for (auto _ : state) {
        HCRYPTHASH hash = 0;
        CryptCreateHash(c.prov, alg->hash, 0, 0, &hash);
        CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0);
        if (!CryptVerifySignatureW(hash, signature.data(), static_cast<DWORD>(signature.size()), c.key, nullptr, 0))
            state.SkipWithError("verification failed");
        CryptDestroyHash(hash);
    }
}

void BM_Ours_GenKey(benchmark::State& state, const Algorithm* alg)
{
    UseScratchRoot();
    HCRYPTPROV prov = 0;
    CryptAcquireContextW(&prov, nullptr, alg->name, alg->type, CRYPT_VERIFYCONTEXT);
    for (auto _ : state) {
        HCRYPTKEY key = 0;
        if (!CryptGenKey(prov, AT_SIGNATURE, 0, &key))
            state.SkipWithError("generation failed");
        CryptDestroyKey(key);
    }
    CryptReleaseContext(prov, 0);
}

// OpenSSL directly: the same digest and signature through EVP.
EVP_PKEY* OpenSslKey(bool gost)
{
    if (!gost)
        return EVP_RSA_gen(2048);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A");
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

const EVP_MD* DigestFor(bool gost) { return gost ? EVP_get_digestbynid(NID_id_GostR3411_2012_256) : EVP_sha256(); }

std::vector<unsigned char> OpenSslSign(EVP_PKEY* key, bool gost, const std::vector<BYTE>& data)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, DigestFor(gost), nullptr, key);
    size_t size = 0;
    EVP_DigestSign(md, nullptr, &size, data.data(), data.size());
    std::vector<unsigned char> signature(size);
    EVP_DigestSign(md, signature.data(), &size, data.data(), data.size());
    EVP_MD_CTX_free(md);
    signature.resize(size);
    return signature;
}

void BM_OpenSSL_Sign(benchmark::State& state, bool gost)
{
    Container warm(gost ? kGost : kRsa); // loads the gost engine the same way
    EVP_PKEY* key = OpenSslKey(gost);
    const std::vector<BYTE> data(32, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslSign(key, gost, data));
    EVP_PKEY_free(key);
}

void BM_OpenSSL_Verify(benchmark::State& state, bool gost)
{
    Container warm(gost ? kGost : kRsa);
    EVP_PKEY* key = OpenSslKey(gost);
    const std::vector<BYTE> data(32, 0x5A);
    const auto signature = OpenSslSign(key, gost, data);
    for (auto _ : state) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, DigestFor(gost), nullptr, key);
        if (EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) != 1)
            state.SkipWithError("verification failed");
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
}

void BM_OpenSSL_GenKey(benchmark::State& state, bool gost)
{
    Container warm(gost ? kGost : kRsa);
    for (auto _ : state)
        EVP_PKEY_free(OpenSslKey(gost));
}

BENCHMARK_CAPTURE(BM_Ours_Sign, Rsa2048, &kRsa)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSSL_Sign, Rsa2048, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ours_Verify, Rsa2048, &kRsa)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSSL_Verify, Rsa2048, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ours_GenKey, Rsa2048, &kRsa)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenSSL_GenKey, Rsa2048, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours_Sign, Gost2012_256, &kGost)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSSL_Sign, Gost2012_256, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ours_Verify, Gost2012_256, &kGost)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenSSL_Verify, Gost2012_256, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Ours_GenKey, Gost2012_256, &kGost)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenSSL_GenKey, Gost2012_256, true)->Unit(benchmark::kMillisecond);

// Keeps the seconds per operation of every run by name.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.iterations > 0 && !run.error_occurred)
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// `openssl speed -mr rsa2048`: "+F2:<n>:2048:<sign/s>:<verify/s>"; zeros when it cannot run.
void OpensslSpeed(double& signPerSecond, double& verifyPerSecond)
{
    signPerSecond = verifyPerSecond = 0;
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("openssl", "openssl", "speed", "-seconds", "2", "-mr", "rsa2048", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto at = out.find("+F2:");
    if (at != std::string::npos) {
        unsigned index = 0, bits = 0;
        std::sscanf(out.c_str() + at, "+F2:%u:%u:%lf:%lf", &index, &bits, &signPerSecond, &verifyPerSecond);
    }
}

long PeakKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    long value = 0;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            value = std::strtol(line + 6, nullptr, 10);
    }
    if (f != nullptr)
        std::fclose(f);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    double speedSign = 0, speedVerify = 0;
    OpensslSpeed(speedSign, speedVerify);
    auto get = [&](const std::string& name) {
        const auto it = collector.seconds.find(name);
        return it == collector.seconds.end() ? 0.0 : it->second;
    };
    std::printf("\n%-28s %14s %14s %8s  %s\n", "operation", "ours (s/op)", "OpenSSL (s/op)", "ratio", "baseline");
    auto row = [&](const char* label, const std::string& ours, double baseline, const char* source) {
        const double mine = get(ours);
        std::printf("%-28s %14.6f %14.6f %8.2f  %s\n", label, mine, baseline, baseline > 0 ? mine / baseline : 0.0,
                    source);
    };
    row("RSA-2048 sign", "BM_Ours_Sign/Rsa2048", speedSign > 0 ? 1.0 / speedSign : 0, "openssl speed rsa2048");
    row("RSA-2048 verify", "BM_Ours_Verify/Rsa2048", speedVerify > 0 ? 1.0 / speedVerify : 0, "openssl speed rsa2048");
    row("RSA-2048 sign", "BM_Ours_Sign/Rsa2048", get("BM_OpenSSL_Sign/Rsa2048"), "EVP in process");
    row("RSA-2048 verify", "BM_Ours_Verify/Rsa2048", get("BM_OpenSSL_Verify/Rsa2048"), "EVP in process");
    row("RSA-2048 key generation", "BM_Ours_GenKey/Rsa2048", get("BM_OpenSSL_GenKey/Rsa2048"), "EVP in process");
    row("GOST 2012-256 sign", "BM_Ours_Sign/Gost2012_256", get("BM_OpenSSL_Sign/Gost2012_256"), "EVP + gost engine");
    row("GOST 2012-256 verify", "BM_Ours_Verify/Gost2012_256", get("BM_OpenSSL_Verify/Gost2012_256"),
        "EVP + gost engine");
    row("GOST 2012-256 key generation", "BM_Ours_GenKey/Gost2012_256", get("BM_OpenSSL_GenKey/Gost2012_256"),
        "EVP + gost engine");
    std::printf("peak memory (VmHWM): %ld KiB\n", PeakKiB());
    benchmark::Shutdown();
    return 0;
}
