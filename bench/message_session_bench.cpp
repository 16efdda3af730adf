// Streaming a large content through a signed encode session of CLowLevelMessage (a key of our
// RSA provider, SHA-256, attached, the encoding going to an output function that only counts it):
// seconds, throughput and the process's peak resident memory, which stays near the 1 MiB piece
// size however large the content is. A second row keeps the encoding (no stream information) for
// a content within the kept limit, to show the difference.
//
// The content is 1 GiB by default; VELMORA_SESSION_BENCH_SIZE=256m or =4g chooses another (k, m
// or g suffix). The key lives in a container of the user's data folder; run with VELMORA_ROOT set
// to a scratch folder to keep it out of the real one.
//
//   VELMORA_ROOT=$(mktemp -d) build/bin/bench_message_session --benchmark_counters_tabular=true
#include "bench/support/bench_util.h"
#include "core/cms/tavi_LowLevelMessage.h"

#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "platform/win/filetime.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A provider key and a self-signed certificate of it.
struct Key {
    HCRYPTPROV prov = 0;
    std::vector<BYTE> cert;
    PCCERT_CONTEXT context = nullptr;

    Key()
    {
        const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
        HCRYPTPROV stale = 0;
        CryptAcquireContextW(&stale, L"session bench", provider.c_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
        CryptAcquireContextW(&prov, L"session bench", provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET);
        HCRYPTKEY key = 0;
        CryptGenKey(prov, AT_SIGNATURE, 0, &key);
        CryptDestroyKey(key);
        DWORD size = 0;
        CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
        std::vector<BYTE> keyInfo(size);
        CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                 reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data()), &size);
        BYTE name[] = {0x30, 0x0f, 0x31, 0x0d, 0x30, 0x0b, 0x06, 0x03, 0x55, 0x04, 0x03,
                       0x0c, 0x04, 'B', 'e', 'n', 'c'};
        BYTE serial[] = {0x01, 0x02, 0x03};
        CERT_INFO info{};
        info.dwVersion = 2;
        info.SerialNumber = {sizeof serial, serial};
        info.SignatureAlgorithm = {const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
        info.Issuer = {sizeof name, name};
        info.Subject = info.Issuer;
        info.NotBefore = velmora::win::UnixToFileTime(std::time(nullptr) - 60);
        info.NotAfter = velmora::win::UnixToFileTime(std::time(nullptr) + 86400);
        info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data());
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
        size = 0;
        CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                      &algorithm, nullptr, nullptr, &size);
        cert.resize(size);
        CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                      &algorithm, nullptr, cert.data(), &size);
        cert.resize(size);
        context = CertCreateCertificateContext(X509_ASN_ENCODING, cert.data(), static_cast<DWORD>(cert.size()));
    }
    ~Key()
    {
        CertFreeCertificateContext(context);
        CryptReleaseContext(prov, 0);
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, L"session bench", velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(),
                             PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
};

BOOL Count(const void* arg, BYTE*, DWORD size, BOOL)
{
    *static_cast<std::uint64_t*>(const_cast<void*>(arg)) += size;
    return TRUE;
}

double PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Run(benchmark::State& state, bool streamed)
{
    static Key key;
    if (!key.context) {
        state.SkipWithError("no provider key");
        return;
    }
    const std::uint64_t size = streamed ? velmora::bench::SizeFromEnv("VELMORA_SESSION_BENCH_SIZE", 1ull << 30) : std::min<std::uint64_t>(velmora::bench::SizeFromEnv("VELMORA_SESSION_BENCH_SIZE", 1ull << 30), 48ull << 20);
    std::vector<unsigned char> piece(1u << 20);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<unsigned char>(i * 131u);
    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = key.context->pCertInfo;
    signer.hCryptProv = key.prov;
    signer.dwKeySpec = AT_SIGNATURE;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>("2.16.840.1.101.3.4.2.1");
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    std::uint64_t out = 0;
    for (auto _ : state) {
        out = 0;
        CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, Count, &out};
        Tavi::CLowLevelMessage message;
        message.OpenMsgToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CMSG_SIGNED, &info, nullptr,
                                streamed ? &stream : nullptr);
        for (std::uint64_t fed = 0; fed < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - fed));
            fed += n;
            message.MsgUpdate(piece.data(), n, fed == size);
        }
        if (!streamed) {
            Tavi::CBlob encoded;
            message.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
            out = encoded.size();
        }
    }
    state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(size) / (1 << 20), benchmark::Counter::kIsRate);
    state.counters["out_MiB"] = static_cast<double>(out) / (1 << 20);
    state.counters["peak_RSS_MiB"] = PeakMiB();
}

void BM_StreamedEncode(benchmark::State& state) { Run(state, true); }
void BM_KeptEncode(benchmark::State& state) { Run(state, false); }

} // namespace

BENCHMARK(BM_StreamedEncode)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_KeptEncode)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
