// Tavi::CUtils: string conversions, case conversion, the verification-status and operation-text
// code maps, file-name masks as regular expressions and the regular-expression search.
#include "core/utils/tavi_utils.h"

#include "core/base/tavi_CompiledPcrePattern.h"
#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <locale.h>
#include <wctype.h>

#include <memory>
#include <new>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

// Case conversion uses a fixed C.UTF-8 locale, never the process locale (the user interface
// changes that). Null only when the locale is missing; then only ASCII letters convert.
locale_t CaseLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

std::wstring ConvertCase(const std::wstring& text, bool upper)
{
    const locale_t locale = CaseLocale();
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (locale)
            c = static_cast<wchar_t>(upper ? towupper_l(static_cast<wint_t>(c), locale)
                                           : towlower_l(static_cast<wint_t>(c), locale));
        else if (upper && c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        else if (!upper && c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

// Narrow text converts through wide text; bytes that are not UTF-8 are kept as they are, and
// only their ASCII letters convert.
std::string ConvertCase(const std::string& text, bool upper)
{
    std::wstring wide;
    std::string out;
    if (velmora::win::TryUtf8ToWide(text, wide) && velmora::win::TryWideToUtf8(ConvertCase(wide, upper), out))
        return out;
    out = text;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The verification status of a successful CAdES result, and the offset of the failure reasons.
constexpr int VS_CADES_SUCCESS = 1;
constexpr int kCadesReasonBase = 100;

struct OperationText {
    unsigned long operation;
    int textId;
};

constexpr OperationText kOperationTexts[] = {
    {1, 641},    {2, 642},    {4, 643},    {8, 643},    {16, 643},   {64, 643},   {128, 643},
    {256, 643},  {512, 643},  {8192, 643}, {16384, 643}, {32, 649},  {1024, 645}, {2048, 646},
    {4096, 647}, {32768, 648},
};

[[noreturn]] void RaiseSearchError(const std::wstring& message)
{
    TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), message);
}

} // namespace

std::string CUtils::ToAnsi(const std::string& text) { return text; }

std::string CUtils::ToAnsi(const std::wstring& text) { return Tavi::ToAnsi(text); }

std::wstring CUtils::ToWide(const std::string& text) { return Tavi::ToWide(text); }

std::wstring CUtils::ToWide(const std::wstring& text) { return text; }

std::string CUtils::ToUtf8(const std::wstring& text)
{
    return CIconv::ConvertFromWString(CIconv::GetWideCharset(), CIconv::m_strUTF8, text);
}

std::string CUtils::ToUpper(const std::string& text) { return ConvertCase(text, true); }

std::wstring CUtils::ToUpper(const std::wstring& text) { return ConvertCase(text, true); }

std::string CUtils::ToLower(const std::string& text) { return ConvertCase(text, false); }

std::wstring CUtils::ToLower(const std::wstring& text) { return ConvertCase(text, false); }

std::list<std::wstring>& CUtils::ToStdStringList(const std::list<CString>& from, std::list<std::wstring>& to)
{
    to.clear();
    for (const CString& s : from)
        to.push_back(s.str());
    return to;
}

std::list<CString>& CUtils::ToCStringList(const std::list<std::wstring>& from, std::list<CString>& to)
{
    to.clear();
    for (const std::wstring& s : from)
        to.emplace_back(s);
    return to;
}

void CUtils::SwapMaps(std::map<std::string, std::wstring>& narrowMap, std::map<std::wstring, std::wstring>& wideMap)
{
    std::map<std::wstring, std::wstring> wideCopy;
    for (const auto& [key, value] : narrowMap)
        wideCopy[ToWide(key)] = value;
    std::map<std::string, std::wstring> narrowCopy;
    for (const auto& [key, value] : wideMap)
        narrowCopy[ToAnsi(key)] = value;
    narrowMap.swap(narrowCopy);
    wideMap.swap(wideCopy);
}

int CUtils::ToVerifyStatus(int cadesResult)
{
    return cadesResult == 0 ? VS_CADES_SUCCESS : cadesResult + kCadesReasonBase;
}

int CUtils::FromVerifyStatus(int status)
{
    if (status == VS_CADES_SUCCESS)
        return 0;
    if (status > kCadesReasonBase)
        return status - kCadesReasonBase;
    return -1;
}

bool CUtils::GetOperationText(std::wstring& text, unsigned long operation)
{
    for (const auto& entry : kOperationTexts) {
        if (entry.operation == operation) {
            text = GetResourceErrorText(entry.textId);
            return true;
        }
    }
    text.clear();
    return false;
}

// The expression matches the whole name: "*.txt" takes "report.txt" but neither "a.txt.bak" nor
// ".txt", and a bypass mask "*.corp" does not take "x.corp.evil.com".
std::wstring CUtils::EscapeRegex(const std::wstring& mask, bool /*unused*/)
{
    // Backslash first, so that the backslashes inserted later are not escaped again.
    static const wchar_t kSpecial[] = L"\\^$.[](){}|+";
    std::wstring escaped;
    escaped.reserve(mask.size() * 2);
    for (wchar_t c : mask) {
        if (c == L'*')
            escaped += L".+";
        else if (c == L'?')
            escaped += L'.';
        else if (std::wstring_view(kSpecial).find(c) != std::wstring_view::npos) {
            escaped += L'\\';
            escaped += c;
        } else {
            escaped += c;
        }
    }
    return L"\\A(?:" + escaped + L")\\z";
}

// A search (not anchored unless the pattern is). Without a compiled pattern, the pattern is
// compiled for UTF-8 and, when the search is not case-sensitive, caseless: the text and the
// pattern keep their case, so escapes such as \d or \w keep their meaning and the offsets point
// into the text as given. A caller's compiled pattern is used as it stands; for a search that is
// not case-sensitive the text is upper-cased for it.
bool CUtils::RegexSearch(const std::wstring& text, const std::wstring& pattern, CCompiledPcrePattern* compiled,
                         std::vector<std::pair<int, int>>* matches, int start, unsigned options, bool caseSensitive)
{
    if (matches)
        matches->clear();

    const std::string subject = ToUtf8(caseSensitive || !compiled ? text : ToUpper(text));
    std::unique_ptr<CCompiledPcrePattern> own;
    if (!compiled) {
        int compileOptions = CCompiledPcrePattern::PCRE_UTF8;
        if (!caseSensitive)
            compileOptions |= CCompiledPcrePattern::PCRE_CASELESS;
        own = std::make_unique<CCompiledPcrePattern>(ToUtf8(pattern), compileOptions, 0);
        compiled = own.get();
    }

    pcre2_code* code = compiled->GetCompiled();
    if (!code)
        RaiseSearchError(compiled->GetErrorText());
    compiled->GetStudyData();
    pcre2_match_data* matchData = compiled->GetMatchData();
    if (!matchData)
        throw std::bad_alloc();

    // A negative start becomes a huge offset, which PCRE2 refuses as a bad offset.
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               static_cast<PCRE2_SIZE>(static_cast<long long>(start)),
                               CCompiledPcrePattern::ToPcre2MatchOptions(options), matchData, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL)
        return false;
    if (rc < 0)
        RaiseSearchError(CCompiledPcrePattern::GetErrorMessage(rc));

    if (matches) {
        // rc 0: more groups than the output vector holds; its pairs are all filled.
        const uint32_t pairs = rc == 0 ? pcre2_get_ovector_count(matchData) : static_cast<uint32_t>(rc);
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
        auto offset = [](PCRE2_SIZE value) { return value == PCRE2_UNSET ? -1 : static_cast<int>(value); };
        for (uint32_t i = 0; i < pairs; ++i)
            matches->emplace_back(offset(ovector[2 * i]), offset(ovector[2 * i + 1]));
    }
    return true;
}

} // namespace Tavi
