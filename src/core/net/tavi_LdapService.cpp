#include "core/net/tavi_LdapService.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/net/tavi_LdapServiceImpl.h"
#include "platform/net/ldap.h"

TAVI_SOURCE_FILE("src/tavi_LDAP")

namespace Tavi {

CLdapService::CLdapService(const std::wstring& command) : m_pImpl(new CLdapServiceImpl)
{
    TAVI_TRACE(L"CLdapService::CLdapService");
    m_pImpl->SetCommandString(command);
}

CLdapService::~CLdapService() { delete m_pImpl; }

void CLdapService::SetCommandString(const std::wstring& command)
{
    TAVI_TRACE(L"CLdapService::SetCommandString");
    m_pImpl->SetCommandString(command);
}

std::wstring CLdapService::GetCommandString()
{
    TAVI_TRACE(L"CLdapService::GetCommandString");
    return m_pImpl->PrepareCommandText();
}

void CLdapService::SetLdapURL(const std::wstring& url)
{
    TAVI_TRACE(L"CLdapService::SetLdapURL");
    m_pImpl->SetLdapURL(url);
}

void CLdapService::SetAttributes(const std::wstring& attributes)
{
    TAVI_TRACE(L"CLdapService::SetAttributes");
    m_pImpl->SetAttributes(attributes);
}

void CLdapService::SetAttributes(const std::list<std::wstring>& attributes)
{
    TAVI_TRACE(L"CLdapService::SetAttributes");
    m_pImpl->SetAttributes(attributes);
}

void CLdapService::SetFilter(const std::wstring& filter)
{
    TAVI_TRACE(L"CLdapService::SetFilter");
    m_pImpl->SetFilter(filter);
}

void CLdapService::SetScope(int scope)
{
    TAVI_TRACE(L"CLdapService::SetScope");
    m_pImpl->SetScope(scope);
}

void CLdapService::SetPassword(const std::wstring& password) { m_pImpl->SetPassword(password); }

void CLdapService::SetPageSize(int pageSize) { m_pImpl->SetPageSize(pageSize); }

int CLdapService::GetPageSize() const { return m_pImpl->GetPageSize(); }

void CLdapService::SetTimeout(DWORD milliseconds) { m_pImpl->SetTimeout(milliseconds); }

std::wstring CLdapService::PrepareCommandText()
{
    TAVI_TRACE(L"CLdapService::PrepareCommandText");
    return m_pImpl->PrepareCommandText();
}

void CLdapService::Connect(const CLdapInfo* settings, const wchar_t* storeType)
{
    TAVI_TRACE(L"CLdapService::Connect");
    m_pImpl->Connect(settings, storeType);
}

int CLdapService::GetCount() const { return m_pImpl->GetCount(); }

std::map<std::wstring, CLdapEntry> CLdapService::GetItem(int index) const
{
    TAVI_TRACE(L"CLdapService::GetItem");
    return m_pImpl->GetItem(index);
}

void CLdapService::CloseConnection()
{
    TAVI_TRACE(L"CLdapService::CloseConnection");
    m_pImpl->CloseConnection();
}

std::wstring CLdapService::EscapeFilterValue(const std::wstring& value)
{
    return ToWide(velmora::net::EscapeFilterValue(ToAnsi(value)));
}

} // namespace Tavi
