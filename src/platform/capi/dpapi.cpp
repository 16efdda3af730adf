// Data protection over AES-256-GCM under the user's key file (see dpapi.h for the formats).
#include "platform/capi/dpapi.h"

#include "platform/win/errno_map.h"
#include "platform/win/lasterror.h"
#include "platform/win/locations.h"
#include "platform/win/platform_log.h"
#include "platform/win/unicode.h"
#include "platform/win/unique_fd.h"
#include "platform/win/winerror.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

namespace velmora::capi {

namespace {

using Fd = velmora::win::UniqueFd;

constexpr unsigned char kBlobMagic[4] = {'V', 'D', 'P', 'B'};
constexpr unsigned char kKeyMagic[4] = {'V', 'D', 'P', 'K'};
constexpr unsigned char kVersion = 1;
constexpr unsigned char kAlgAes256Gcm = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kFixedHeader = 20; // magic, version, algorithm, reserved, key id, description length
constexpr size_t kKeyFileSize = 8 + kKeySize;
constexpr size_t kMaxDescription = 64 * 1024;
constexpr const char kKeyIdLabel[] = "velmora data protection key id";

// The key, wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    std::array<unsigned char, kKeyIdSize> id{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

void PutU32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

std::uint32_t GetU32(const BYTE* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool ComputeKeyId(Key& key)
{
    std::vector<unsigned char> input(kKeyIdLabel, kKeyIdLabel + sizeof(kKeyIdLabel) - 1);
    input.insert(input.end(), key.bytes.begin(), key.bytes.end());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) == 1;
    OPENSSL_cleanse(input.data(), input.size());
    if (!ok || length < kKeyIdSize)
        return false;
    std::memcpy(key.id.data(), digest, kKeyIdSize);
    return true;
}

std::filesystem::path KeyFolder()
{
    return velmora::win::UserDataDir() / "protect";
}

// A key file or folder found open to others is repaired, and that is said: someone widened it.
void LogRepairedMode(const char* what, const std::filesystem::path& path, mode_t found, mode_t repaired)
{
    char text[64];
    std::snprintf(text, sizeof text, " had mode %04o; set to %04o", static_cast<unsigned>(found & 07777),
                  static_cast<unsigned>(repaired));
    velmora::win::LogWarning("Protect", std::string("The data protection ") + what + " " + path.string() + text);
}

// The key folder must be a real folder of this user; group and other rights are taken away.
DWORD CheckFolder(const std::filesystem::path& dir)
{
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return velmora::win::Win32FromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 077) != 0) {
        if (::chmod(dir.c_str(), 0700) != 0)
            return velmora::win::Win32FromErrno(errno);
        LogRepairedMode("key folder", dir, st.st_mode, 0700);
    }
    return 0;
}

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes a new key to a private temporary file and links it to the final name. link() never
// replaces: when another process made the key first, its key stays and ours is dropped.
DWORD CreateKeyFile(const std::filesystem::path& dir, const std::filesystem::path& path)
{
    std::array<unsigned char, kKeyFileSize> content{};
    std::memcpy(content.data(), kKeyMagic, 4);
    content[4] = kVersion;
    if (RAND_bytes(content.data() + 8, static_cast<int>(kKeySize)) != 1)
        return ERROR_INVALID_DATA;
    std::string temp = (dir / ".user.key.XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0) {
        OPENSSL_cleanse(content.data(), content.size());
        return velmora::win::Win32FromErrno(errno);
    }
    DWORD result = 0;
    {
        Fd hold(fd);
        if (!WriteAll(fd, content.data(), content.size()) || ::fsync(fd) != 0)
            result = velmora::win::Win32FromErrno(errno);
    }
    OPENSSL_cleanse(content.data(), content.size());
    if (result == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = velmora::win::Win32FromErrno(errno);
    ::unlink(temp.c_str());
    if (result == 0) {
        Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.get() >= 0)
            ::fsync(d.get());
    }
    return result;
}

DWORD ReadKeyFile(const std::filesystem::path& path, Key& key)
{
    // O_NONBLOCK: a FIFO or device planted under the name must not hold the open; only a regular
    // file is accepted (reading a regular file ignores the flag).
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ELOOP ? ERROR_ACCESS_DENIED : velmora::win::Win32FromErrno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return velmora::win::Win32FromErrno(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), 0600) != 0)
            return velmora::win::Win32FromErrno(errno);
        LogRepairedMode("key file", path, st.st_mode, 0600);
    }
    if (st.st_size != static_cast<off_t>(kKeyFileSize))
        return ERROR_INVALID_DATA;
    std::array<unsigned char, kKeyFileSize> content{};
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    DWORD result = 0;
    if (got != content.size() || std::memcmp(content.data(), kKeyMagic, 4) != 0 || content[4] != kVersion)
        result = ERROR_INVALID_DATA;
    else
        std::memcpy(key.bytes.data(), content.data() + 8, kKeySize);
    OPENSSL_cleanse(content.data(), content.size());
    if (result == 0 && !ComputeKeyId(key))
        result = ERROR_INVALID_DATA;
    return result;
}

