// Tavi::Crypto::CCadesAuthPara, CCadesServiceConnectionPara, CCadesProxyPara: the settings by
// which the CAdES library reaches a time-stamp service (authentication, the service's address,
// a proxy), kept between the profile that supplies them and the signing call, and turned into the
// flat records the library reads.
//
// Records are allocated zero-filled from a pool the caller owns and freed with it; their string
// and certificate pointers point into the objects, which must outlive every use of the records
// and stay unchanged meanwhile. Every GetPara allocates new records. The password lives in memory
// only as long as the object and is wiped when it changes or the object goes; nothing here logs it.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/crypto/tavi_Certificate.h"
#include "platform/cades/cades.h"

#include <cstddef>
#include <string>

namespace Tavi::Crypto {

// The flat records the CAdES library reads (platform/cades/cades.h).
using ::CADES_AUTH_PARA;
using ::CADES_PROXY_PARA;
using ::CADES_SERVICE_CONNECTION_PARA;

class CCadesAuthPara {
public:
    // A certificate, when given, is copied (CCertificate::Assign).
    CCadesAuthPara(DWORD authType = 0, const std::wstring& userName = std::wstring(),
                   const std::wstring& password = std::wstring(), const CCertificate* certificate = nullptr);
    CCadesAuthPara(const CCadesAuthPara& other);
    CCadesAuthPara& operator=(const CCadesAuthPara& other);
    virtual ~CCadesAuthPara();

    // Type 0, user name and password emptied; the client certificate stays.
    virtual void Clear();
    // Type 0, both strings empty and no certificate.
    virtual bool IsEmpty() const;
    // A new record from the pool; null instead when nullWhenEmpty is set and IsEmpty holds (the
    // record stays allocated in the pool).
    virtual CADES_AUTH_PARA* GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const;
    // Takes the record's values (null strings read as empty); null calls Clear.
    virtual void SetPara(const CADES_AUTH_PARA* para);

    DWORD GetAuthType() const { return m_authType; }
    void SetAuthType(DWORD type) { m_authType = type; }
    const std::wstring& GetUserName() const { return m_userName; }
    void SetUserName(const std::wstring& name) { m_userName = name; }
    const std::wstring& GetPassword() const { return m_password; }
    void SetPassword(const std::wstring& password);
    const CCertificate& GetClientCertificate() const { return m_certificate; }
    CCertificate& GetClientCertificate() { return m_certificate; }

private:
    DWORD m_authType = 0;
    std::wstring m_userName;
    std::wstring m_password;
    CCertificate m_certificate;
};

// The address of a service and how to authenticate to it.
class CCadesServiceConnectionPara {
public:
    CCadesServiceConnectionPara();
    virtual ~CCadesServiceConnectionPara();

    virtual void Clear();
    virtual bool IsEmpty() const;
    // A new 24-byte record; its authentication record is asked for with null-when-empty set
    // whatever the caller asks.
    virtual CADES_SERVICE_CONNECTION_PARA* GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const;
    virtual void SetPara(const CADES_SERVICE_CONNECTION_PARA* para);

    const std::wstring& GetAddress() const { return m_address; }
    void SetAddress(const std::wstring& address) { m_address = address; }
    const CCadesAuthPara& GetAuthPara() const { return m_auth; }
    CCadesAuthPara& GetAuthPara() { return m_auth; }

private:
    std::wstring m_address;
    CCadesAuthPara m_auth;
};

// The address of a proxy and how to authenticate to it.
class CCadesProxyPara {
public:
    CCadesProxyPara();
    virtual ~CCadesProxyPara();

    virtual void Clear();
    virtual bool IsEmpty() const;
    virtual CADES_PROXY_PARA* GetPara(CSmartBufferByte& pool, bool nullWhenEmpty) const;
    virtual void SetPara(const CADES_PROXY_PARA* para);

    const std::wstring& GetAddress() const { return m_address; }
    void SetAddress(const std::wstring& address) { m_address = address; }
    const CCadesAuthPara& GetAuthPara() const { return m_auth; }
    CCadesAuthPara& GetAuthPara() { return m_auth; }

private:
    std::wstring m_address;
    CCadesAuthPara m_auth;
};

} // namespace Tavi::Crypto
