#include "core/crypto/tavi_CadesConnectionPara.h"

#include <openssl/crypto.h>

#include <new>

namespace Tavi::Crypto {

namespace {

void Wipe(std::wstring& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

const wchar_t* TextOrNull(const std::wstring& text)
{
    return text.empty() ? nullptr : text.c_str();
}

std::wstring Text(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

// A zero-filled record of type T from the pool.
template <class T>
T* NewRecord(CSmartBufferByte& pool)
{
    unsigned char* memory = pool.Alloc(sizeof(T), true);
    T* record = new (memory) T{};
    record->dwSize = sizeof(T);
    return record;
}

// The record of an address with its authentication (service connection or proxy).
template <class Record>
Record* AddressRecord(CSmartBufferByte& pool, const std::wstring& address, const CCadesAuthPara& auth, bool empty,
                      bool nullWhenEmpty, const wchar_t* Record::*uri, CADES_AUTH_PARA* Record::*authPara)
{
    Record* record = NewRecord<Record>(pool);
    record->*uri = TextOrNull(address);
    // The nested record is null when empty, whatever the caller asked for the outer one.
    record->*authPara = auth.GetPara(pool, true);
    if (nullWhenEmpty && empty)
        return nullptr;
    return record;
}

} // namespace

// ---- CCadesAuthPara --------------------------------------------------------------------------

CCadesAuthPara::CCadesAuthPara(DWORD authType, const std::wstring& userName, const std::wstring& password,
                               const CCertificate* certificate)
    : m_authType(authType), m_userName(userName), m_password(password)
{
    if (certificate)
        m_certificate.Assign(*certificate);
}

CCadesAuthPara::CCadesAuthPara(const CCadesAuthPara& other)
    : m_authType(other.m_authType), m_userName(other.m_userName), m_password(other.m_password)
{
    m_certificate.Assign(other.m_certificate);
}

CCadesAuthPara& CCadesAuthPara::operator=(const CCadesAuthPara& other)
{
    if (this != &other) {
        m_authType = other.m_authType;
        m_userName = other.m_userName;
        SetPassword(other.m_password);
        m_certificate.Assign(other.m_certificate);
    }
    return *this;
}

CCadesAuthPara::~CCadesAuthPara()
{
    Wipe(m_password);
}

void CCadesAuthPara::SetPassword(const std::wstring& password)
{
    Wipe(m_password);
    m_password = password;
}

void CCadesAuthPara::Clear()
{
    m_authType = 0;
    m_userName.clear();
    Wipe(m_password);
}

bool CCadesAuthPara::IsEmpty() const
{
    return m_authType == 0 && m_userName.empty() && m_password.empty() && m_certificate.IsEmpty();
}

CADES_AUTH_PARA* CCadesAuthPara::GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const
{
    CADES_AUTH_PARA* record = NewRecord<CADES_AUTH_PARA>(pool);
    record->dwAuthType = m_authType;
    record->wszUsername = TextOrNull(m_userName);
    record->wszPassword = TextOrNull(m_password);
    record->pClientCertificate = m_certificate.GetCertContext();
    if (nullWhenEmpty && IsEmpty())
        return nullptr;
    return record;
}

void CCadesAuthPara::SetPara(const CADES_AUTH_PARA* para)
{
    if (!para) {
        Clear();
        return;
    }
    m_authType = para->dwAuthType;
    m_userName = Text(para->wszUsername);
    SetPassword(Text(para->wszPassword));
    m_certificate.SetCertContext(para->pClientCertificate);
}

// ---- CCadesServiceConnectionPara -----------------------------------------------------------------

CCadesServiceConnectionPara::CCadesServiceConnectionPara() = default;
CCadesServiceConnectionPara::~CCadesServiceConnectionPara() = default;

void CCadesServiceConnectionPara::Clear()
{
    m_address.clear();
    m_auth.Clear();
}

bool CCadesServiceConnectionPara::IsEmpty() const
{
    return m_address.empty() && m_auth.IsEmpty();
}

CADES_SERVICE_CONNECTION_PARA* CCadesServiceConnectionPara::GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const
{
    return AddressRecord(pool, m_address, m_auth, IsEmpty(), nullWhenEmpty, &CADES_SERVICE_CONNECTION_PARA::wszUri,
                         &CADES_SERVICE_CONNECTION_PARA::pAuthPara);
}

void CCadesServiceConnectionPara::SetPara(const CADES_SERVICE_CONNECTION_PARA* para)
{
    if (!para) {
        Clear();
        return;
    }
    m_address = Text(para->wszUri);
    m_auth.SetPara(para->pAuthPara);
}

// ---- CCadesProxyPara ---------------------------------------------------------------------------

CCadesProxyPara::CCadesProxyPara() = default;
CCadesProxyPara::~CCadesProxyPara() = default;

void CCadesProxyPara::Clear()
{
    m_address.clear();
    m_auth.Clear();
}

bool CCadesProxyPara::IsEmpty() const
{
    return m_address.empty() && m_auth.IsEmpty();
}

CADES_PROXY_PARA* CCadesProxyPara::GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const
{
    return AddressRecord(pool, m_address, m_auth, IsEmpty(), nullWhenEmpty, &CADES_PROXY_PARA::wszProxyUri,
                         &CADES_PROXY_PARA::pProxyAuthPara);
}

void CCadesProxyPara::SetPara(const CADES_PROXY_PARA* para)
{
    if (!para) {
        Clear();
        return;
    }
    m_address = Text(para->wszProxyUri);
    m_auth.SetPara(para->pProxyAuthPara);
}

} // namespace Tavi::Crypto