// The user's key; made when missing and create is set. Without a key file (and without
// create) the answer is NTE_BAD_KEY_STATE: nothing sealed before can exist for this user.
DWORD LoadKey(bool create, Key& key)
{
    const std::filesystem::path dir = KeyFolder();
    const std::filesystem::path path = dir / "user.key";
    if (create) {
        if (!velmora::win::EnsureDirectory(velmora::win::UserDataDir(), 0700) ||
            !velmora::win::EnsureDirectory(dir, 0700))
            return velmora::win::Win32FromErrno(errno ? errno : EACCES);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? NTE_BAD_KEY_STATE : velmora::win::Win32FromErrno(errno);
    if (const DWORD rc = CheckFolder(dir); rc != 0)
        return rc;
    DWORD rc = ReadKeyFile(path, key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        if (!create)
            return NTE_BAD_KEY_STATE;
        rc = CreateKeyFile(dir, path);
        if (rc == 0)
            rc = ReadKeyFile(path, key); // ours, or the one another process linked first
    }
    return rc;
}

std::vector<BYTE> Aad(const BYTE* header, size_t headerSize, const void* entropy, size_t entropySize)
{
    std::vector<BYTE> aad(header, header + headerSize);
    PutU32(aad, static_cast<std::uint32_t>(entropySize));
    if (entropySize > 0)
        aad.insert(aad.end(), static_cast<const BYTE*>(entropy), static_cast<const BYTE*>(entropy) + entropySize);
    return aad;
}

// Runs the cipher over any length (EVP takes int lengths).
bool CipherUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, BYTE* out, const BYTE* in, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const int chunk = static_cast<int>(std::min<size_t>(size - done, INT_MAX / 2));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out ? out + done : nullptr, &written, in + done, chunk)
                               : EVP_DecryptUpdate(ctx, out ? out + done : nullptr, &written, in + done, chunk);
        if (ok != 1 || written != chunk)
            return false;
        done += static_cast<size_t>(chunk);
    }
    return true;
}

bool AddAad(EVP_CIPHER_CTX* ctx, bool encrypt, const std::vector<BYTE>& aad)
{
    size_t done = 0;
    while (done < aad.size()) {
        const int chunk = static_cast<int>(std::min<size_t>(aad.size() - done, INT_MAX / 2));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data() + done, chunk)
                               : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data() + done, chunk);
        if (ok != 1)
            return false;
        done += static_cast<size_t>(chunk);
    }
    return true;
}

} // namespace

std::filesystem::path DataProtectionKeyPath()
{
    return KeyFolder() / "user.key";
}

void WipeBytes(std::vector<BYTE>& bytes)
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

DWORD ProtectData(const void* data, std::size_t size, std::string_view description, const void* entropy,
                  std::size_t entropySize, std::vector<BYTE>& out)
{
    out.clear();
    if ((!data && size > 0) || (!entropy && entropySize > 0) || description.size() > kMaxDescription ||
        entropySize > UINT32_MAX)
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (const DWORD rc = LoadKey(true, key); rc != 0)
        return rc;

    std::vector<BYTE> blob;
    blob.reserve(kFixedHeader + description.size() + kNonceSize + size + kTagSize);
    blob.insert(blob.end(), kBlobMagic, kBlobMagic + 4);
    blob.push_back(kVersion);
    blob.push_back(kAlgAes256Gcm);
    blob.push_back(0);
    blob.push_back(0);
    blob.insert(blob.end(), key.id.begin(), key.id.end());
    PutU32(blob, static_cast<std::uint32_t>(description.size()));
    blob.insert(blob.end(), description.begin(), description.end());
    const size_t headerSize = blob.size();
    const std::vector<BYTE> aad = Aad(blob.data(), headerSize, entropy, entropySize);

    blob.resize(headerSize + kNonceSize + size + kTagSize);
    BYTE* nonce = blob.data() + headerSize;
    BYTE* cipher = nonce + kNonceSize;
    BYTE* tag = cipher + size;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        return ERROR_INVALID_DATA;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int finalLength = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        !AddAad(ctx.get(), true, aad) ||
        !CipherUpdate(ctx.get(), true, cipher, static_cast<const BYTE*>(data), size) ||
        EVP_EncryptFinal_ex(ctx.get(), tag, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return ERROR_INVALID_DATA;
    out = std::move(blob);
    return 0;
}

DWORD UnprotectData(const void* blobData, std::size_t size, const void* entropy, std::size_t entropySize,
                    std::vector<BYTE>& out, std::string* description)
{
    out.clear();
    if ((!blobData && size > 0) || (!entropy && entropySize > 0) || entropySize > UINT32_MAX)
        return ERROR_INVALID_PARAMETER;
    const BYTE* blob = static_cast<const BYTE*>(blobData);
    if (size < kFixedHeader + kNonceSize + kTagSize || std::memcmp(blob, kBlobMagic, 4) != 0 ||
        blob[4] != kVersion || blob[5] != kAlgAes256Gcm || blob[6] != 0 || blob[7] != 0)
        return ERROR_INVALID_DATA;
    const std::uint32_t descriptionSize = GetU32(blob + 16);
    if (descriptionSize > kMaxDescription || size - kFixedHeader - kNonceSize - kTagSize < descriptionSize)
        return ERROR_INVALID_DATA;
    const size_t headerSize = kFixedHeader + descriptionSize;
    const BYTE* nonce = blob + headerSize;
    const BYTE* cipher = nonce + kNonceSize;
    const size_t cipherSize = size - headerSize - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, cipher + cipherSize, kTagSize);

    Key key;
    if (const DWORD rc = LoadKey(false, key); rc != 0)
        return rc;
    if (std::memcmp(key.id.data(), blob + 8, kKeyIdSize) != 0)
        return NTE_BAD_KEY_STATE;

    const std::vector<BYTE> aad = Aad(blob, headerSize, entropy, entropySize);
    std::vector<BYTE> plain(cipherSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int finalLength = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
                    AddAad(ctx.get(), false, aad) && CipherUpdate(ctx.get(), false, plain.data(), cipher, cipherSize) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipherSize, &finalLength) == 1;
    if (!ok) {
        WipeBytes(plain);
        return ERROR_INVALID_DATA;
    }
    if (description)
        description->assign(reinterpret_cast<const char*>(blob + kFixedHeader), descriptionSize);
    out = std::move(plain);
    return 0;
}

} // namespace velmora::capi

