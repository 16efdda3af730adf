// libFuzzer entry: the first input byte picks a struct type, the rest is decoded as that type.
// Every successful decode is laid into a buffer of exactly the reported size and walked pointer by
// pointer; it is then encoded again, and the names are turned into text and back.
#include "platform/capi/wincrypt.h"

#include "capi_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kTypeCount = sizeof(capi_walk::kAllTypes) / sizeof(capi_walk::kAllTypes[0]);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uintptr_t type = capi_walk::kAllTypes[data[0] % kTypeCount];
    const auto structType = reinterpret_cast<LPCSTR>(type);
    const BYTE* der = data + 1;
    const auto derSize = static_cast<DWORD>(size - 1);

    DWORD needed = 0;
    if (!CryptDecodeObjectEx(kEnc, structType, der, derSize, 0, nullptr, nullptr, &needed)) {
        return 0;
    }
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    DWORD got = needed;
    if (!CryptDecodeObjectEx(kEnc, structType, der, derSize, 0, nullptr, buffer.get(), &got) || got != needed) {
        std::abort(); // the second run must succeed with the size the first one gave
    }
    capi_walk::Walker walker(buffer.get(), got);
    capi_walk::WalkByType(type, buffer.get(), walker);
    if (!walker.ok()) {
        std::abort();
    }
    DWORD encoded = 0;
    CryptEncodeObjectEx(kEnc, structType, buffer.get(), 0, nullptr, nullptr, &encoded);

    if (type == 7) { // X509_NAME: the text forms must not fault either
        CERT_NAME_BLOB blob{derSize, const_cast<BYTE*>(der)};
        for (DWORD form : {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG}) {
            const DWORD n = CertNameToStrW(kEnc, &blob, form, nullptr, 0);
            if (n == 0) {
                continue;
            }
            std::wstring text(n, L'\0');
            CertNameToStrW(kEnc, &blob, form, text.data(), n);
            DWORD out = 0;
            CertStrToNameW(kEnc, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &out, nullptr);
        }
    }
    return 0;
}
