#include "core/net/tavi_LdapServiceImpl.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "platform/net/ldap.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <set>

TAVI_SOURCE_FILE("src/tavi_LDAP")

namespace Tavi {

namespace {

// Attributes whose values are binary whatever their bytes (certificates, CRLs, photos, ids).
const std::set<std::string>& BinaryAttributes()
{
    static const std::set<std::string> names = {
        "usercertificate",   "cacertificate",     "certificaterevocationlist", "authorityrevocationlist",
        "deltarevocationlist", "crosscertificatepair", "usersmimecertificate",  "userpkcs12",
        "jpegphoto",         "photo",             "thumbnailphoto",           "objectguid",
        "objectsid",         "audio",             "supportedalgorithms",
    };
    return names;
}

std::string LowerAscii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "userCertificate;binary" -> "usercertificate"
std::string BaseName(const std::string& description) { return LowerAscii(description.substr(0, description.find(';'))); }

bool HasBinaryOption(const std::string& description)
{
    return LowerAscii(description).find(";binary") != std::string::npos;
}

std::wstring Trim(const std::wstring& s)
{
    const size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos)
        return {};
    return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

struct Query {
    std::wstring basePath;
    std::wstring filter;
    std::vector<std::wstring> attributes;
    int scope = 3;
};

[[noreturn]] void BadCommand(const wchar_t* why)
{
    TAVI_THROW(CLdapServiceImpl, CErrorIdSpec(32000, 0), why);
}

// "<base path>;filter;attributes[;scope]". The filter ends where its parentheses balance (its
// values carry parentheses only escaped), so attribute options such as ";binary" survive.
Query ParseCommand(const std::wstring& command)
{
    Query q;
    if (command.empty() || command[0] != L'<')
        BadCommand(L"The command does not start with a base path");
    size_t gt = 1;
    while (gt < command.size() && command[gt] != L'>')
        gt += command[gt] == L'\\' ? 2 : 1;
    if (gt >= command.size() || gt + 1 >= command.size() || command[gt + 1] != L';')
        BadCommand(L"The base path is not closed");
    q.basePath = command.substr(1, gt - 1);
    size_t pos = gt + 2;
    size_t filterEnd;
    if (pos < command.size() && command[pos] == L'(') {
        int depth = 0;
        filterEnd = pos;
        for (; filterEnd < command.size(); ++filterEnd) {
            const wchar_t c = command[filterEnd];
            if (c == L'\\') {
                ++filterEnd;
            } else if (c == L'(') {
                ++depth;
            } else if (c == L')' && --depth == 0) {
                ++filterEnd;
                break;
            }
        }
        if (depth != 0)
            BadCommand(L"The filter's parentheses do not balance");
    } else {
        filterEnd = command.find(L';', pos);
        if (filterEnd == std::wstring::npos)
            filterEnd = command.size();
    }
    q.filter = command.substr(pos, filterEnd - pos);
    if (filterEnd >= command.size() || command[filterEnd] != L';')
        BadCommand(L"The command has no attribute list");
    std::wstring rest = command.substr(filterEnd + 1);
    const size_t last = rest.rfind(L';');
    if (last != std::wstring::npos) {
        const std::wstring word = CUtils::ToLower(Trim(rest.substr(last + 1)));
        const int scope = word == L"base" ? 1 : word == L"onelevel" ? 2 : word == L"subtree" ? 3 : 0;
        if (scope) {
            q.scope = scope;
            rest.erase(last);
        }
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t comma = rest.find(L',', start);
        if (comma == std::wstring::npos)
            comma = rest.size();
        const std::wstring name = Trim(rest.substr(start, comma - start));
        if (!name.empty())
            q.attributes.push_back(name);
        start = comma + 1;
    }
    return q;
}

struct Target {
    std::string uri;
    std::string dn;
};

// "LDAP://host[:port][/dn]", "LDAP://dn" (no server) or "LDAP:///dn"; port 636 and "LDAPS://"
// use TLS from the start.
Target ParseBasePath(const std::wstring& basePath)
{
    const std::wstring lower = CUtils::ToLower(basePath);
    bool ldaps = false;
    size_t pos;
    if (lower.rfind(L"ldap://", 0) == 0) {
        pos = 7;
    } else if (lower.rfind(L"ldaps://", 0) == 0) {
        pos = 8;
        ldaps = true;
    } else {
        TAVI_THROW(CLdapServiceImpl, CErrorIdSpec(32000, 0), L"The base path is not an LDAP path");
    }
    std::wstring server;
    std::wstring dn;
    const size_t slash = basePath.find(L'/', pos);
    const std::wstring head = basePath.substr(pos, slash == std::wstring::npos ? std::wstring::npos : slash - pos);
    if (head.find(L'=') != std::wstring::npos) {
        dn = basePath.substr(pos); // serverless: the path is the name
    } else {
        server = head;
        if (slash != std::wstring::npos)
            dn = basePath.substr(slash + 1);
    }
    const size_t colon = server.rfind(L':');
    if (colon != std::wstring::npos && server.find(L']') == std::wstring::npos) {
        const std::wstring port = server.substr(colon + 1);
        if (port == L"636")
            ldaps = true;
        if (port.empty() || port == L"0")
            server.erase(colon);
    }
    Target t;
    t.uri = (ldaps ? "ldaps://" : "ldap://") + ToAnsi(server);
    t.dn = ToAnsi(dn);
    return t;
}

CLdapEntry MakeEntry(const std::string& requested, const std::vector<const velmora::net::LdapAttribute*>& found)
{
    CLdapEntry entry;
    std::vector<const std::string*> values;
    bool binary = HasBinaryOption(requested) || BinaryAttributes().count(BaseName(requested)) != 0;
    for (const auto* attribute : found) {
        binary = binary || HasBinaryOption(attribute->name);
        for (const std::string& v : attribute->values)
            values.push_back(&v);
    }
    if (values.empty())
        return entry; // no value: type 0
    std::list<std::wstring> texts;
    if (!binary) {
        for (const std::string* v : values) {
            std::wstring w;
            if (v->find('\0') != std::string::npos || !velmora::win::TryUtf8ToWide(*v, w)) {
                binary = true; // bytes that are not text stay bytes
                break;
            }
            texts.push_back(std::move(w));
        }
    }
    if (binary) {
        std::list<CBlob> blobs;
        for (const std::string* v : values)
            blobs.emplace_back(v->data(), v->size());
        entry.SetBinaryValues(blobs);
    } else {
        entry.SetStringValues(texts);
    }
    return entry;
}

CLdapServiceImpl::Row MakeRow(const velmora::net::LdapEntry& result, const std::vector<std::string>& requested)
{
    CLdapServiceImpl::Row row;
    const bool all = requested.empty() || (requested.size() == 1 && requested[0] == "*");
    if (all) {
        for (const auto& attribute : result.attributes)
            row.emplace(ToWide(attribute.name), MakeEntry(attribute.name, {&attribute}));
        return row;
    }
    for (const std::string& name : requested) {
        std::vector<const velmora::net::LdapAttribute*> found;
        for (const auto& attribute : result.attributes)
            if (BaseName(attribute.name) == BaseName(name))
                found.push_back(&attribute);
        CLdapEntry entry;
        if (found.empty() && BaseName(name) == "distinguishedname") {
            entry.SetStringValues({ToWide(result.dn)});
        } else {
            entry = MakeEntry(name, found);
        }
        row.emplace(ToWide(name), entry); // the first of equal names stays
    }
    return row;
}

} // namespace

CLdapServiceImpl::~CLdapServiceImpl() { CloseConnection(); }

void CLdapServiceImpl::SetLdapURL(const std::wstring& url)
{
    CUtils::StringList fields;
    CUtils::SplitQuoted(url, fields, L"?");
    auto it = fields.begin();
    if (it == fields.end())
        return;
    m_basePath = *it++;
    if (it != fields.end())
        SetAttributes(*it++);
    if (it != fields.end()) {
        const std::wstring word = CUtils::ToLower(*it++);
        if (word == L"base")
            m_scope = 1;
        else if (word == L"one")
            m_scope = 2;
        else if (word == L"sub")
            m_scope = 3;
        else if (!word.empty()) {
            CExceptionImplEx<CLdapServiceImpl> unknown(s_szTaviSourceFile, __LINE__, CErrorIdSpec(32000, 0), word);
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, unknown);
        }
    }
    if (it != fields.end())
        SetFilter(*it);
}

