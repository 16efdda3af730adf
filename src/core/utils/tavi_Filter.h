// Filters of list views: per-column conditions (CFilterEntry) combined by a node (CFilterNode);
// CFilter is the node a view keeps (all conditions must hold). A row to be tested is itself a
// list of CFilterEntry objects, one per column, each carrying the column's text.
#pragma once

#include <list>
#include <string>

namespace Tavi {

// How a condition compares the row's text with its value.
enum MATCH_CRITERIA : int {
    MATCH_NONE = 0, // condition inactive
    MATCH_EQUAL = 1,
    MATCH_BEGINS_WITH = 2,
    MATCH_CONTAINS = 3,
    MATCH_ENDS_WITH = 4,
    MATCH_LESS = 6,
    MATCH_LESS_OR_EQUAL = 7,
    MATCH_GREATER = 8,
    MATCH_GREATER_OR_EQUAL = 9,
    MATCH_BETWEEN = 10,
};

// Value types. A time is text whose prefixes order like times (generalized time): an equality
// condition with the eight digits of a day matches any time of that day. Any type other than
// FILTER_VALUE_TIME is text.
enum : int {
    FILTER_VALUE_TEXT = 1,
    FILTER_VALUE_TIME = 2,
};

// Mode bits of a node.
enum : int {
    FILTER_MODE_ALL = 1, // a failing condition decides: the row fails
    FILTER_MODE_ANY = 2, // a matching condition decides: the row passes
    FILTER_MODE_NOT = 4, // the result is negated
};

class CFilterEntry {
public:
    // Cleared: strings empty; column, criterion and type -1.
    CFilterEntry();
    // A condition; the bounds are empty.
    CFilterEntry(int column, const std::wstring& columnName, int type, int criteria, const std::wstring& value);
    // A column of a row: criterion and type -1, the other strings empty.
    CFilterEntry(const std::wstring& value, int column);
    virtual ~CFilterEntry() = default;
    CFilterEntry(const CFilterEntry&) = default;
    CFilterEntry& operator=(const CFilterEntry&) = default;

    // All seven members equal (strings exactly, case included).
    virtual bool operator==(const CFilterEntry& other) const;
    virtual bool operator!=(const CFilterEntry& other) const;
    virtual void Clear();
    // True when the criterion is not MATCH_NONE (so also for -1).
    virtual bool IsActive() const;

    std::wstring m_strValue; // condition: the value to compare with; row: the column's text
    int m_nColumn;           // -1 = any column
    int m_nCriteria;         // MATCH_CRITERIA
    int m_nType;             // FILTER_VALUE_*
    std::wstring m_strUpperBound;
    std::wstring m_strLowerBound;
    std::wstring m_strColumnName;
};

class CFilterNode {
public:
    explicit CFilterNode(int mode);
    virtual ~CFilterNode() = default;
    CFilterNode(const CFilterNode&) = default;
    CFilterNode& operator=(const CFilterNode&) = default;

    virtual void SetMode(int mode);
    virtual int GetMode() const;
    virtual int GetActiveEntryCount() const;
    // Whether the row passes. Raises 444 ("Unsupported MATCH_CRITERIA type") when an active
    // condition has a criterion that its type does not support.
    virtual bool Match(const std::list<CFilterEntry>& row) const;
    virtual bool Match(const CFilterEntry& rowEntry) const;

    std::list<CFilterEntry> m_listEntries; // the conditions, in insertion order
    int m_nMode;
};

class CFilter : public CFilterNode {
public:
    CFilter();
    ~CFilter() override = default;
    CFilter(const CFilter&) = default;
    CFilter& operator=(const CFilter&) = default;

    bool Match(const std::list<CFilterEntry>& row) const override;
    bool Match(const CFilterEntry& rowEntry) const override;
};

} // namespace Tavi
