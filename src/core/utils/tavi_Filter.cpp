#include "core/utils/tavi_Filter.h"

#include "core/base/tavi_exception.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

TAVI_SOURCE_FILE("src/tavi_Filter")

namespace Tavi {

namespace {

constexpr int kUnsupportedCriteria = 444;

// Case folding by a fixed C.UTF-8 locale, never the process locale (the user interface changes it).
locale_t FoldLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), FoldLocale())); }
wchar_t Upper(wchar_t c) { return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), FoldLocale())); }

// The character at i of a NUL-terminated text, 0 past its end.
wchar_t At(const std::wstring& s, size_t i) { return i < s.size() ? s[i] : L'\0'; }

// Case-insensitive comparison of at most n characters, starting at offset in a (as _wcsnicmp:
// folded to lower case, a text that ends first is the smaller).
int CompareNoCase(const std::wstring& a, size_t offset, const std::wstring& b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const wchar_t ca = Lower(At(a, offset + i));
        const wchar_t cb = Lower(At(b, i));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == L'\0')
            return 0;
    }
    return 0;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareNoCase(a, 0, b, std::max(a.size(), b.size()) + 1);
}

std::wstring ToUpperText(const std::wstring& s)
{
    std::wstring out(s.c_str()); // up to the first NUL, as a C string
    for (auto& c : out)
        c = Upper(c);
    return out;
}

[[noreturn]] void RaiseUnsupported(int line)
{
    throw CExceptionImplEx<CFilterNode>(s_szTaviSourceFile, line, CErrorIdSpec(kUnsupportedCriteria, 0),
                                        L"Unsupported MATCH_CRITERIA type");
}

bool CompareText(const std::wstring& r, const CFilterEntry& cond)
{
    const std::wstring& v = cond.m_strValue;
    switch (cond.m_nCriteria) {
    case MATCH_EQUAL: return CompareNoCase(r, v) == 0;
    case MATCH_BEGINS_WITH: return CompareNoCase(r, 0, v, v.size()) == 0;
    case MATCH_CONTAINS: return ToUpperText(r).find(ToUpperText(v)) != std::wstring::npos;
    case MATCH_ENDS_WITH:
        if (r.size() < v.size())
            return false;
        return CompareNoCase(r, r.size() - v.size(), v, v.size()) == 0;
    case MATCH_LESS: return r.compare(v) < 0;
    case MATCH_LESS_OR_EQUAL: return r.compare(v) <= 0;
    case MATCH_GREATER: return r.compare(v) > 0;
    case MATCH_GREATER_OR_EQUAL: return r.compare(v) >= 0;
    case MATCH_BETWEEN: return r.compare(cond.m_strUpperBound) <= 0 && r.compare(cond.m_strLowerBound) >= 0;
    default: RaiseUnsupported(__LINE__);
    }
}

// Times compare on the length of the condition value, so that a shorter value stands for a
// whole period (the eight digits of a day, the six of a month).
bool CompareTime(const std::wstring& r, const CFilterEntry& cond)
{
    const std::wstring& v = cond.m_strValue;
    switch (cond.m_nCriteria) {
    case MATCH_EQUAL: return CompareNoCase(r, 0, v, v.size()) == 0;
    case MATCH_LESS: return CompareNoCase(r, 0, v, v.size()) < 0;
    case MATCH_LESS_OR_EQUAL: return CompareNoCase(r, 0, v, v.size()) <= 0;
    case MATCH_GREATER: return CompareNoCase(r, 0, v, v.size()) > 0;
    case MATCH_GREATER_OR_EQUAL: return CompareNoCase(r, 0, v, v.size()) >= 0;
    default: RaiseUnsupported(__LINE__);
    }
}

bool Compare(const std::wstring& r, const CFilterEntry& cond)
{
    return cond.m_nType == FILTER_VALUE_TIME ? CompareTime(r, cond) : CompareText(r, cond);
}

} // namespace

// ---- CFilterEntry ----------------------------------------------------------------------------

CFilterEntry::CFilterEntry() : m_nColumn(-1), m_nCriteria(-1), m_nType(-1) {}

CFilterEntry::CFilterEntry(int column, const std::wstring& columnName, int type, int criteria,
                           const std::wstring& value)
    : m_strValue(value), m_nColumn(column), m_nCriteria(criteria), m_nType(type), m_strColumnName(columnName)
{
}

CFilterEntry::CFilterEntry(const std::wstring& value, int column)
    : m_strValue(value), m_nColumn(column), m_nCriteria(-1), m_nType(-1)
{
}

bool CFilterEntry::operator==(const CFilterEntry& other) const
{
    return m_strValue == other.m_strValue && m_nColumn == other.m_nColumn && m_nCriteria == other.m_nCriteria &&
           m_nType == other.m_nType && m_strUpperBound == other.m_strUpperBound &&
           m_strLowerBound == other.m_strLowerBound && m_strColumnName == other.m_strColumnName;
}

bool CFilterEntry::operator!=(const CFilterEntry& other) const { return !(*this == other); }

void CFilterEntry::Clear()
{
    m_strValue.clear();
    m_nColumn = -1;
    m_nCriteria = -1;
    m_nType = -1;
    m_strUpperBound.clear();
    m_strLowerBound.clear();
    m_strColumnName.clear();
}

bool CFilterEntry::IsActive() const { return m_nCriteria != MATCH_NONE; }

// ---- CFilterNode -----------------------------------------------------------------------------

CFilterNode::CFilterNode(int mode) : m_nMode(mode) {}

void CFilterNode::SetMode(int mode) { m_nMode = mode; }

int CFilterNode::GetMode() const { return m_nMode; }

int CFilterNode::GetActiveEntryCount() const
{
    int n = 0;
    for (const auto& e : m_listEntries)
        if (e.IsActive())
            ++n;
    return n;
}

bool CFilterNode::Match(const std::list<CFilterEntry>& row) const
{
    bool result = true;
    for (const auto& cond : m_listEntries) {
        if (!cond.IsActive())
            continue;
        result = false;
        for (auto it = row.begin(); it != row.end() && !result; ++it)
            if (it->m_nColumn == -1 || it->m_nColumn == cond.m_nColumn)
                result = Compare(it->m_strValue, cond);
        if ((result && (m_nMode & FILTER_MODE_ANY)) || (!result && (m_nMode & FILTER_MODE_ALL)))
            break;
    }
    if (m_nMode & FILTER_MODE_NOT)
        result = !result;
    return result;
}

bool CFilterNode::Match(const CFilterEntry& rowEntry) const { return Match(std::list<CFilterEntry>{rowEntry}); }

// ---- CFilter ---------------------------------------------------------------------------------

CFilter::CFilter() : CFilterNode(FILTER_MODE_ALL) {}

bool CFilter::Match(const std::list<CFilterEntry>& row) const { return CFilterNode::Match(row); }

bool CFilter::Match(const CFilterEntry& rowEntry) const { return CFilterNode::Match(rowEntry); }

} // namespace Tavi
