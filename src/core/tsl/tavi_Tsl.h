// CTsl: one record of the trust service list (a CA and one of its certificates). Copies share the
// record; the sub-list is copied with the object.
#pragma once

#include "core/tsl/tavi_TslRecord.h"

#include <memory>
#include <string>
#include <vector>

namespace Tavi::Crypto {

class CTsl {
public:
    CTsl() : m_record(std::make_shared<CTslRecord>()) {}
    CTsl(const CTsl&) = default;
    CTsl& operator=(const CTsl&) = default;
    virtual ~CTsl() { ReleaseRecord(); }

    virtual bool IsEmpty() const { return m_record == nullptr; }
    virtual void ReleaseRecord() { m_record.reset(); }
    // An ISO date and time at fixed positions (year 0-3, month 5-6, day 8-9, hour 11-12, minute
    // 14-15, second 17-18; non-digits give 0, separators are not checked). A text shorter than 17
    // characters raises std::out_of_range.
    virtual SYSTEMTIME ParseDate(const std::wstring& text) const;
    virtual bool IsTsl() const { return true; }

    CTslRecord* GetRecord() const { return m_record.get(); }
    std::vector<CTsl>& GetSubList() { return m_subList; }

private:
    std::shared_ptr<CTslRecord> m_record;
    std::vector<CTsl> m_subList;
};

} // namespace Tavi::Crypto
