// CBio holds one OpenSSL BIO (a source/sink, or a filter heading a chain) and decides who frees
// what: with the free-chain flag the whole chain goes with the holder, without it only its own
// BIO. Releasing a BIO still linked to others is logged (WARN) and frees that BIO alone; Pop,
// CutChainAt and ReleaseChainUntil unlink parts so that several holders release their own.
// Failures are CExceptionImplEx<CBio>: 1609 empty holder, 87 bad argument or kind, 5023 a BIO type
// without a kind, the OpenSSL error text (kind 4).
#pragma once

#include <openssl/bio.h>

namespace Tavi::Crypto {

class CBio {
public:
    enum Kind : int {
        BIOKIND_NONE = 0,
        BIOKIND_NULL = 1,
        BIOKIND_MEM = 2,
        BIOKIND_FILE = 4,
        BIOKIND_SOCKET = 8,
        BIOKIND_CONNECT = 16,
        BIOKIND_ACCEPT = 32,
        BIOKIND_FD = 64,
        BIOKIND_BIO = 256,
        BIOKIND_NULL_FILTER = 4096,
        BIOKIND_BUFFER = 8192,
        BIOKIND_MD = 16384,
        BIOKIND_BASE64 = 32768,
        BIOKIND_CIPHER = 65536,
        BIOKIND_ASN1 = 262144,
    };

    explicit CBio(int kind = BIOKIND_NONE);
    // A read-only memory BIO over the caller's bytes (kept alive and unchanged by the caller).
    CBio(const void* data, int length);
    CBio(const CBio&) = delete;
    CBio& operator=(const CBio&) = delete;
    ~CBio();

    bool IsNull() const { return m_pBio == nullptr; }
    BIO* Get() const { return m_pBio; }
    BIO* Attach(BIO* bio);
    BIO* Detach() { return Attach(nullptr); }
    void SetFreeChain(bool freeChain) { m_bFreeChain = freeChain; }

    void Create(int kind);
    void Free();
    void OpenMemBuf(const void* data, int length);
    void OpenFile(const wchar_t* path, const wchar_t* mode);
    void SetCallback(BIO_callback_fn_ex callback, void* arg);
    int GetKind() const;
    BIO* Next() const;
    CBio& Push(BIO* next);
    BIO* Pop();
    int Read(void* buffer, int length);
    int Write(const void* data, int length);
    int Flush();
    // Frees the held chain's BIOs up to stop (stop and what follows stay with its holder).
    void ReleaseChainUntil(BIO* stop);
    // Makes bio the head of a chain of its own: it and its successors leave the chain in front.
    static void CutChainAt(BIO* bio);
    static int KindFromMethodType(int type);

private:
    void Release();

    bool m_bFreeChain = false;
    BIO* m_pBio = nullptr;
};

} // namespace Tavi::Crypto