// ---- The CryptoAPI-named calls ---------------------------------------------------------------

namespace {

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Hands the bytes over in LocalAlloc'd memory, wiping the source.
BOOL HandOut(std::vector<BYTE>& bytes, DATA_BLOB* out)
{
    BYTE* memory = nullptr;
    if (!bytes.empty()) {
        memory = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes.size()));
        if (!memory) {
            velmora::capi::WipeBytes(bytes);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::memcpy(memory, bytes.data(), bytes.size());
    }
    out->cbData = static_cast<DWORD>(bytes.size());
    out->pbData = memory;
    velmora::capi::WipeBytes(bytes);
    return TRUE;
}

} // namespace

BOOL CryptProtectData(const DATA_BLOB* pDataIn, LPCWSTR szDataDescr, const DATA_BLOB* pOptionalEntropy,
                      void* pvReserved, void* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut)
{
    if (!pDataIn || !pDataOut || pvReserved || pPromptStruct || (!pDataIn->pbData && pDataIn->cbData))
        return Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & CRYPTPROTECT_LOCAL_MACHINE)
        return Fail(ERROR_NOT_SUPPORTED);
    const std::string description = szDataDescr ? velmora::win::WideToUtf8(szDataDescr) : std::string();
    std::vector<BYTE> blob;
    const DWORD rc = velmora::capi::ProtectData(pDataIn->pbData, pDataIn->cbData, description,
                                                pOptionalEntropy ? pOptionalEntropy->pbData : nullptr,
                                                pOptionalEntropy ? pOptionalEntropy->cbData : 0, blob);
    if (rc != 0)
        return Fail(rc);
    if (blob.size() > UINT32_MAX)
        return Fail(ERROR_INVALID_PARAMETER);
    return HandOut(blob, pDataOut);
}

BOOL CryptUnprotectData(const DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, const DATA_BLOB* pOptionalEntropy,
                        void* pvReserved, void* pPromptStruct, DWORD /*dwFlags*/, DATA_BLOB* pDataOut)
{
    if (!pDataIn || !pDataOut || pvReserved || pPromptStruct || (!pDataIn->pbData && pDataIn->cbData))
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> plain;
    std::string description;
    const DWORD rc = velmora::capi::UnprotectData(pDataIn->pbData, pDataIn->cbData,
                                                  pOptionalEntropy ? pOptionalEntropy->pbData : nullptr,
                                                  pOptionalEntropy ? pOptionalEntropy->cbData : 0, plain, &description);
    if (rc != 0)
        return Fail(rc);
    if (ppszDataDescr) {
        const std::wstring wide = velmora::win::Utf8ToWide(description);
        auto* text = static_cast<wchar_t*>(LocalAlloc(LPTR, (wide.size() + 1) * sizeof(wchar_t)));
        if (!text) {
            velmora::capi::WipeBytes(plain);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::wmemcpy(text, wide.c_str(), wide.size() + 1);
        if (!HandOut(plain, pDataOut)) {
            LocalFree(text);
            return FALSE;
        }
        *ppszDataDescr = text;
        return TRUE;
    }
    return HandOut(plain, pDataOut);
}
