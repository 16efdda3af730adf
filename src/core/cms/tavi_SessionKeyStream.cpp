#include "core/cms/tavi_SessionKeyStream.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/algid.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/cryptprov.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <memory>

TAVI_SOURCE_FILE("src/crypto/tavi_SessionKeyStream")

namespace Tavi {

namespace {

constexpr int kEncryptError = 547;
constexpr int kDecryptError = 548;
constexpr DWORD kCancelled = 1223; // ERROR_CANCELLED

[[noreturn]] void RaiseWin32(DWORD code)
{
    TAVI_THROW(CSessionKeyStream, CErrorIdSpec(static_cast<int>(code), 2));
}

// The stream runs the block ciphers of our providers and GOST 28147-89; the legacy ciphers the
// providers still read are not offered for new content.
const EVP_CIPHER* CipherFor(ALG_ID algorithm)
{
    switch (algorithm) {
    case CALG_AES_128:
    case CALG_AES_192:
    case CALG_AES_256:
    case CALG_3DES:
    case CALG_G28147:
        return velmora::capi::SessionKeyCipher(algorithm);
    default:
        return nullptr;
    }
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Reads exactly size bytes; a short read is a read fault.
void ReadExactly(std::istream& input, unsigned char* data, std::size_t size)
{
    input.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(input.gcount()) != size) {
        RaiseWin32(ERROR_READ_FAULT);
    }
}

} // namespace

CSessionKeyStream::CSessionKeyStream(HCRYPTKEY key)
{
    // The key bytes are taken in-process, so a session key imported without export permission
    // (as a recipient's is) streams as well.
    ALG_ID algorithm = 0;
    std::vector<BYTE> bytes;
    if (key == 0 || !velmora::capi::GetSessionKeySecret(key, &algorithm, bytes)) {
        RaiseWin32(key == 0 ? ERROR_INVALID_PARAMETER : GetLastError());
    }
    const CBlob secret(bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    CBlob iv;
    DWORD ivSize = 0;
    if (CryptGetKeyParam(key, KP_IV, nullptr, &ivSize, 0) && ivSize > 0) {
        iv.resize(ivSize);
        if (!CryptGetKeyParam(key, KP_IV, iv.data(), &ivSize, 0)) {
            RaiseWin32(GetLastError());
        }
        iv.resize(ivSize);
    }
    Init(algorithm, secret, iv);
}

CSessionKeyStream::CSessionKeyStream(ALG_ID algorithm, const CBlob& key, const CBlob& iv)
{
    Init(algorithm, key, iv);
}

CSessionKeyStream::~CSessionKeyStream()
{
    if (!m_key.empty()) {
        OPENSSL_cleanse(m_key.data(), m_key.size());
    }
}

void CSessionKeyStream::Init(ALG_ID algorithm, const CBlob& key, const CBlob& iv)
{
    const EVP_CIPHER* cipher = CipherFor(algorithm);
    if (cipher == nullptr) {
        RaiseWin32(NTE_BAD_ALGID);
    }
    m_algorithm = algorithm;
    m_key = key;
    const std::size_t ivLength = static_cast<std::size_t>(std::max(EVP_CIPHER_get_iv_length(cipher), 0));
    m_iv = iv.empty() ? CBlob(ivLength) : iv;
    if (m_iv.size() != ivLength) {
        RaiseWin32(NTE_BAD_DATA);
    }
    // The block length as the provider reports it; a stream mode (GOST CFB) is never padded.
    m_nBlock = static_cast<std::size_t>(std::max(EVP_CIPHER_get_block_size(cipher), 1));
    m_bPadded = algorithm != CALG_G28147 && m_nBlock > 1;
    m_nChunk = kChunk;
    if (m_nChunk % m_nBlock != 0) {
        m_nChunk += m_nBlock - m_nChunk % m_nBlock;
    }
}

std::size_t CSessionKeyStream::PaddingLength(std::uint64_t length, std::size_t block)
{
    return block - static_cast<std::size_t>(length % block);
}

std::size_t CSessionKeyStream::StripPadding(const unsigned char* data, std::size_t length, std::size_t block)
{
    if (length == 0 || length % block != 0) {
        RaiseWin32(NTE_BAD_DATA);
    }
    const std::size_t pad = static_cast<std::size_t>(data[length - 1]) + 1;
    if (pad > block || pad > length) {
        RaiseWin32(NTE_BAD_DATA);
    }
    for (std::size_t i = length - pad; i + 1 < length; ++i) {
        if (data[i] != 0) {
            RaiseWin32(NTE_BAD_DATA);
        }
    }
    return length - pad;
}

void CSessionKeyStream::Run(bool encrypt, std::istream* input, const Output* output, std::ostream* plain)
{
    if (input == nullptr || (encrypt ? output == nullptr : plain == nullptr)) {
        TAVI_THROW(CSessionKeyStream, CErrorIdSpec(32000, 0));
    }
    const std::istream::pos_type start = input->tellg();
    input->seekg(0, std::ios::end);
    const std::istream::pos_type end = input->tellg();
    input->seekg(start);
    if (start == std::istream::pos_type(-1) || end == std::istream::pos_type(-1) || !*input) {
        RaiseWin32(ERROR_READ_FAULT);
    }
    std::uint64_t remaining = static_cast<std::uint64_t>(end - start);

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const int direction = encrypt ? 1 : 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), CipherFor(m_algorithm), nullptr, nullptr, nullptr, direction) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(m_key.size())) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, m_key.data(), m_iv.data(), direction) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        ERR_clear_error();
        RaiseWin32(NTE_BAD_KEY);
    }

    CBlob buffer;
    CBlob out;
    while (remaining > 0) {
        const bool final = remaining <= m_nChunk;
        const std::size_t chunk = final ? static_cast<std::size_t>(remaining) : m_nChunk;
        buffer.resize(chunk);
        ReadExactly(*input, buffer.data(), chunk);
        if (encrypt && final && m_bPadded) {
            const std::size_t pad = PaddingLength(chunk, m_nBlock);
            buffer.resize(chunk + pad, 0);
            buffer.back() = static_cast<unsigned char>(pad - 1);
        } else if (!encrypt && m_bPadded && buffer.size() % m_nBlock != 0) {
            RaiseWin32(NTE_BAD_DATA); // a truncated or damaged file
        }
        out.resize(buffer.size() + m_nBlock);
        int produced = 0;
        if (EVP_CipherUpdate(ctx.get(), out.data(), &produced, buffer.data(), static_cast<int>(buffer.size())) != 1 ||
            static_cast<std::size_t>(produced) != buffer.size()) {
            ERR_clear_error();
            RaiseWin32(NTE_BAD_DATA);
        }
        std::size_t count = static_cast<std::size_t>(produced);
        if (!encrypt && final && m_bPadded) {
            count = StripPadding(out.data(), count, m_nBlock);
        }
        if (encrypt) {
            SetLastError(0);
            if (!(*output)(out.data(), count, final)) {
                const DWORD error = GetLastError();
                RaiseWin32(error != 0 ? error : kCancelled);
            }
        } else {
            plain->write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(count));
            plain->flush();
            if (!*plain) {
                RaiseWin32(ERROR_WRITE_FAULT);
            }
        }
        remaining -= chunk;
    }
    if (!out.empty()) {
        OPENSSL_cleanse(out.data(), out.size());
    }
    if (!buffer.empty()) {
        OPENSSL_cleanse(buffer.data(), buffer.size());
    }
}

void CSessionKeyStream::Encrypt(std::istream* input, const Output& output)
{
    TAVI_TRACE(L"CLowLevelMessage::Encrypt()");
    TAVI_TRY
    {
        Run(true, input, &output, nullptr);
    }
    TAVI_CATCH_WRAP(CSessionKeyStream, kEncryptError, std::wstring())
}

void CSessionKeyStream::Decrypt(std::istream* input, std::ostream* output)
{
    TAVI_TRACE(L"CLowLevelMessage::Decrypt()");
    TAVI_TRY
    {
        Run(false, input, nullptr, output);
    }
    TAVI_CATCH_WRAP(CSessionKeyStream, kDecryptError, std::wstring())
}

} // namespace Tavi
