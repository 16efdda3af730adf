// The key-container store of our providers: one folder per container below
// <data>/csp/<user|machine>/<type>/ (folders 0700, files 0600, never through links).
//
// A container folder holds per pair ("exchange" or "signature"):
//   <pair>.key  the private key: PKCS#8 (EncryptedPrivateKeyInfo under the PIN when one is set),
//               sealed through data protection; the sealed description says which form it is
//   <pair>.pub  the SubjectPublicKeyInfo (DER), so that the public key needs no PIN
//   <pair>.cer  the certificate kept with the pair (KP_CERTIFICATE), as given
#include "platform/capi/prov_internal.h"
#include "platform/capi/dpapi.h"
#include "platform/win/winerror.h"

#include "platform/capi/dpapi.h"
#include "platform/win/errno_map.h"
#include "platform/win/locations.h"
#include "platform/win/output_file.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::capi {

namespace {
constexpr size_t kMaxFolderName = 255;
constexpr size_t kMaxFile = 1u << 20;
constexpr const char* kPlainKey = "velmora key pkcs8";
constexpr const char* kPinKey = "velmora key pkcs8 pin";
constexpr const char* kExportable = " exportable";

bool Keep(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Every byte of the UTF-8 text other than letters, digits, '-' and '_' becomes %XX, so the folder
// name has no '/', no leading '.' and cannot be "." or "..".
std::wstring EscapeContainerName(const std::wstring& name)
{
    std::string utf8;
    if (name.empty() || !velmora::win::TryWideToUtf8(name, utf8)) {
        return std::wstring();
    }
    std::string out;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
        if (Keep(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    if (out.size() > kMaxFolderName) {
        return std::wstring();
    }
    return velmora::win::Utf8ToWide(out);
}

std::wstring UnescapeContainerName(const std::wstring& folderName)
{
    std::string in;
    if (!velmora::win::TryWideToUtf8(folderName, in) || in.empty()) {
        return std::wstring();
    }
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (Keep(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c != '%' || i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) {
            return std::wstring();
        }
        const int value = HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]);
        if (Keep(static_cast<unsigned char>(value))) {
            return std::wstring(); // not how EscapeContainerName writes it
        }
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    std::wstring wide;
    if (!velmora::win::TryUtf8ToWide(out, wide)) {
        return std::wstring();
    }
    return wide;
}

namespace prov {

namespace {

const char* PairName(DWORD spec) { return spec == AT_SIGNATURE ? "signature" : "exchange"; }

DWORD FromErrno(int error) { return velmora::win::Win32FromErrno(error); }

// A 0600 file written beside its target and renamed over it.
DWORD WritePrivateFile(const std::filesystem::path& target, const BYTE* data, size_t size)
{
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned char random[8];
        RAND_bytes(random, sizeof(random));
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".tmp-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                      random[3], random[4], random[5]);
        temp = target;
        temp += suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return FromErrno(errno);
        }
    }
    if (fd < 0) {
        return ERROR_FILE_EXISTS;
    }
    int error = 0;
    size_t done = 0;
    while (done < size && error == 0) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    if (error == 0 && ::fchmod(fd, 0600) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return FromErrno(error);
    }
    velmora::win::SyncFolder(target.parent_path());
    return ERROR_SUCCESS;
}

// Reads a plain file (no links, bounded); ERROR_FILE_NOT_FOUND when missing.
DWORD ReadPrivateFile(const std::filesystem::path& path, std::vector<BYTE>& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return FromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFile) {
        ::close(fd);
        return ERROR_INVALID_DATA;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return ERROR_SUCCESS;
}

// Overwrites a file once with random bytes, syncs and removes it.
void WipeAndRemove(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::vector<BYTE> noise(static_cast<size_t>(std::min<off_t>(st.st_size, kMaxFile)));
            RAND_bytes(noise.data(), static_cast<int>(noise.size()));
            [[maybe_unused]] ssize_t written = ::write(fd, noise.data(), noise.size());
            ::fsync(fd);
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
}

std::filesystem::path FileOf(const std::filesystem::path& folder, DWORD spec, const char* extension)
{
    return folder / (std::string(PairName(spec)) + extension);
}

} // namespace

std::filesystem::path TypeFolder(bool machine, DWORD type)
{
    const std::filesystem::path base =
        machine ? velmora::win::MachineDataDir() / "csp" / "machine" : velmora::win::UserDataDir() / "csp" / "user";
    return base / std::to_string(type);
}

DWORD ContainerFolder(bool machine, DWORD type, const std::wstring& name, std::filesystem::path& out)
{
    const std::wstring escaped = EscapeContainerName(name);
    if (escaped.empty()) {
        return NTE_BAD_KEYSET_PARAM;
    }
    const std::filesystem::path typeFolder = TypeFolder(machine, type);
    const std::filesystem::path folder = typeFolder / velmora::win::WideToUtf8(escaped);
    // The escaped name is one plain component: the folder lies right inside the type's folder.
    if (folder.parent_path() != typeFolder || folder.filename() == "." || folder.filename() == "..") {
        return NTE_BAD_KEYSET_PARAM;
    }
    out = folder;
    return ERROR_SUCCESS;
}

bool ContainerExists(const std::filesystem::path& folder)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(folder, ec);
    return !ec && status.type() == std::filesystem::file_type::directory;
}

DWORD CreateContainer(const std::filesystem::path& folder)
{
    if (!velmora::win::EnsureDirectory(folder.parent_path(), 0700)) {
        return FromErrno(errno != 0 ? errno : EACCES);
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return errno == EEXIST ? NTE_EXISTS : FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD DeleteContainer(const std::filesystem::path& folder)
{
    if (!ContainerExists(folder)) {
        return NTE_BAD_KEYSET;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code typeError;
        if (entry.symlink_status(typeError).type() == std::filesystem::file_type::regular) {
            WipeAndRemove(entry.path());
        } else {
            ::unlink(entry.path().c_str()); // a link or a stray entry: removed, never followed
        }
    }
    if (::rmdir(folder.c_str()) != 0) {
        return FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

std::vector<std::wstring> ListContainers(bool machine, DWORD type)
{
    std::vector<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TypeFolder(machine, type), ec)) {
        std::error_code typeError;
        if (entry.symlink_status(typeError).type() != std::filesystem::file_type::directory) {
            continue;
        }
        const std::wstring name = UnescapeContainerName(velmora::win::Utf8ToWide(entry.path().filename().string()));
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

DWORD WritePair(const std::filesystem::path& folder, DWORD spec, EVP_PKEY* key, const std::string* pin,
                bool exportable)
{
    const bool withPin = pin != nullptr && !pin->empty();
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return NTE_FAIL;
    }
    int written = 0;
    if (withPin) {
        written = i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_256_cbc(), const_cast<char*>(pin->data()),
                                          static_cast<int>(pin->size()), nullptr, nullptr);
    } else {
        written = i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    if (written != 1 || mem == nullptr || mem->length == 0) {
        BIO_free(bio);
        ERR_clear_error();
        return NTE_FAIL;
    }
    std::string description = withPin ? kPinKey : kPlainKey;
    if (exportable) {
        description += kExportable;
    }
    std::vector<BYTE> sealed;
    DWORD error = ProtectData(mem->data, mem->length, description, nullptr, 0, sealed);
    OPENSSL_cleanse(mem->data, mem->length);
    BIO_free(bio);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    unsigned char* pubDer = nullptr;
    const int pubLen = i2d_PUBKEY(key, &pubDer);
    if (pubLen <= 0) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    error = WritePrivateFile(FileOf(folder, spec, ".pub"), pubDer, static_cast<size_t>(pubLen));
    OPENSSL_free(pubDer);
    if (error == ERROR_SUCCESS) {
        error = WritePrivateFile(FileOf(folder, spec, ".key"), sealed.data(), sealed.size());
    }
    return error;
}

DWORD ReadPair(const std::filesystem::path& folder, DWORD spec, StoredPair& out)
{
    std::vector<BYTE> der;
    DWORD error = ReadPrivateFile(FileOf(folder, spec, ".pub"), der);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return NTE_NO_KEY;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const unsigned char* p = der.data();
    out.pub = Wrap(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!out.pub) {
        ERR_clear_error();
        return NTE_BAD_KEY;
    }
    std::vector<BYTE> sealed;
    error = ReadPrivateFile(FileOf(folder, spec, ".key"), sealed);
    if (error != ERROR_SUCCESS) {
        return error == ERROR_FILE_NOT_FOUND ? NTE_NO_KEY : error;
    }
    // The description is readable without opening the blob: it lies in the clear in the header.
    if (sealed.size() < 20) {
        return NTE_BAD_KEY;
    }
    const DWORD length = sealed[16] | (sealed[17] << 8) | (sealed[18] << 16) | (DWORD(sealed[19]) << 24);
    if (length > sealed.size() - 20) {
        return NTE_BAD_KEY;
    }
    const std::string description(reinterpret_cast<const char*>(sealed.data() + 20), length);
    out.protectedByPin = description.rfind(kPinKey, 0) == 0;
    out.exportable = description.find(kExportable) != std::string::npos;
    return ERROR_SUCCESS;
}

DWORD ReadPrivate(const std::filesystem::path& folder, DWORD spec, const std::string* pin, PKeyPtr& out)
{
    std::vector<BYTE> sealed;
    DWORD error = ReadPrivateFile(FileOf(folder, spec, ".key"), sealed);
    if (error != ERROR_SUCCESS) {
        return error == ERROR_FILE_NOT_FOUND ? NTE_NO_KEY : error;
    }
    std::vector<BYTE> der;
    std::string description;
    error = UnprotectData(sealed.data(), sealed.size(), nullptr, 0, der, &description);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    EVP_PKEY* key = nullptr;
    if (description.rfind(kPinKey, 0) == 0) {
        if (pin == nullptr || pin->empty()) {
            WipeBytes(der);
            return SCARD_W_WRONG_CHV;
        }
        BIO* bio = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
        key = d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, const_cast<char*>(pin->c_str()));
        BIO_free(bio);
        if (key == nullptr) {
            WipeBytes(der);
            ERR_clear_error();
            return SCARD_W_WRONG_CHV;
        }
    } else {
        const unsigned char* p = der.data();
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
        if (info != nullptr) {
            key = EVP_PKCS82PKEY(info);
            PKCS8_PRIV_KEY_INFO_free(info);
        }
    }
    WipeBytes(der);
    if (key == nullptr) {
        ERR_clear_error();
        return NTE_BAD_KEY;
    }
    out = Wrap(key);
    return ERROR_SUCCESS;
}

DWORD WriteCertificate(const std::filesystem::path& folder, DWORD spec, const BYTE* data, size_t size)
{
    return WritePrivateFile(FileOf(folder, spec, ".cer"), data, size);
}

DWORD ReadCertificate(const std::filesystem::path& folder, DWORD spec, std::vector<BYTE>& out)
{
    const DWORD error = ReadPrivateFile(FileOf(folder, spec, ".cer"), out);
    if (error == ERROR_FILE_NOT_FOUND) {
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    return error;
}

} // namespace prov
} // namespace velmora::capi
