// Loads an attached signed message of several GiB with CSignedData (content extracted to a
// temporary file), saves it again with its content, and reports throughput and the peak memory
// of this process (VmHWM). The acceptance bound is a peak under 64 MiB for 5 GiB of content.
//
// The content is 5 GiB by default; VELMORA_SIGNED_BENCH_SIZE=512m asks for less (k, m or g
// suffix). VELMORA_SIGNED_BENCH_DIR chooses the scratch folder (default $TMPDIR or /tmp); it needs
// about three times the content size free (the message, the extracted content, the saved copy).
// The content itself is a sparse file.
//
//   build/bin/bench_signed_data --benchmark_counters_tabular=true
#include "bench/support/bench_util.h"
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"

#include <benchmark/benchmark.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

// A detached signature made in process (a throw-away RSA key and certificate); the bench never
// verifies it, it only needs the message's structure.
void WriteDetachedSignature(const fs::path& path)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    BIO* data = BIO_new_mem_buf("bench", 5);
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, data, CMS_DETACHED | CMS_BINARY);
    BIO* out = BIO_new_file(path.c_str(), "wb");
    i2d_CMS_bio(out, cms);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    X509_free(cert);
    EVP_PKEY_free(key);
}

void BM_LoadAndResaveAttached(benchmark::State& state)
{
    const std::uint64_t size = velmora::bench::SizeFromEnv("VELMORA_SIGNED_BENCH_SIZE", 5ull << 30);
    const char* dirEnv = std::getenv("VELMORA_SIGNED_BENCH_DIR");
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(dirEnv && *dirEnv ? dirEnv : (tmp && *tmp ? tmp : "/tmp")) /
                   ("velmora-signed-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        int fd = ::open((dir / "content.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            state.SkipWithError("cannot make the content file");
            return;
        }
        ::close(fd);
    }
    WriteDetachedSignature(dir / "sig.der");
    {
        Tavi::CSignedData builder;
        builder.LoadFromFile(W(dir / "sig.der"), W(dir / "content.bin"));
        builder.DecodeMessage();
        builder.SetDetachOnSave(false);
        builder.SaveToFile(W(dir / "attached.der"), 0, 0, false);
    }
    fs::remove(dir / "content.bin");

    const long before = velmora::bench::VmHwmKiB();
    for (auto _ : state) {
        Tavi::CSignedData data;
        data.LoadFromFile(W(dir / "attached.der"));
        data.DecodeMessage();
        data.SaveToFile(W(dir / "resaved.der"), 0, 0, false);
        fs::remove(dir / "resaved.der");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["content_MiB"] = static_cast<double>(size >> 20);
    state.counters["hwm_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(velmora::bench::VmHwmKiB()) / 1024.0;
    fs::remove_all(dir);
}

BENCHMARK(BM_LoadAndResaveAttached)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
