// CX509Name over OpenSSL's X509_NAME.
#include "core/crypto/tavi_X509Name.h"

#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

TAVI_SOURCE_FILE("..\\src\\crypto\\tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
[[noreturn]] void RaiseOpenSsl()
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    TAVI_THROW(CX509Name, CErrorIdSpec(velmora::win::Utf8ToWide(text), 4));
}

int StringType(const std::string& oid)
{
    static const char* const numeric[] = {"1.2.643.3.131.1.1", "1.2.643.100.1", "1.2.643.100.5", "1.2.643.100.3"};
    for (const char* n : numeric) {
        if (oid == n) {
            return V_ASN1_NUMERICSTRING;
        }
    }
    return oid == "2.5.4.6" ? V_ASN1_PRINTABLESTRING : MBSTRING_UTF8;
}
} // namespace

CX509Name::CX509Name() : m_name(X509_NAME_new()) {}

CX509Name::CX509Name(const std::vector<CX509NameEntry>& entries) : m_name(X509_NAME_new())
{
    for (const CX509NameEntry& entry : entries) {
        ASN1_OBJECT* object = OBJ_txt2obj(entry.m_oid.c_str(), 1);
        const std::string value = velmora::win::WideToUtf8(entry.m_value);
        const int ok = object != nullptr &&
                       X509_NAME_add_entry_by_OBJ(m_name, object, StringType(entry.m_oid),
                                                  reinterpret_cast<const unsigned char*>(value.data()),
                                                  static_cast<int>(value.size()), -1, entry.m_set);
        ASN1_OBJECT_free(object);
        if (!ok) {
            X509_NAME_free(m_name);
            m_name = nullptr;
            RaiseOpenSsl();
        }
    }
}

CX509Name::CX509Name(const CX509Name& other) : m_name(X509_NAME_dup(other.m_name)) {}

CX509Name& CX509Name::operator=(const CX509Name& other)
{
    if (this != &other) {
        X509_NAME* copy = X509_NAME_dup(other.m_name);
        X509_NAME_free(m_name);
        m_name = copy;
    }
    return *this;
}

CX509Name::~CX509Name()
{
    X509_NAME_free(m_name);
}

int CX509Name::GetEntryCount() const
{
    return m_name == nullptr ? 0 : X509_NAME_entry_count(m_name);
}

void CX509Name::Encode(CBlob& out) const
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(m_name, &der);
    if (length < 0) {
        RaiseOpenSsl();
    }
    out.Assign(der, static_cast<size_t>(length));
    OPENSSL_free(der);
}

} // namespace Tavi::Crypto
