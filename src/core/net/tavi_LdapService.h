// Tavi::CLdapService: one directory search, described by an LDAP URL or a command text of the
// form "<LDAP://host:port/base>;filter;attributes;scope", run over libldap (CLdapServiceImpl does
// the work; this facade traces and forwards). The result is a list of rows, each a map from the
// requested attribute names to their typed values.
//
// Certificate and CRL attributes (and any requested with ";binary") come as binary values, the
// others as text with all their values. Values put into a filter must be escaped with
// EscapeFilterValue (RFC 4515).
#pragma once

#include "core/net/tavi_LdapEntry.h"
#include "core/net/tavi_LdapInfo.h"
#include "platform/win/wintypes.h"

#include <list>
#include <map>
#include <string>

namespace Tavi {

class CLdapServiceImpl;

class CLdapService {
public:
    explicit CLdapService(const std::wstring& command = std::wstring());
    virtual ~CLdapService();
    CLdapService(const CLdapService&) = delete;
    CLdapService& operator=(const CLdapService&) = delete;

    void SetCommandString(const std::wstring& command);
    std::wstring GetCommandString();
    // Fields separated by '?': base path, attributes, scope word ("base", "one", "sub"), filter.
    void SetLdapURL(const std::wstring& url);
    void SetAttributes(const std::wstring& attributes);
    void SetAttributes(const std::list<std::wstring>& attributes);
    void SetFilter(const std::wstring& filter);
    // 1 base, 2 one level, 3 subtree.
    void SetScope(int scope);
    void SetPassword(const std::wstring& password);
    void SetPageSize(int pageSize);
    int GetPageSize() const;
    // The time-out of the connection and of each operation (0: the defaults).
    void SetTimeout(DWORD milliseconds);
    std::wstring PrepareCommandText();
    // Runs the search (see CLdapServiceImpl::Connect). storeType "USER_AD" selects
    // userCertificate in the search a settings record makes, anything else userSMIMECertificate.
    void Connect(const CLdapInfo* settings, const wchar_t* storeType);
    int GetCount() const;
    std::map<std::wstring, CLdapEntry> GetItem(int index) const;
    void CloseConnection();

    // A value made safe for a filter (RFC 4515).
    static std::wstring EscapeFilterValue(const std::wstring& value);

private:
    CLdapServiceImpl* m_pImpl;
};

} // namespace Tavi
