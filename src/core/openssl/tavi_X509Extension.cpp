#include "core/openssl/tavi_X509Extension.h"

#include "core/openssl/tavi_OpenSSLThrow.h"

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

void CX509Extension::Set(X509_EXTENSION* ext)
{
    if (ext == nullptr) {
        Reset(false);
        return;
    }
    X509_EXTENSION* copy = X509_EXTENSION_dup(ext);
    if (copy == nullptr)
        TAVI_THROW_OPENSSL(CX509Extension);
    Reset(false);
    m_pExt = copy;
}

void CX509Extension::Reset(bool create)
{
    X509_EXTENSION_free(m_pExt);
    m_pExt = nullptr;
    if (create) {
        m_pExt = X509_EXTENSION_new();
        if (m_pExt == nullptr)
            TAVI_THROW_OPENSSL(CX509Extension);
    }
}

CX509Extensions& CX509Extensions::BuildStack()
{
    Reset(true);
    for (const CX509Extension& ext : *this)
        if (sk_X509_EXTENSION_push(m_stack, ext.Self().Get()) == 0)
            TAVI_THROW_OPENSSL(CX509Extensions);
    return *this;
}

void CX509Extensions::Decode(const CBlob& der)
{
    Reset(false);
    const unsigned char* p = der.GetData();
    STACK_OF(X509_EXTENSION)* decoded = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(der.GetSize()));
    if (decoded == nullptr)
        TAVI_THROW_OPENSSL(CX509Extensions);
    // The list holds copies; the decoded elements are released here and the stack is kept empty.
    try {
        const int count = sk_X509_EXTENSION_num(decoded);
        for (int i = 0; i < count; ++i)
            emplace_back(sk_X509_EXTENSION_value(decoded, i));
    } catch (...) {
        sk_X509_EXTENSION_pop_free(decoded, X509_EXTENSION_free);
        throw;
    }
    sk_X509_EXTENSION_pop_free(decoded, X509_EXTENSION_free);
    Reset(true);
}

void CX509Extensions::Reset(bool create)
{
    sk_X509_EXTENSION_free(m_stack);
    m_stack = nullptr;
    if (create) {
        m_stack = sk_X509_EXTENSION_new_null();
        if (m_stack == nullptr)
            TAVI_THROW_OPENSSL(CX509Extensions);
    }
}

} // namespace Tavi::Crypto
