#include "core/net/tavi_LdapEntry.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

#include <algorithm>
#include <cstring>

TAVI_SOURCE_FILE("src/tavi_LDAP")

namespace Tavi {

void CLdapEntry::SetStringValues(const std::list<std::wstring>& values)
{
    TAVI_TRACE(L"CLdapEntry::SetStringValues");
    m_values.clear();
    for (const std::wstring& s : values) {
        CBlob b;
        b.Assign(s, false);
        m_values.push_back(std::move(b));
    }
    m_type = TypeString;
}

void CLdapEntry::SetBinaryValues(const std::list<CBlob>& values)
{
    TAVI_TRACE(L"CLdapEntry::SetBinaryValues");
    m_values.assign(values.begin(), values.end());
    m_type = TypeBinary;
}

void CLdapEntry::SetBoolValue(int value)
{
    TAVI_TRACE(L"CLdapEntry::SetBoolValue");
    m_values.emplace_back(&value, sizeof value);
    m_type = TypeBool;
}

void CLdapEntry::SetLongValue(int value)
{
    TAVI_TRACE(L"CLdapEntry::SetLongValue");
    m_values.emplace_back(&value, sizeof value);
    m_type = TypeLong;
}

void CLdapEntry::SetDateValue(double value)
{
    TAVI_TRACE(L"CLdapEntry::SetDateValue");
    m_values.emplace_back(&value, sizeof value);
    m_type = TypeDate;
}

const CBlob& CLdapEntry::FirstOf(int type) const
{
    if (m_type != type)
        TAVI_THROW(CLdapEntry, CErrorIdSpec(681, 0),
                   FormatString(L"The value has type %d, not %d", m_type, type));
    if (m_values.empty())
        TAVI_THROW(CLdapEntry, CErrorIdSpec(681, 0), L"The attribute has no value");
    return m_values.front();
}

void CLdapEntry::GetStringValue(std::wstring& value) const
{
    TAVI_TRACE(L"CLdapEntry::GetStringValue");
    if (m_type == TypeNone) {
        value.clear();
        return;
    }
    if (m_type != TypeString)
        TAVI_THROW(CLdapEntry, CErrorIdSpec(681, 0), FormatString(L"The value has type %d, not a string", m_type));
    value = m_values.empty() ? std::wstring() : m_values.front().ToWString();
}

void CLdapEntry::GetStringValues(std::list<std::wstring>& values) const
{
    TAVI_TRACE(L"CLdapEntry::GetStringValues");
    if (m_type != TypeString)
        TAVI_THROW(CLdapEntry, CErrorIdSpec(681, 0), FormatString(L"The value has type %d, not a string", m_type));
    values.clear();
    for (const CBlob& b : m_values)
        values.push_back(b.ToWString());
}

void CLdapEntry::GetBinaryValue(CBlob& value) const
{
    TAVI_TRACE(L"CLdapEntry::GetBinaryValue");
    value = m_values.empty() ? CBlob() : m_values.front();
}

void CLdapEntry::GetBinaryValues(std::list<CBlob>& values) const
{
    TAVI_TRACE(L"CLdapEntry::GetBinaryValues");
    values.assign(m_values.begin(), m_values.end());
}

namespace {

// The first value of the entry read as a T (the bytes it holds, at most sizeof(T)).
template <class T>
T ReadFirst(const CBlob& value)
{
    T v{};
    std::memcpy(&v, value.data(), std::min(value.size(), sizeof v));
    return v;
}

} // namespace

int CLdapEntry::GetBoolValue() const
{
    TAVI_TRACE(L"CLdapEntry::GetBoolValue");
    return ReadFirst<int>(FirstOf(TypeBool));
}

int CLdapEntry::GetLongValue() const
{
    TAVI_TRACE(L"CLdapEntry::GetLongValue");
    return ReadFirst<int>(FirstOf(TypeLong));
}

double CLdapEntry::GetDateValue() const
{
    TAVI_TRACE(L"CLdapEntry::GetDateValue");
    return ReadFirst<double>(FirstOf(TypeDate));
}

} // namespace Tavi
