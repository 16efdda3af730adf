#include "platform/net/ldap.h"

#include "platform/win/winerror.h"

#include <lber.h>
#include <ldap.h>

#include <cstdio>

namespace velmora::net {

namespace {

constexpr std::chrono::milliseconds kDefaultConnectTimeout{30000};
constexpr std::chrono::milliseconds kDefaultOperationTimeout{120000};

timeval ToTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

std::string Message(const char* operation, int rc, LDAP* ld)
{
    std::string text = std::string(operation) + ": " + ldap_err2string(rc);
    char* diagnostic = nullptr;
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
        if (*diagnostic)
            text += std::string(" (") + diagnostic + ")";
        ldap_memfree(diagnostic);
    }
    return text;
}

[[noreturn]] void Raise(const char* operation, int rc, LDAP* ld)
{
    throw LdapError(rc, Message(operation, rc, ld));
}

struct MessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;

} // namespace

LdapError::LdapError(int ldapCode, const std::string& message) : std::runtime_error(message), m_ldapCode(ldapCode) {}

DWORD LdapError::win32Code() const
{
    switch (m_ldapCode) {
    case LDAP_INVALID_CREDENTIALS:
        return ERROR_LOGON_FAILURE;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
        return ERROR_DS_SERVER_DOWN;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
        return ERROR_TIMEOUT;
    case LDAP_FILTER_ERROR:
        return ERROR_DS_FILTER_UNKNOWN;
    case LDAP_NO_SUCH_OBJECT:
        return ERROR_DS_NO_SUCH_OBJECT;
    case LDAP_CONFIDENTIALITY_REQUIRED:
    case LDAP_STRONG_AUTH_REQUIRED:
        return ERROR_DS_CONFIDENTIALITY_REQUIRED;
    case LDAP_SIZELIMIT_EXCEEDED:
        return ERROR_DS_SIZELIMIT_EXCEEDED;
    case LDAP_INSUFFICIENT_ACCESS:
        return ERROR_DS_INSUFF_ACCESS_RIGHTS;
    case LDAP_NO_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case LDAP_PARAM_ERROR:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_DS_GENERIC_ERROR;
    }
}

struct LdapConnection::Handle {
    LDAP* ld = nullptr;
    ~Handle()
    {
        if (ld)
            ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
};

LdapConnection::LdapConnection(const LdapConnectOptions& options)
    : m_handle(std::make_unique<Handle>()),
      m_timeout(options.timeout.count() > 0 ? options.timeout : kDefaultOperationTimeout)
{
    const std::string uri = options.uri.empty() ? std::string("ldap://") : options.uri;
    const timeval network = ToTimeval(options.timeout.count() > 0 ? options.timeout : kDefaultConnectTimeout);
    const timeval operation = ToTimeval(m_timeout);
    auto open = [&] {
        const int rc = ldap_initialize(&m_handle->ld, uri.c_str());
        if (rc != LDAP_SUCCESS)
            Raise("ldap_initialize", rc, nullptr);
        LDAP* ld = m_handle->ld;
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
        ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
        // The server's certificate is always checked.
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        if (!options.caFile.empty())
            ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, options.caFile.c_str());
        int server = 0;
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server);
        return ld;
    };
    LDAP* ld = open();

    m_secure = uri.compare(0, 8, "ldaps://") == 0;
    const bool passwordBind = !options.bindDn.empty();
    int rc = LDAP_SUCCESS;
    if (!m_secure && (options.startTls || passwordBind)) {
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc == LDAP_SUCCESS) {
            m_secure = true;
        } else if (options.startTls || !options.allowCleartextBind) {
            // The password is never sent in the clear unless the settings allow it.
            const std::string why = Message("ldap_start_tls_s", rc, ld);
            throw LdapError(options.startTls ? rc : LDAP_CONFIDENTIALITY_REQUIRED,
                            options.startTls ? why : "a simple bind needs TLS, which failed: " + why);
        } else {
            // The failed StartTLS may have left the connection unusable: start again in the clear.
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            m_handle->ld = nullptr;
            ld = open();
        }
    }

    if (passwordBind) {
        berval cred{};
        cred.bv_val = const_cast<char*>(options.password.c_str());
        cred.bv_len = options.password.size();
        rc = ldap_sasl_bind_s(ld, options.bindDn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
        if (rc != LDAP_SUCCESS)
            Raise("ldap_sasl_bind_s", rc, ld);
    }
}

