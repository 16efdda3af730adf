#include "platform/cplib/service_request.h"

namespace velmora::pkiclient {

namespace {

std::wstring Text(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

ServiceRequest::ServiceRequest() = default;
ServiceRequest::~ServiceRequest() = default;

void ServiceRequest::SetServiceAddress(const wchar_t* address)
{
    m_connection.address = Text(address);
}

void ServiceRequest::SetServiceUserName(const wchar_t* name)
{
    m_connection.userName = Text(name);
}

void ServiceRequest::SetServicePassword(const wchar_t* password)
{
    m_connection.password = Text(password);
}

void ServiceRequest::SetServiceAuthType(DWORD type)
{
    m_connection.authType = CheckedAuthType(type);
}

void ServiceRequest::put_ProxyAddress(const wchar_t* address)
{
    m_connection.proxyAddress = Text(address);
}

void ServiceRequest::put_ProxyUserName(const wchar_t* name)
{
    m_connection.proxyUserName = Text(name);
}

void ServiceRequest::put_ProxyPassword(const wchar_t* password)
{
    m_connection.proxyPassword = Text(password);
}

void ServiceRequest::put_ProxyAuthType(DWORD type)
{
    m_connection.proxyAuthType = CheckedAuthType(type);
}

void ServiceRequest::put_ClientCertificate(PCCERT_CONTEXT certificate)
{
    m_connection.SetClientCertificate(certificate);
}

void ServiceRequest::put_Timeout(DWORD milliseconds)
{
    m_connection.timeout = std::chrono::milliseconds(milliseconds ? milliseconds : 60000);
}

void ServiceRequest::Cancel()
{
    m_connection.Cancel();
}

void ServiceRequest::put_CancelFlag(const std::atomic<bool>* flag)
{
    m_connection.SetCancelFlag(flag);
}

} // namespace velmora::pkiclient
