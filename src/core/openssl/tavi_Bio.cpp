#include "core/openssl/tavi_Bio.h"

#include "core/base/tavi_log.h"
#include "core/openssl/tavi_OpenSSLThrow.h"

#include <utility>

#include <openssl/asn1.h>
#include <openssl/evp.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {

constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;
constexpr int kInvalidState = 5023;

struct KindEntry {
    int kind;
    const BIO_METHOD* (*method)();
    int type;
};

const KindEntry kKinds[] = {
    {CBio::BIOKIND_NULL, BIO_s_null, BIO_TYPE_NULL},
    {CBio::BIOKIND_MEM, BIO_s_mem, BIO_TYPE_MEM},
    {CBio::BIOKIND_FILE, BIO_s_file, BIO_TYPE_FILE},
    {CBio::BIOKIND_SOCKET, BIO_s_socket, BIO_TYPE_SOCKET},
    {CBio::BIOKIND_CONNECT, BIO_s_connect, BIO_TYPE_CONNECT},
    {CBio::BIOKIND_ACCEPT, BIO_s_accept, BIO_TYPE_ACCEPT},
    {CBio::BIOKIND_FD, BIO_s_fd, BIO_TYPE_FD},
    {CBio::BIOKIND_BIO, BIO_s_bio, BIO_TYPE_BIO},
    {CBio::BIOKIND_NULL_FILTER, BIO_f_null, BIO_TYPE_NULL_FILTER},
    {CBio::BIOKIND_BUFFER, BIO_f_buffer, BIO_TYPE_BUFFER},
    {CBio::BIOKIND_MD, BIO_f_md, BIO_TYPE_MD},
    {CBio::BIOKIND_BASE64, BIO_f_base64, BIO_TYPE_BASE64},
    {CBio::BIOKIND_CIPHER, BIO_f_cipher, BIO_TYPE_CIPHER},
    {CBio::BIOKIND_ASN1, BIO_f_asn1, BIO_TYPE_ASN1},
};

} // namespace

CBio::CBio(int kind)
{
    if (kind != BIOKIND_NONE)
        Create(kind);
}

CBio::CBio(const void* data, int length)
{
    OpenMemBuf(data, length);
}

CBio::~CBio()
{
    Release();
}

void CBio::Release()
{
    if (m_pBio == nullptr)
        return;
    // A BIO heading a chain it does not own. (OpenSSL does not tell a BIO's predecessor.)
    if (BIO_next(m_pBio) != nullptr && !m_bFreeChain)
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Part of BIO chain is released without calling BIO_pop() ?");
    if (m_bFreeChain)
        BIO_free_all(m_pBio);
    else
        BIO_free(m_pBio);
    m_pBio = nullptr;
}

BIO* CBio::Attach(BIO* bio)
{
    return std::exchange(m_pBio, bio);
}

void CBio::Create(int kind)
{
    Release();
    if (kind == BIOKIND_NONE)
        return;
    for (const KindEntry& entry : kKinds) {
        if (entry.kind != kind)
            continue;
        const BIO_METHOD* method = entry.method();
        if (method == nullptr)
            TAVI_THROW_OPENSSL(CBio);
        m_pBio = BIO_new(method);
        if (m_pBio == nullptr)
            TAVI_THROW_OPENSSL(CBio);
        return;
    }
    TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
}

void CBio::Free()
{
    Release();
    m_bFreeChain = false;
}

void CBio::OpenMemBuf(const void* data, int length)
{
    Free();
    m_pBio = BIO_new_mem_buf(data, length);
    if (m_pBio == nullptr)
        TAVI_THROW_OPENSSL(CBio);
}

void CBio::OpenFile(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
    Release();
    const std::string narrowPath = ToAnsi(path);
    const std::string narrowMode = ToAnsi(mode);
    m_pBio = BIO_new_file(narrowPath.c_str(), narrowMode.c_str());
    if (m_pBio == nullptr)
        TAVI_THROW_OPENSSL(CBio);
}

void CBio::SetCallback(BIO_callback_fn_ex callback, void* arg)
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    BIO_set_callback_ex(m_pBio, callback);
    BIO_set_callback_arg(m_pBio, static_cast<char*>(arg));
}

int CBio::GetKind() const
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    return KindFromMethodType(BIO_method_type(m_pBio));
}

BIO* CBio::Next() const
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    return BIO_next(m_pBio);
}

CBio& CBio::Push(BIO* next)
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    if (next == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
    if (BIO_push(m_pBio, next) == nullptr)
        TAVI_THROW_OPENSSL(CBio);
    return *this;
}

BIO* CBio::Pop()
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    return BIO_pop(m_pBio);
}

int CBio::Read(void* buffer, int length)
{
    if (buffer == nullptr && length != 0)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    const int n = BIO_read(m_pBio, buffer, length);
    if (n < 0 && !(BIO_method_type(m_pBio) == BIO_TYPE_MEM && BIO_eof(m_pBio)))
        TAVI_THROW_OPENSSL(CBio);
    return n < 0 ? 0 : n;
}

int CBio::Write(const void* data, int length)
{
    if (data == nullptr && length != 0)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    const int n = BIO_write(m_pBio, data, length);
    if (n < 0 || (n == 0 && length != 0))
        TAVI_THROW_OPENSSL(CBio);
    return n;
}

int CBio::Flush()
{
    if (m_pBio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidHandleState, 2));
    const long r = BIO_ctrl(m_pBio, BIO_CTRL_FLUSH, 0, nullptr);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CBio);
    return static_cast<int>(r);
}

void CBio::ReleaseChainUntil(BIO* stop)
{
    if (m_pBio != nullptr && m_pBio == stop)
        return;
    BIO* current = Detach();
    while (current != nullptr && current != stop) {
        BIO* next = BIO_pop(current);
        BIO_free(current);
        current = next;
    }
    if (current == nullptr && stop != nullptr)
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"BIO chain isn't contain pbioAfterLast!");
}

void CBio::CutChainAt(BIO* bio)
{
    if (bio == nullptr)
        TAVI_THROW(CBio, CErrorIdSpec(kInvalidParameter, 2));
    // Unlink bio and each BIO after it, then chain them behind bio again.
    BIO* next = BIO_pop(bio);
    BIO* tail = bio;
    while (next != nullptr) {
        BIO* after = BIO_pop(next);
        BIO_push(tail, next);
        tail = next;
        next = after;
    }
}

int CBio::KindFromMethodType(int type)
{
    if (type == BIO_TYPE_NONE)
        return BIOKIND_NONE;
    for (const KindEntry& entry : kKinds)
        if (entry.type == type)
            return entry.kind;
    TAVI_THROW(CBio, CErrorIdSpec(kInvalidState, 2));
}

} // namespace Tavi::Crypto
