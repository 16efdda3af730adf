// Saving a store: the serialized-store form or PKCS #7, to memory, a file descriptor or a file.
#include "platform/capi/store_sst.h"

#include "platform/win/lasterror.h"
#include "platform/win/output_file.h"
#include "platform/win/unicode.h"
#include "platform/win/errno_map.h"
#include "platform/win/winerror.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace capi::store;

namespace {

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

BOOL WriteFd(int fd, const std::vector<BYTE>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(velmora::win::Win32FromErrno(n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
    return TRUE;
}

BOOL WriteNamed(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    velmora::win::OutputFile file;
    int error = file.Open(path);
    if (error == 0) {
        error = file.Write(bytes.data(), bytes.size());
    }
    if (error == 0) {
        error = file.Commit();
    }
    return error == 0 ? TRUE : Fail(velmora::win::Win32FromErrno(error));
}

} // namespace

BOOL CertSaveStore(HCERTSTORE hCertStore, DWORD, DWORD dwSaveAs, DWORD dwSaveTo, void* pvSaveToPara, DWORD)
{
    StorePtr store = Lookup(hCertStore);
    if (!store || pvSaveToPara == nullptr) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    std::vector<BYTE> bytes;
    switch (dwSaveAs) {
    case CERT_STORE_SAVE_AS_STORE:
        capi::sst::Write(TakeSnapshot(*store), bytes);
        break;
    case CERT_STORE_SAVE_AS_PKCS7:
        SavePkcs7(*store, bytes);
        break;
    default:
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    switch (dwSaveTo) {
    case CERT_STORE_SAVE_TO_MEMORY: {
        auto* blob = static_cast<CRYPT_DATA_BLOB*>(pvSaveToPara);
        const DWORD size = static_cast<DWORD>(bytes.size());
        if (blob->pbData == nullptr) {
            blob->cbData = size;
            return TRUE;
        }
        if (blob->cbData < size) {
            blob->cbData = size;
            return Fail(ERROR_MORE_DATA);
        }
        std::memcpy(blob->pbData, bytes.data(), size);
        blob->cbData = size;
        return TRUE;
    }
    case CERT_STORE_SAVE_TO_FILE:
        return WriteFd(static_cast<int>(reinterpret_cast<std::intptr_t>(pvSaveToPara)), bytes);
    case CERT_STORE_SAVE_TO_FILENAME_A:
        return WriteNamed(std::filesystem::path(static_cast<const char*>(pvSaveToPara)), bytes);
    case CERT_STORE_SAVE_TO_FILENAME_W:
        return WriteNamed(std::filesystem::path(velmora::win::WideToUtf8(static_cast<LPCWSTR>(pvSaveToPara))), bytes);
    default:
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
}
