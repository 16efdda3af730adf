// The data of one trust-service-list record: one accredited certification authority with one of
// its certificates, and the postal addresses of its first hardware-software complex.
#pragma once

#include "core/crypto/tavi_Certificate.h"
#include "platform/win/filetime.h"

#include <cstdint>
#include <list>
#include <string>
#include <tuple>
#include <vector>

namespace Tavi::Crypto {

struct CTslAddress {
    std::wstring m_strCountry;     // "Страна"
    std::int32_t m_nRegionCode = 0; // "Код" inside "Регион"
    std::wstring m_strRegionName;  // "Название" inside "Регион"
    std::int32_t m_nIndex = 0;      // "Индекс"
    std::wstring m_strStreet;      // "УлицаДом"
    std::wstring m_strCity;        // "Город"
};

struct CTslRecord {
    std::int32_t m_nVersion = 0;
    SYSTEMTIME m_date{};
    std::wstring m_strName;
    std::wstring m_strShortName;
    std::wstring m_strEmail;
    std::wstring m_strPseudonym;
    std::wstring m_strSignatureToolsClass;
    std::wstring m_strCaTools;
    std::wstring m_strKeyId;
    std::wstring m_strInn;
    std::wstring m_strOgrn;
    std::int32_t m_nRegistryNumber = 0;
    std::vector<std::wstring> m_crlAddresses;
    std::vector<CTslAddress> m_addresses;
    std::list<std::tuple<std::wstring, std::int32_t, std::int64_t>> m_list1; // left empty by the reader
    std::list<std::tuple<std::wstring, std::int32_t, std::int64_t>> m_list2; // left empty by the reader
    std::list<CCertificate> m_certificates;
    std::list<CCertificate> m_certificates2; // left empty by the reader
};

} // namespace Tavi::Crypto