void CLdapServiceImpl::SetAttributes(const std::list<std::wstring>& attributes)
{
    std::wstring joined;
    CUtils::Join(joined, attributes, L",");
    m_attributes = joined;
}

std::wstring CLdapServiceImpl::PrepareCommandText()
{
    if (!m_command.empty())
        return m_command;
    if (m_basePath.empty() || m_filter.empty() || m_attributes.empty())
        return {};
    m_command = L"<" + m_basePath + L">;" + m_filter + L";" + m_attributes;
    if (m_scope == 1)
        m_command += L";base";
    else if (m_scope == 2)
        m_command += L";oneLevel";
    else if (m_scope == 3)
        m_command += L";subtree";
    return m_command;
}

void CLdapServiceImpl::Connect(const CLdapInfo* settings, const wchar_t* storeType)
{
    TAVI_TRY
    {
        std::wstring command = PrepareCommandText();
        if (command.empty())
            TAVI_THROW(CLdapServiceImpl, CErrorIdSpec(32000, 0));
        velmora::net::LdapConnectOptions options;
        std::wstring user = m_user;
        std::wstring password = m_password;
        if (settings && !settings->IsUsedLocalDomain) {
            user = settings->User;
            password = settings->Password;
            const bool userStore = storeType && std::wstring(storeType) == L"USER_AD";
            m_command = L"<LDAP://" + settings->Host + L":" + std::to_wstring(settings->Port) + L"/" + settings->DN +
                        L">;(objectClass=*);distinguishedName," +
                        (userStore ? L"userCertificate" : L"userSMIMECertificate") + L";subtree";
            command = m_command;
            options.startTls = settings->UseStartTls;
            options.allowCleartextBind = settings->AllowCleartextBind;
        }

        const Query query = ParseCommand(command);
        const Target target = ParseBasePath(query.basePath);
        options.uri = target.uri;
        options.bindDn = ToAnsi(user);
        options.password = ToAnsi(password);
        options.timeout = std::chrono::milliseconds(m_timeoutMs);

        velmora::net::LdapSearchRequest request;
        request.base = target.dn;
        request.scope = query.scope == 1   ? velmora::net::LdapScope::Base
                        : query.scope == 2 ? velmora::net::LdapScope::OneLevel
                                           : velmora::net::LdapScope::Subtree;
        request.filter = ToAnsi(query.filter);
        for (const std::wstring& a : query.attributes)
            request.attributes.push_back(ToAnsi(a));
        request.pageSize = m_pageSize;

        CloseConnection();
        std::vector<velmora::net::LdapEntry> found;
        try {
            velmora::net::LdapConnection connection(options);
            found = connection.Search(request);
        } catch (const velmora::net::LdapError& e) {
            TAVI_THROW(CLdapServiceImpl, CErrorIdSpec(static_cast<int>(e.win32Code()), 2), ToWide(std::string(e.what())));
        }
        std::vector<Row> rows;
        rows.reserve(found.size());
        for (const auto& entry : found)
            rows.push_back(MakeRow(entry, request.attributes));
        m_rows = std::move(rows);
    }
    TAVI_CATCH_WRAP(CLdapServiceImpl, 683, std::wstring())
}

int CLdapServiceImpl::GetCount() const
{
    if (!m_rows)
        TAVI_THROW(CLdapServiceImpl, CErrorIdSpec(static_cast<int>(E_POINTER), 2), L"No search result");
    return static_cast<int>(m_rows->size());
}

CLdapServiceImpl::Row CLdapServiceImpl::GetItem(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return (*m_rows)[static_cast<size_t>(index)];
}

void CLdapServiceImpl::CloseConnection() { m_rows.reset(); }

} // namespace Tavi
