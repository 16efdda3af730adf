// Reads a message written by `openssl cms -sign -nodetach -stream` with d2i_CMS_streamInitEx
// (content to a file, digests verified), reporting throughput and the peak memory of this process
// (VmHWM) against its size before the import.
//
// The content is 256 MiB by default; VELMORA_CMS_BENCH_SIZE=2g asks for the 2 GiB case (k, m or g
// suffix). VELMORA_CMS_BENCH_DIR chooses the scratch folder (default $TMPDIR or /tmp).
//
//   build/bin/bench_cmsext_stream --benchmark_counters_tabular=true
#include "bench/support/bench_util.h"
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace ossl = velmora::ossl;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        dir = velmora::bench::MakeScratchFolder("VELMORA_CMS_BENCH_DIR", "cmsext-bench");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_StreamImport(benchmark::State& state) {
    Scratch s;
    const std::uint64_t size = velmora::bench::SizeFromEnv("VELMORA_CMS_BENCH_SIZE", 256ull << 20);
    velmora::bench::WritePatternFile(s.dir / "content.bin", size);
    const std::string d = s.dir.string();
    if (velmora::bench::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              d + "/k.pem", "-out", d + "/c.pem", "-subj", "/CN=Bench", "-days", "2"}) < 0 ||
        velmora::bench::RunProgram({"openssl", "cms", "-sign", "-nodetach", "-stream", "-binary", "-in", d + "/content.bin", "-signer",
              d + "/c.pem", "-inkey", d + "/k.pem", "-outform", "DER", "-out", d + "/signed.der"}) < 0) {
        state.SkipWithError("openssl could not make the message");
        return;
    }
    fs::remove(s.dir / "content.bin");
    const long before = velmora::bench::VmHwmKiB();
    for (auto _ : state) {
        ossl::BioPtr in(BIO_new_file((s.dir / "signed.der").c_str(), "rb"));
        ossl::BioPtr out(BIO_new_file((s.dir / "content.out").c_str(), "wb"));
        BIO* digests = nullptr;
        ossl::BioChainPtr chain(d2i_CMS_streamInitEx(in.get(), out.get(), &digests));
        ossl::BioChainPtr digestChain(digests);
        ossl::CmsPtr cms(chain ? d2i_CMS_bio(chain.get(), nullptr) : nullptr);
        if (!cms || CMS_SignerInfo_verify_content(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0),
                                                  digestChain.get()) != 1) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_MiB"] = static_cast<double>(velmora::bench::VmHwmKiB()) / 1024.0;
    state.counters["growth_MiB"] = static_cast<double>(velmora::bench::VmHwmKiB() - before) / 1024.0;
}

BENCHMARK(BM_StreamImport)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
