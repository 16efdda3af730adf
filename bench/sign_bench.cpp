// Signing a large file with CSignedData (a key in a container of the OpenSSL engine), attached and
// detached, RSA-2048 with SHA-256 and GOST R 34.10-2012 (256) with its digest, beside
// `openssl cms -sign` on the same file and key, in one run. Each signature of ours is verified by
// `openssl cms -verify` and by our own reader (CSignedData::DecodeMessage and CSigner::Verify).
// Counters: seconds, the ratio to the matching openssl row (OurVerify: to openssl verifying the
// same message), the ratio to the digest's speed on
// this machine (`openssl speed -evp <digest>` over 1 MiB blocks: the least a signature of the file
// can take), and peak memory. Our rows run in a child process (this program started again), so
// that our peak memory and openssl's are both the child's maximum resident size from wait4.
//
// Our outputs go through OutputFile, which syncs the file before it takes the target's name;
// openssl does not sync, so on a busy disk the attached rows (1 GiB written) show that cost.
//
// The file is 1 GiB by default; VELMORA_SIGN_BENCH_SIZE=256m or =5g chooses another (k, m or g
// suffix). VELMORA_SIGN_BENCH_DIR chooses the scratch folder (default $TMPDIR or /tmp); it needs
// about five times the file size free. GOST rows are left out when the gost engine is missing.
//
//   build/bin/bench_sign --benchmark_counters_tabular=true
#include "bench/support/bench_util.h"
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_SignedData.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "platform/capi/cert_pubkey.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_self; // this program, for the child runs

struct Algorithm {
    std::string name;      // "rsa", "gost"
    std::string hashOid;   // the signer's digest
    std::string speedName; // for openssl speed -evp
    std::string mdOption;  // for openssl cms -md
    std::vector<std::string> engine; // "-engine gost" for the openssl program
};

struct Setup {
    fs::path dir;
    std::uint64_t size = velmora::bench::SizeFromEnv("VELMORA_SIGN_BENCH_SIZE", 1ull << 30);
    std::vector<Algorithm> algorithms;
    std::map<std::string, double> digestSeconds; // algorithm -> seconds for the file at openssl speed
    std::map<std::string, double> opensslSign;   // "rsa/attached" -> seconds
    std::map<std::string, double> opensslVerify;  // of our signature

    Setup()
    {
        dir = velmora::bench::MakeScratchFolder("VELMORA_SIGN_BENCH_DIR", "sign-bench");
        // Our containers and temporary files live in the scratch folder (the children inherit it).
        setenv("VELMORA_ROOT", (dir / "root").c_str(), 1);
        setenv("TMPDIR", dir.c_str(), 1);
        velmora::bench::WritePatternFile(dir / "content.bin", size);
        const std::string d = dir.string();
        if (velmora::bench::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/rsa.key", "-out",
                 d + "/rsa.pem", "-subj", "/CN=Bench RSA", "-days", "2"}) >= 0)
            algorithms.push_back({"rsa", "2.16.840.1.101.3.4.2.1", "sha256", "sha256", {}});
        if (velmora::bench::RunProgram({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                 d + "/gost.key"}) >= 0 &&
            velmora::bench::RunProgram({"openssl", "req", "-engine", "gost", "-x509", "-new", "-key", d + "/gost.key", "-md_gost12_256", "-out",
                 d + "/gost.pem", "-subj", "/CN=Bench GOST", "-days", "2"}) >= 0)
            algorithms.push_back({"gost", "1.2.643.7.1.1.2.2", "md_gost12_256", "md_gost12_256", {"-engine", "gost"}});
        for (const Algorithm& a : algorithms) {
            // The key in a container of the OpenSSL engine, as the engine reads it.
            const fs::path container = Tavi::Crypto::CEngineOpenSSL::KeyFolder() / ("bench-" + a.name);
            fs::create_directories(container);
            fs::copy_file(dir / (a.name + ".key"), container / "rsa.key", fs::copy_options::overwrite_existing);
            velmora::bench::RunProgram({"openssl", "x509", "-in", d + "/" + a.name + ".pem", "-outform", "DER", "-out", d + "/" + a.name + ".der"});
            digestSeconds[a.name] = DigestSeconds(a);
        }
    }
    double EngineDigestSeconds(const Algorithm& a) const
    {
        capi::LoadGostEngine();
        const EVP_MD* md = EVP_get_digestbyname(a.speedName.c_str());
        if (md == nullptr)
            return 0;
        std::vector<unsigned char> block(1 << 20, 0x5A);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, md, nullptr);
        const auto start = Clock::now();
        for (std::uint64_t done = 0; done < size; done += block.size())
            EVP_DigestUpdate(ctx, block.data(), block.size());
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, value, &n);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EVP_MD_CTX_free(ctx);
        return seconds;
    }
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The file's size at the digest speed of `openssl speed -evp` over 1 MiB blocks. The program
    // cannot fetch the gost engine's digests: those are timed here the same way (EVP, 1 MiB blocks).
    double DigestSeconds(const Algorithm& a) const
    {
        if (!a.engine.empty())
            return EngineDigestSeconds(a);
        std::vector<std::string> args = {"openssl", "speed"};
        args.insert(args.end(), a.engine.begin(), a.engine.end());
        args.insert(args.end(), {"-mr", "-seconds", "1", "-bytes", "1048576", "-evp", a.speedName});
        std::string out;
        if (velmora::bench::RunProgram(args, &out) < 0)
            return 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("+F:", 0) != 0)
                continue;
            const double bytesPerSecond = std::strtod(line.c_str() + line.rfind(':') + 1, nullptr);
            return bytesPerSecond > 0 ? static_cast<double>(size) / bytesPerSecond : 0;
        }
        return 0;
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void Report(benchmark::State& state, const std::string& algorithm, double seconds, double opensslSeconds, long rssKiB)
{
    const Setup& s = Shared();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
    state.counters["seconds"] = seconds;
    if (opensslSeconds > 0)
        state.counters["x_openssl"] = seconds / opensslSeconds;
    const auto digest = s.digestSeconds.find(algorithm);
    if (digest != s.digestSeconds.end() && digest->second > 0)
        state.counters["x_digest"] = seconds / digest->second;
    state.counters["peak_MiB"] = static_cast<double>(rssKiB) / 1024.0;
}

