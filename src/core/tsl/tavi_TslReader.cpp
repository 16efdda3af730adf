// The trust service list reader. Element names are compared as the engine gives them in the ANSI
// code page (UTF-8 here).
#include "core/tsl/tavi_TslReader.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_blob.h"
#include "core/utils/tavi_utils.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "platform/win/unicode.h"

#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <mutex>

namespace Tavi::Crypto {

namespace {

const char* const kVersion = "Версия";
const char* const kDate = "Дата";
const char* const kCa = "УдостоверяющийЦентр";
const char* const kName = "Название";
const char* const kEmail = "ЭлектроннаяПочта";
const char* const kShortName = "КраткоеНазвание";
const char* const kInn = "ИНН";
const char* const kOgrn = "ОГРН";
const char* const kRegistryNumber = "РеестровыйНомер";
const char* const kComplexes = "ПрограммноАппаратныеКомплексы";
const char* const kPseudonym = "Псевдоним";
const char* const kToolsClass = "КлассСредствЭП";
const char* const kCaTools = "СредстваУЦ";
const char* const kAddress = "Адрес";
const char* const kCountry = "Страна";
const char* const kRegion = "Регион";
const char* const kCode = "Код";
const char* const kIndex = "Индекс";
const char* const kStreet = "УлицаДом";
const char* const kCity = "Город";
const char* const kKeys = "КлючиУполномоченныхЛиц";
const char* const kKeyId = "ИдентификаторКлюча";
const char* const kCrlAddresses = "АдресаСписковОтзыва";
const char* const kCertificates = "Сертификаты";
const char* const kData = "Данные";

std::mutex& CacheLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<CTsl>& Kept()
{
    static std::vector<CTsl> kept;
    return kept;
}

std::int32_t WToI(const std::wstring& text)
{
    return static_cast<std::int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

// The element names of the document in Windows-1251, as the XML engine gives names.
bool Is(const CXMLNode& node, const char* name)
{
    static std::mutex lock;
    static std::map<const char*, std::string> converted;
    std::string ansi;
    {
        const std::lock_guard guard(lock);
        auto it = converted.find(name);
        if (it == converted.end()) {
            it = converted.emplace(name, CIconv::ConvertString(CIconv::m_strUTF8, CIconv::m_strCP1251, name)).first;
        }
        ansi = it->second;
    }
    return node.GetAnsiName() == ansi;
}

std::wstring Text(const CXMLNode& node)
{
    return node.GetValue();
}

// The text after the first part equal to the element name, in the first `head` bytes.
std::wstring HeadValue(const std::wstring& path, std::size_t head, const char* element)
{
    std::ifstream in(velmora::win::WideToUtf8(path), std::ios::binary);
    if (!in) {
        CBlob probe;
        probe.LoadFromFile(path); // raises the file's error
    }
    std::string bytes(head, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(head));
    bytes.resize(std::strlen(bytes.c_str()));
    std::wstring text;
    if (!velmora::win::TryUtf8ToWide(bytes, text)) {
        // A multi-byte character cut at the end of the head: decode what is whole.
        while (!bytes.empty() && !velmora::win::TryUtf8ToWide(bytes, text)) {
            bytes.pop_back();
        }
    }
    CUtils::StringList parts;
    CUtils::SplitQuoted(text, parts, L"<>");
    const std::wstring wanted = velmora::win::Utf8ToWide(element);
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (*it == wanted) {
            return ++it == parts.end() ? std::wstring() : *it;
        }
    }
    return std::wstring();
}

CTslAddress ReadAddress(const CXMLNode& element)
{
    CTslAddress address;
    for (const CXMLNode* child : element.GetChildren()) {
        if (Is(*child, kCountry)) {
            address.m_strCountry = Text(*child);
        } else if (Is(*child, kRegion)) {
            for (const CXMLNode* part : child->GetChildren()) {
                if (Is(*part, kCode)) {
                    address.m_nRegionCode = WToI(Text(*part));
                } else if (Is(*part, kName)) {
                    address.m_strRegionName = Text(*part);
                }
            }
        } else if (Is(*child, kIndex)) {
            address.m_nIndex = WToI(Text(*child));
        } else if (Is(*child, kStreet)) {
            address.m_strStreet = Text(*child);
        } else if (Is(*child, kCity)) {
            address.m_strCity = Text(*child);
        }
    }
    return address;
}

struct Found {
    CCertificate certificate;
    std::wstring keyId;
};

void ReadKeys(const CXMLNode& keys, bool first, CTslRecord& scratch, std::map<std::vector<BYTE>, Found>& found)
{
    for (const CXMLNode* key : keys.GetChildren()) {
        for (const CXMLNode* child : key->GetChildren()) {
            if (first && Is(*child, kKeyId)) {
                scratch.m_strKeyId = Text(*child);
            } else if (first && Is(*child, kCrlAddresses)) {
                for (const CXMLNode* address : child->GetChildren()) {
                    scratch.m_crlAddresses.push_back(Text(*address));
                }
            } else if (Is(*child, kCertificates)) {
                for (const CXMLNode* certificate : child->GetChildren()) {
                    for (const CXMLNode* data : certificate->GetChildren()) {
                        if (!Is(*data, kData)) {
                            continue;
                        }
                        CBlob der;
                        der.FromBase64(velmora::win::WideToUtf8(Text(*data)));
                        CCertificate made;
                        made.CreateCertificateContext(der, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
                        // The same certificate twice gives one record.
                        found.emplace(std::vector<BYTE>(der.GetData(), der.GetData() + der.GetSize()),
                                      Found{made, scratch.m_strKeyId});
                    }
                }
            }
        }
    }
}

void ReadCa(const CXMLNode& ca, const std::wstring& version, const std::wstring& date, std::vector<CTsl>& kept)
{
    const CTsl parser;
    CTslRecord scratch;
    scratch.m_nVersion = WToI(version);
    scratch.m_date = parser.ParseDate(date);
    std::map<std::vector<BYTE>, Found> found;
    for (const CXMLNode* child : ca.GetChildren()) {
        if (Is(*child, kName)) {
            scratch.m_strName = Text(*child);
        } else if (Is(*child, kEmail)) {
            scratch.m_strEmail = Text(*child);
        } else if (Is(*child, kShortName)) {
            scratch.m_strShortName = Text(*child);
        } else if (Is(*child, kInn)) {
            scratch.m_strInn = Text(*child);
        } else if (Is(*child, kOgrn)) {
            scratch.m_strOgrn = Text(*child);
        } else if (Is(*child, kRegistryNumber)) {
            scratch.m_nRegistryNumber = WToI(Text(*child));
        } else if (Is(*child, kComplexes)) {
            std::size_t index = 0;
            for (const CXMLNode* complex : child->GetChildren()) {
                const bool first = index++ == 0;
                for (const CXMLNode* part : complex->GetChildren()) {
                    if (first && Is(*part, kPseudonym)) {
                        scratch.m_strPseudonym = Text(*part);
                    } else if (first && Is(*part, kToolsClass)) {
                        scratch.m_strSignatureToolsClass = Text(*part);
                    } else if (first && Is(*part, kCaTools)) {
                        scratch.m_strCaTools = Text(*part);
                    } else if (first && Is(*part, kAddress)) {
                        scratch.m_addresses.push_back(ReadAddress(*part));
                    } else if (Is(*part, kKeys)) {
                        ReadKeys(*part, first, scratch, found);
                    }
                }
            }
        }
    }
    for (const auto& [der, item] : found) {
        CTsl tsl;
        CTslRecord& record = *tsl.GetRecord();
        record = scratch;
        record.m_strKeyId = item.keyId;
        record.m_certificates.clear();
        record.m_certificates.push_back(item.certificate);
        kept.push_back(tsl);
    }
}

} // namespace

std::wstring GetTslVersion(const std::wstring& path)
{
    return HeadValue(path, 300, kVersion);
}

std::wstring GetTslDate(const std::wstring& path)
{
    return HeadValue(path, 400, kDate);
}

void LoadTslCAList(std::vector<CTsl>& out, const std::wstring& path, TslProgressCallback progress, std::uintptr_t user)
{
    const std::lock_guard lock(CacheLock());
    std::vector<CTsl>& kept = Kept();
    if (!kept.empty()) {
        out = kept;
        return;
    }
    out.clear();
    CXMLEngineLibXML2 engine;
    const std::int32_t loaded = engine.LoadFromFile(path, progress, user);
    const std::int32_t base = loaded / 200;
    std::wstring version;
    std::wstring date;
    const auto& children = engine.GetChildren();
    const std::int32_t count = static_cast<std::int32_t>(children.size());
    for (std::int32_t i = 0; i < count; ++i) {
        if (progress != nullptr) {
            std::int32_t percent = (100 - base) * i / count + base;
            progress(&percent, user);
        }
        const CXMLNode& child = *children[static_cast<std::size_t>(i)];
        if (Is(child, kVersion)) {
            version = Text(child);
        } else if (Is(child, kDate)) {
            date = Text(child);
        } else if (Is(child, kCa)) {
            ReadCa(child, version, date, kept);
        }
    }
    out = kept;
}

void ClearTslCache()
{
    const std::lock_guard lock(CacheLock());
    Kept().clear();
}

} // namespace Tavi::Crypto
