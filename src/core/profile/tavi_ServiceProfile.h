// The connection records of network services: CAuthParams (an address with its authentication),
// CServiceProfile (service and proxy authentication, proxy switch, client certificate and its
// PIN) and CWebServiceProfile (a service profile that also says whether the profiles are
// synchronised with the service).
//
// Plain value records: setters store what they are given, nothing is validated. Passwords and
// PINs are narrow (UTF-8) text in memory; stores keep them only through ProtectStoredPassword.
// Flags are 0 or 1 (the getters give the stored number; 1 means on).
#pragma once

#include "core/base/tavi_blob.h"

#include <string>

namespace Tavi::TaviProfile {

// SERVICE_AUTH_TYPE numbers of the service authentication: 0 anonymous, 1 basic, 2 digest,
// 4 NTLM, 8 negotiate.
class CAuthParams {
public:
    CAuthParams() = default;
    CAuthParams(const CAuthParams&) = default;
    CAuthParams& operator=(const CAuthParams&) = default;
    virtual ~CAuthParams();
    virtual void Clear();

    // "ANONYMOUS", "BASIC", "DIGEST", "NTLM", "NEGOTIATE"; another number gives empty text.
    static std::wstring AuthTypeToText(int authType);
    // The number of the word, ignoring case; another word gives 0.
    static int TextToAuthType(const std::wstring& text);

    std::wstring m_address;
    int m_authType = 0;
    std::wstring m_userName;
    std::string m_password;

protected:
    // The words "ANONYMOUS", "BASIC", "DIGEST", "NTLM", "NEGOTIATE" with the numbers a class gives
    // them (in that order).
    static std::wstring WordOf(const int (&numbers)[5], int authType);
    static int NumberOf(const int (&numbers)[5], const std::wstring& text);
};

class CServiceProfile {
public:
    CServiceProfile() = default;
    CServiceProfile(const CServiceProfile&) = default;
    CServiceProfile& operator=(const CServiceProfile&) = default;
    virtual ~CServiceProfile();

    // Every member back to its default, the client certificate's PIN included.
    virtual void Clear();

    virtual const std::wstring& GetID() const { return m_id; }
    virtual void SetID(const std::wstring& id) { m_id = id; }
    virtual const std::wstring& GetServiceAddress() const { return m_service.m_address; }
    virtual void SetServiceAddress(const std::wstring& v) { m_service.m_address = v; }
    virtual int GetServiceAuthType() const { return m_service.m_authType; }
    virtual void SetServiceAuthType(int v) { m_service.m_authType = v; }
    virtual const std::wstring& GetUserName() const { return m_service.m_userName; }
    virtual void SetUserName(const std::wstring& v) { m_service.m_userName = v; }
    virtual const std::string& GetPassword() const { return m_service.m_password; }
    virtual void SetPassword(const std::string& v) { m_service.m_password = v; }
    virtual const std::wstring& GetProxyAddress() const { return m_proxy.m_address; }
    virtual void SetProxyAddress(const std::wstring& v) { m_proxy.m_address = v; }
    virtual int GetProxyAuthType() const { return m_proxy.m_authType; }
    virtual void SetProxyAuthType(int v) { m_proxy.m_authType = v; }
    virtual const std::wstring& GetProxyUserName() const { return m_proxy.m_userName; }
    virtual void SetProxyUserName(const std::wstring& v) { m_proxy.m_userName = v; }
    virtual const std::string& GetProxyPassword() const { return m_proxy.m_password; }
    virtual void SetProxyPassword(const std::string& v) { m_proxy.m_password = v; }
    virtual int GetUseProxy() const { return m_useProxy; }
    virtual void SetUseProxy(int v) { m_useProxy = v; }
    virtual int GetUseClientCertificate() const { return m_useClientCertificate; }
    virtual void SetUseClientCertificate(int v) { m_useClientCertificate = v; }
    // The encoded client certificate (DER); empty when there is none.
    virtual const CBlob& GetClientCertificate() const { return m_clientCertificate; }
    virtual void SetClientCertificate(const CBlob& v) { m_clientCertificate = v; }
    virtual const std::string& GetClientCertificatePIN() const { return m_clientCertificatePin; }
    virtual void SetClientCertificatePIN(const std::string& v) { m_clientCertificatePin = v; }

protected:
    std::wstring m_id;
    CAuthParams m_service;
    CAuthParams m_proxy;
    int m_useProxy = 0;
    int m_useClientCertificate = 0;
    CBlob m_clientCertificate;
    std::string m_clientCertificatePin;
};

class CWebServiceProfile : public CServiceProfile {
public:
    CWebServiceProfile() = default;
    // The base part copied; SynchronizeWithService 0.
    explicit CWebServiceProfile(const CServiceProfile& base) : CServiceProfile(base) {}
    CWebServiceProfile(const CWebServiceProfile&) = default;
    CWebServiceProfile& operator=(const CWebServiceProfile&) = default;
    ~CWebServiceProfile() override;

    // The base's Clear, and SynchronizeWithService 0.
    void Clear() override;

    virtual int GetSynchronizeWithService() const { return m_synchronizeWithService; }
    virtual void SetSynchronizeWithService(int v) { m_synchronizeWithService = v; }

private:
    int m_synchronizeWithService = 0;
};

} // namespace Tavi::TaviProfile