// One timed run of a program.
void Timed(benchmark::State& state, const std::vector<std::string>& args, const std::string& algorithm,
           double opensslSeconds, double* keep)
{
    long rss = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        rss = velmora::bench::RunProgram(args);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    if (rss < 0) {
        state.SkipWithError("the run failed");
        return;
    }
    if (keep)
        *keep = seconds;
    Report(state, algorithm, seconds, opensslSeconds, rss);
}

std::vector<std::string> Openssl(const Algorithm& a, std::vector<std::string> args)
{
    std::vector<std::string> argv = {"openssl", "cms"};
    argv.insert(argv.end(), a.engine.begin(), a.engine.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void RegisterAll()
{
    Setup& s = Shared();
    const std::string d = s.dir.string();
    for (const Algorithm& a : s.algorithms) {
        for (const bool detached : {false, true}) {
            const std::string form = detached ? "detached" : "attached";
            const std::string key = a.name + "/" + form;
            const std::string theirs = d + "/theirs-" + a.name + "-" + form + ".der";
            const std::string ours = d + "/ours-" + a.name + "-" + form + ".der";
            benchmark::RegisterBenchmark(("OpensslSign/" + key).c_str(), [=](benchmark::State& state) {
                std::vector<std::string> args = {"-sign", "-binary", "-md", a.mdOption, "-in", d + "/content.bin",
                                                 "-signer", d + "/" + a.name + ".pem", "-inkey", d + "/" + a.name + ".key",
                                                 "-outform", "DER", "-out", theirs};
                if (!detached)
                    args.insert(args.end(), {"-nodetach", "-stream"});
                Timed(state, Openssl(a, args), a.name, 0, &Shared().opensslSign[key]);
            })->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
            benchmark::RegisterBenchmark(("OurSign/" + key).c_str(), [=](benchmark::State& state) {
                Timed(state,
                      {g_self, "--sign-child", "bench-" + a.name, d + "/" + a.name + ".der", d + "/content.bin", ours,
                       detached ? "1" : "0", a.hashOid},
                      a.name, Shared().opensslSign[key], nullptr);
            })->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
            benchmark::RegisterBenchmark(("OpensslVerifiesOurs/" + key).c_str(), [=](benchmark::State& state) {
                std::vector<std::string> args = {"-verify", "-binary", "-inform", "DER", "-in", ours, "-CAfile",
                                                 d + "/" + a.name + ".pem", "-out", "/dev/null"};
                if (detached)
                    args.insert(args.end(), {"-content", d + "/content.bin"});
                Timed(state, Openssl(a, args), a.name, 0, &Shared().opensslVerify[key]);
            })->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
            benchmark::RegisterBenchmark(("OurVerify/" + key).c_str(), [=](benchmark::State& state) {
                Timed(state, {g_self, "--verify-child", ours, detached ? d + "/content.bin" : std::string()}, a.name,
                      Shared().opensslVerify[key], nullptr);
            })->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        }
    }
}

std::wstring W(const std::string& s) { return Tavi::ToWide(s); }

// A signature of ours: container, certificate DER, content, output, detached, digest OID.
int SignChild(char** argv)
{
    try {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Tavi::Crypto::CCertificate certificate;
        certificate.CreateCertificateContext(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
        Tavi::Crypto::CProvInfo info = Tavi::Crypto::GetKnownProvInfos().GetByName(L"OpenSSL RSA");
        info.m_dwKind = Tavi::Crypto::PROVINFO_KIND_OPENSSL;
        certificate.SetProvInfoCertificateContextProperty(info, Tavi::Crypto::CKeyContainer(W(argv[0]).c_str(), nullptr, 0));
        Tavi::CSignedData data;
        data.LoadFromFile(W(argv[2]), false, L"", 1.0);
        Tavi::Crypto::CSigner signer;
        signer.SetDetached(std::strcmp(argv[4], "1") == 0);
        signer.SetIncludeCertificates(2);
        signer.SetHashAlgorithm(argv[5]);
        signer.SetComment(L"Benchmark");
        data.Sign(signer, certificate, L"", 1, true, nullptr, nullptr, nullptr);
        data.SaveToFile(W(argv[3]), 0, 0, signer.IsDetached() != 0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Our reading and verification of a message: message, detached content (or empty).
int VerifyChild(char** argv)
{
    try {
        Tavi::CSignedData data;
        data.LoadFromFile(W(argv[0]), W(argv[1]));
        data.DecodeMessage();
        Tavi::Crypto::CSigner signer;
        data.ConstructSigner(signer);
        data.GetSigner(0, signer);
        return signer.Verify() == Tavi::Crypto::CSigner::kStatusCorrect ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "--sign-child") == 0)
        return SignChild(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "--verify-child") == 0)
        return VerifyChild(argv + 2);
    g_self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
