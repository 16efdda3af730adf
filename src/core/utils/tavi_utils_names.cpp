// Tavi::CUtils: name lists and distinguished-name texts (split at separators outside quotation
// marks, name=value pairs, the fixed order of DN parts, normalised DNs and attribute lookups).
#include "core/utils/tavi_utils.h"

#include "core/crypto/tavi_RDNSequence.h"
#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <locale.h>
#include <wctype.h>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

constexpr int kNoName = 530;
constexpr int kUnclosedQuote = 531;
constexpr int kNoValue = 532;
constexpr wchar_t kQuote = L'"';
constexpr const wchar_t* kDNSeparators = L",;";

// The order of DN parts.
constexpr const wchar_t* kDNOrder[] = {L"CN=", L"O=", L"OU=", L"L=", L"S=", L"C=", L"E=", L"DC="};

bool IsSpace(wchar_t c)
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale) {
        return iswspace_l(static_cast<wint_t>(c), locale) != 0;
    }
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& what, const std::wstring& with)
{
    std::wstring out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(what, pos);
        if (hit == std::wstring::npos) {
            out.append(text, pos, std::wstring::npos);
            return out;
        }
        out.append(text, pos, hit - pos);
        out += with;
        pos = hit + what.size();
    }
}

CUtils::NameValuePairs ParseDN(const CUtils::StringList& items)
{
    CUtils::NameValuePairs pairs;
    CUtils::ParseNameValuePairs(items, pairs, false, true, true);
    return pairs;
}

} // namespace

void CUtils::SplitQuoted(const std::wstring& text, StringList& out, const std::wstring& separators)
{
    out.clear();
    bool quoted = false;
    size_t itemStart = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const wchar_t c = text[pos];
        if (c == kQuote) {
            quoted = !quoted;
        } else if (!quoted && separators.find(c) != std::wstring::npos) {
            out.push_back(Trim(text.substr(itemStart, pos - itemStart)));
            itemStart = pos + 1;
        }
    }
    if (quoted) {
        const std::wstring rest = text.substr(itemStart);
        const size_t equals = rest.find(L'=');
        if (equals == std::wstring::npos) {
            TAVI_THROW(CUtils, CErrorIdSpec(kUnclosedQuote, 0), Trim(rest));
        }
        TAVI_THROW(CUtils, CErrorIdSpec(kNoValue, 0), Trim(rest.substr(0, equals)));
    }
    if (!text.empty()) {
        out.push_back(Trim(text.substr(itemStart)));
    }
}

void CUtils::Join(std::wstring& out, const StringList& items, const std::wstring& separator)
{
    out.clear();
    for (const std::wstring& item : items) {
        if (!out.empty()) {
            out += separator;
        }
        out += item;
    }
}

void CUtils::ParseNameValuePairs(const StringList& items, NameValuePairs& out, bool requireValue, bool stripQuotes,
                                 bool undoubleQuotes)
{
    out.clear();
    for (const std::wstring& item : items) {
        const size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) {
            TAVI_THROW(CUtils, CErrorIdSpec(kNoName, 0), item);
        }
        std::wstring name = item.substr(0, equals);
        std::wstring value = item.substr(equals + 1);
        if (stripQuotes) {
            value = Trim(value);
            if (value.size() >= 2 && value.front() == kQuote && value.back() == kQuote) {
                value = value.substr(1, value.size() - 2);
            }
        }
        if (undoubleQuotes) {
            value = ReplaceAll(Trim(value), L"\"\"", L"\"");
        }
        name = Trim(name);
        value = Trim(value);
        if (name.empty()) {
            TAVI_THROW(CUtils, CErrorIdSpec(kNoName, 0), item);
        }
        if (requireValue && value.empty()) {
            TAVI_THROW(CUtils, CErrorIdSpec(kNoValue, 0), name);
        }
        out.emplace_back(std::move(name), std::move(value));
    }
}

void CUtils::FormatNameValuePairs(const NameValuePairs& pairs, StringList& out, const wchar_t* quoteChars,
                                  bool doubleQuotes)
{
    for (const auto& [name, rawValue] : pairs) {
        std::wstring value = doubleQuotes ? ReplaceAll(rawValue, L"\"", L"\"\"") : rawValue;
        if (quoteChars != nullptr && *quoteChars != 0 && value.find_first_of(quoteChars) != std::wstring::npos) {
            value = L"\"" + value + L"\"";
        }
        out.push_back(name + L"=" + value);
    }
}

void CUtils::OrderDNParts(StringList& items)
{
    StringList ordered;
    for (const wchar_t* prefix : kDNOrder) {
        const std::wstring p(prefix);
        for (auto it = items.begin(); it != items.end();) {
            if (it->compare(0, p.size(), p) == 0) {
                ordered.push_back(std::move(*it));
                it = items.erase(it);
            } else {
                ++it;
            }
        }
    }
    ordered.splice(ordered.end(), items);
    items.swap(ordered);
}

std::wstring CUtils::NormalizeDN(const std::wstring& dn, bool allowEmpty)
{
    StringList items;
    SplitQuoted(dn, items, kDNSeparators);
    OrderDNParts(items);
    const NameValuePairs pairs = ParseDN(items);
    if (pairs.empty()) {
        if (allowEmpty) {
            return {};
        }
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    StringList formatted;
    FormatNameValuePairs(pairs, formatted, nullptr, false);
    std::wstring out;
    Join(out, formatted, L", ");
    return out;
}

std::wstring CUtils::GetLeadingRDNValue(const std::wstring& dn, bool allowEmpty)
{
    StringList items;
    SplitQuoted(dn, items, kDNSeparators);
    OrderDNParts(items);
    if (items.size() > 1) {
        items.resize(1);
    }
    const NameValuePairs pairs = ParseDN(items);
    if (pairs.empty()) {
        if (allowEmpty) {
            return {};
        }
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    return pairs.front().second;
}

std::wstring CUtils::GetDNAttribute(const std::wstring& dn, const std::wstring& key, const wchar_t* defaultText)
{
    StringList items;
    SplitQuoted(dn, items, kDNSeparators);
    if (!items.empty()) {
        const std::wstring keyOid = ToLower(ToWide(Crypto::RdnAliasToOid(key, true)));
        for (const auto& [name, value] : ParseDN(items)) {
            if (ToLower(ToWide(Crypto::RdnAliasToOid(name, true))) == keyOid) {
                return value;
            }
        }
    }
    if (defaultText != nullptr) {
        return defaultText;
    }
    TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
}

} // namespace Tavi
