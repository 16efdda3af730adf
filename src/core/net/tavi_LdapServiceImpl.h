// CLdapServiceImpl: the work behind Tavi::CLdapService: the command text, the connection over
// libldap and the rows of the result.
#pragma once

#include "core/net/tavi_LdapEntry.h"
#include "core/net/tavi_LdapInfo.h"
#include "platform/win/wintypes.h"

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tavi {

class CLdapServiceImpl {
public:
    using Row = std::map<std::wstring, CLdapEntry>;

    CLdapServiceImpl() = default;
    virtual ~CLdapServiceImpl();

    void SetCommandString(const std::wstring& command) { m_command = command; }
    void SetLdapURL(const std::wstring& url);
    void SetAttributes(const std::wstring& attributes) { m_attributes = attributes; }
    void SetAttributes(const std::list<std::wstring>& attributes);
    void SetFilter(const std::wstring& filter) { m_filter = filter; }
    void SetScope(int scope) { m_scope = scope; }
    void SetPassword(const std::wstring& password) { m_password = password; }
    void SetPageSize(int pageSize) { m_pageSize = pageSize; }
    int GetPageSize() const { return m_pageSize; }
    void SetTimeout(DWORD milliseconds) { m_timeoutMs = milliseconds; }
    std::wstring PrepareCommandText();

    // Prepares the command (32000 when there is none); a settings record without the local
    // domain replaces it by a subtree search below its server and base name for
    // distinguishedName and the certificate attribute of storeType, with its credentials.
    // Failures: 683 wrapping the cause.
    void Connect(const CLdapInfo* settings, const wchar_t* storeType);
    int GetCount() const;
    Row GetItem(int index) const;
    void CloseConnection();

private:
    std::wstring m_command;
    std::wstring m_basePath;
    std::wstring m_user;
    std::wstring m_password;
    std::wstring m_attributes;
    std::wstring m_filter;
    int m_scope = 0;
    int m_pageSize = 0;
    DWORD m_timeoutMs = 0;
    std::optional<std::vector<Row>> m_rows; // empty until a search ran
};

} // namespace Tavi
