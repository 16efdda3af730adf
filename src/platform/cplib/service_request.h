// The part of a time-stamp or OCSP request that is about reaching the service: a proxy and its
// credentials, the TLS client certificate, the time-out and cancelling. The requests of both
// client libraries derive from it and add the service's own address and credentials.
#pragma once

#include "platform/cplib/service_exchange.h"

#include <atomic>

namespace velmora::pkiclient {

class ServiceRequest {
public:
    // The authentication values of both libraries.
    enum enumAuthTypes : DWORD {
        AuthNone = 0,
        AuthBasic = 1,
        AuthNTLM = 2,
        AuthDigest = 8,
        AuthNegotiate = 16,
    };

    ServiceRequest(const ServiceRequest&) = delete;
    ServiceRequest& operator=(const ServiceRequest&) = delete;

    // Strings: null reads as empty.
    void put_ProxyAddress(const wchar_t* address);
    void put_ProxyUserName(const wchar_t* name);
    void put_ProxyPassword(const wchar_t* password);
    // enumAuthTypes; another value raises ERROR_INVALID_PARAMETER.
    void put_ProxyAuthType(DWORD type);
    // Presented on HTTPS; the request keeps its own reference.
    void put_ClientCertificate(PCCERT_CONTEXT certificate);
    // The total time of one exchange in milliseconds (0: 60 s).
    void put_Timeout(DWORD milliseconds);

    // Ends a running Send (or the next one) with ERROR_CANCELLED; callable from any thread.
    void Cancel();
    // A flag of the caller's that cancels the same way; it must outlive the request's use.
    void put_CancelFlag(const std::atomic<bool>* flag);

    // The HTTP status of the last exchange (0 when no answer came), also after Send raised.
    long get_HTTPStatus() const { return m_httpStatus; }

protected:
    ServiceRequest();
    ~ServiceRequest();

    // The service's own address and credentials.
    void SetServiceAddress(const wchar_t* address);
    void SetServiceUserName(const wchar_t* name);
    void SetServicePassword(const wchar_t* password);
    void SetServiceAuthType(DWORD type);

    ServiceConnection m_connection;
    long m_httpStatus = 0;
};

} // namespace velmora::pkiclient
