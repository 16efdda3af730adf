// One LDAP connection over OpenLDAP's libldap: the stand-in for the directory provider behind the
// core's LDAP search.
//
// Base, scope, filter and attribute list travel to the server as separate fields of the search
// request (never pasted into one text). A simple bind with a password is made only over TLS
// (ldaps, or StartTLS, tried by itself for such a bind) unless the caller allows cleartext binds;
// without a user the search runs anonymously. Paged results (RFC 2696) when a page size is given.
// Every operation has a time-out.
//
// Failures raise LdapError with the LDAP result code, the Win32 code callers see (ERROR_DS_*) and
// libldap's message.
#pragma once

#include "platform/win/wintypes.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

class LdapError : public std::runtime_error {
public:
    LdapError(int ldapCode, const std::string& message);
    int ldapCode() const { return m_ldapCode; }
    // The Win32 code of the LDAP result (as Windows' LdapMapErrorToWin32 gives it).
    DWORD win32Code() const;

private:
    int m_ldapCode;
};

enum class LdapScope { Base = 0, OneLevel = 1, Subtree = 2 };

struct LdapConnectOptions {
    // "ldap://host:port" or "ldaps://host:port"; an empty host uses libldap's configured default.
    std::string uri;
    // StartTLS must succeed before anything else is sent.
    bool startTls = false;
    // Empty: anonymous.
    std::string bindDn;
    std::string password;
    // A password may cross the network in the clear (no TLS).
    bool allowCleartextBind = false;
    // PEM file of the roots that TLS trusts; empty: libldap's configured ones (ldap.conf).
    std::string caFile;
    // Connect and per-operation time-out; 0: 30 s to connect, 120 s per operation.
    std::chrono::milliseconds timeout{0};
};

struct LdapSearchRequest {
    std::string base;
    LdapScope scope = LdapScope::Subtree;
    std::string filter = "(objectClass=*)";
    // Empty: all user attributes.
    std::vector<std::string> attributes;
    // 0: one plain search; otherwise pages of this many entries.
    int pageSize = 0;
};

struct LdapAttribute {
    std::string name; // as the server returned it, options included ("userCertificate;binary")
    std::vector<std::string> values;
};

struct LdapEntry {
    std::string dn;
    std::vector<LdapAttribute> attributes;
};

class LdapConnection {
public:
    explicit LdapConnection(const LdapConnectOptions& options);
    ~LdapConnection();
    LdapConnection(const LdapConnection&) = delete;
    LdapConnection& operator=(const LdapConnection&) = delete;

    std::vector<LdapEntry> Search(const LdapSearchRequest& request);
    // True when the connection runs over TLS (ldaps or StartTLS).
    bool Secure() const { return m_secure; }

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    bool m_secure = false;
    std::chrono::milliseconds m_timeout;
};

// A value made safe for a search filter (RFC 4515): '*', '(', ')', '\' and NUL become \2a, \28,
// \29, \5c and \00.
std::string EscapeFilterValue(std::string_view value);

} // namespace velmora::net
