// Tavi::CLdapEntry: the typed values of one attribute of a directory search row.
// Types: 0 none, 1 strings (each value the UTF-16LE code units of one string), 2 binary,
// 3 boolean (32-bit, -1 true), 4 long (32-bit), 5 date (8-byte OLE automation date).
// Typed reads of the wrong type, or of an entry without values, raise 681.
#pragma once

#include "core/base/tavi_blob.h"

#include <list>
#include <string>
#include <vector>

namespace Tavi {

class CLdapEntry {
public:
    enum Type : int { TypeNone = 0, TypeString = 1, TypeBinary = 2, TypeBool = 3, TypeLong = 4, TypeDate = 5 };

    CLdapEntry() = default;
    CLdapEntry(const CLdapEntry&) = default;
    CLdapEntry& operator=(const CLdapEntry&) = default;
    virtual ~CLdapEntry() = default;

    void SetStringValues(const std::list<std::wstring>& values);
    void SetBinaryValues(const std::list<CBlob>& values);
    void SetBoolValue(int value);
    void SetLongValue(int value);
    void SetDateValue(double value);

    // Type 0: empty; type 1: the first value (empty when none); others raise 681.
    void GetStringValue(std::wstring& value) const;
    void GetStringValues(std::list<std::wstring>& values) const;
    // The first value of any type, or an empty blob.
    void GetBinaryValue(CBlob& value) const;
    void GetBinaryValues(std::list<CBlob>& values) const;
    int GetBoolValue() const;
    int GetLongValue() const;
    double GetDateValue() const;
    int GetType() const { return m_type; }

private:
    const CBlob& FirstOf(int type) const;

    std::vector<CBlob> m_values;
    int m_type = TypeNone;
};

} // namespace Tavi