LdapConnection::~LdapConnection() = default;

std::vector<LdapEntry> LdapConnection::Search(const LdapSearchRequest& request)
{
    LDAP* ld = m_handle->ld;
    std::vector<char*> attrs;
    for (const auto& a : request.attributes)
        attrs.push_back(const_cast<char*>(a.c_str()));
    attrs.push_back(nullptr);
    const int scope = request.scope == LdapScope::Base       ? LDAP_SCOPE_BASE
                      : request.scope == LdapScope::OneLevel ? LDAP_SCOPE_ONELEVEL
                                                             : LDAP_SCOPE_SUBTREE;
    timeval limit = ToTimeval(m_timeout);

    std::vector<LdapEntry> entries;
    berval* cookie = nullptr;
    auto freeCookie = [&cookie] {
        if (cookie)
            ber_bvfree(cookie);
        cookie = nullptr;
    };
    do {
        LDAPControl* page = nullptr;
        LDAPControl* controls[2] = {nullptr, nullptr};
        if (request.pageSize > 0) {
            const int rc = ldap_create_page_control(ld, static_cast<ber_int_t>(request.pageSize), cookie, 0, &page);
            if (rc != LDAP_SUCCESS) {
                freeCookie();
                Raise("ldap_create_page_control", rc, ld);
            }
            controls[0] = page;
        }
        LDAPMessage* raw = nullptr;
        const int rc = ldap_search_ext_s(ld, request.base.c_str(), scope, request.filter.c_str(),
                                         request.attributes.empty() ? nullptr : attrs.data(), 0,
                                         page ? controls : nullptr, nullptr, &limit, 0, &raw);
        MessagePtr result(raw);
        if (page)
            ldap_control_free(page);
        freeCookie();
        if (rc != LDAP_SUCCESS)
            Raise("ldap_search_ext_s", rc, ld);

        for (LDAPMessage* e = ldap_first_entry(ld, result.get()); e; e = ldap_next_entry(ld, e)) {
            LdapEntry entry;
            if (char* dn = ldap_get_dn(ld, e)) {
                entry.dn = dn;
                ldap_memfree(dn);
            }
            BerElement* ber = nullptr;
            for (char* name = ldap_first_attribute(ld, e, &ber); name; name = ldap_next_attribute(ld, e, ber)) {
                LdapAttribute attribute;
                attribute.name = name;
                if (berval** values = ldap_get_values_len(ld, e, name)) {
                    for (berval** v = values; *v; ++v)
                        attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
                    ldap_value_free_len(values);
                }
                ldap_memfree(name);
                entry.attributes.push_back(std::move(attribute));
            }
            if (ber)
                ber_free(ber, 0);
            entries.push_back(std::move(entry));
        }

        if (request.pageSize > 0) {
            LDAPControl** returned = nullptr;
            int code = LDAP_SUCCESS;
            const int parsed = ldap_parse_result(ld, result.get(), &code, nullptr, nullptr, nullptr, &returned, 0);
            if (parsed != LDAP_SUCCESS)
                Raise("ldap_parse_result", parsed, ld);
            LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
            if (response) {
                ber_int_t estimate = 0;
                berval next{};
                if (ldap_parse_pageresponse_control(ld, response, &estimate, &next) == LDAP_SUCCESS && next.bv_len > 0)
                    cookie = ber_bvdup(&next);
                if (next.bv_val)
                    ber_memfree(next.bv_val);
            }
            if (returned)
                ldap_controls_free(returned);
        }
    } while (cookie);
    return entries;
}

std::string EscapeFilterValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '*':
        case '(':
        case ')':
        case '\\':
        case '\0': {
            char buf[4];
            std::snprintf(buf, sizeof buf, "\\%02x", static_cast<unsigned char>(c));
            out += buf;
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

} // namespace velmora::net
