// The trust service list reader: the quick head read, the full read of a small list (two CAs, two
// complexes, two certificates under one key), the kept list, dates, and documents that must not
// reach the network or expand entities.
#include "core/tsl/tavi_TslReader.h"

#include "core/base/tavi_blob.h"
#include "platform/capi/cert_name_string.h"
#include "platform/win/unicode.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace {

using Tavi::Crypto::CTsl;
using Tavi::Crypto::GetTslDate;
using Tavi::Crypto::GetTslVersion;
using Tavi::Crypto::LoadTslCAList;
using velmora::test::MakeTestCert;

std::string Base64(const velmora::test::DerBytes& der)
{
    return Tavi::CBlob(der.data(), der.size()).ToBase64(nullptr, nullptr, 0);
}

struct Document {
    velmora::test::TempDir dir;
    std::wstring Write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return velmora::win::Utf8ToWide(path.string());
    }
};

std::string Certificate(const velmora::test::DerBytes& der)
{
    return "<Сертификат><Отпечаток>00</Отпечаток><Данные>" + Base64(der) + "</Данные></Сертификат>";
}

class Tsl : public ::testing::Test {
protected:
    void SetUp() override { Tavi::Crypto::ClearTslCache(); }
    void TearDown() override { Tavi::Crypto::ClearTslCache(); }

    std::string SmallList()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<АккредитованныеУдостоверяющиеЦентры>\n"
               "<Версия>42</Версия>\n<Дата>2013-07-05T12:30:15</Дата>\n"
               "<УдостоверяющийЦентр>"
               "<Название>Первый УЦ</Название><ЭлектроннаяПочта>ca1@example.ru</ЭлектроннаяПочта>"
               "<АдресСИнформациейПоУЦ>http://ca1.example</АдресСИнформациейПоУЦ>"
               "<КраткоеНазвание>УЦ1</КраткоеНазвание><ИНН>7700000001</ИНН><ОГРН>1027700000001</ОГРН>"
               "<РеестровыйНомер>17</РеестровыйНомер>"
               "<ПрограммноАппаратныеКомплексы>"
               "<ПрограммноАппаратныйКомплекс><Псевдоним>pak1</Псевдоним><КлассСредствЭП>КС1</КлассСредствЭП>"
               "<СредстваУЦ>Средство</СредстваУЦ>"
               "<Адрес><Страна>RU</Страна><Регион><Код>77</Код><Название>Москва</Название></Регион>"
               "<Индекс>101000</Индекс><УлицаДом>ул. Тестовая, 1</УлицаДом><Город>Москва</Город></Адрес>"
               "<КлючиУполномоченныхЛиц><Ключ><ИдентификаторКлюча>AABB</ИдентификаторКлюча>"
               "<АдресаСписковОтзыва><Адрес>http://ca1.example/1.crl</Адрес><Адрес>http://ca1.example/2.crl</Адрес>"
               "</АдресаСписковОтзыва><Сертификаты>" +
               Certificate(a1.der) + Certificate(a2.der) + Certificate(a1.der) +
               "</Сертификаты></Ключ></КлючиУполномоченныхЛиц></ПрограммноАппаратныйКомплекс>"
               "<ПрограммноАппаратныйКомплекс><Псевдоним>pak2</Псевдоним>"
               "<Адрес><Страна>BY</Страна></Адрес>"
               "<КлючиУполномоченныхЛиц><Ключ><ИдентификаторКлюча>CCDD</ИдентификаторКлюча>"
               "<Сертификаты>" +
               Certificate(a3.der) +
               "</Сертификаты></Ключ></КлючиУполномоченныхЛиц></ПрограммноАппаратныйКомплекс>"
               "</ПрограммноАппаратныеКомплексы></УдостоверяющийЦентр>\n"
               "<УдостоверяющийЦентр><Название>Второй УЦ</Название><ПрограммноАппаратныеКомплексы>"
               "<ПАК><КлючиУполномоченныхЛиц><Ключ><ИдентификаторКлюча>EE</ИдентификаторКлюча><Сертификаты>" +
               Certificate(b1.der) +
               "</Сертификаты></Ключ></КлючиУполномоченныхЛиц></ПАК></ПрограммноАппаратныеКомплексы>"
               "</УдостоверяющийЦентр>\n"
               "<УдостоверяющийЦентр><Название>Без ключей</Название><ПрограммноАппаратныеКомплексы/>"
               "</УдостоверяющийЦентр>\n"
               "<удостоверяющийцентр><Название>Не тот регистр</Название></удостоверяющийцентр>\n"
               "</АккредитованныеУдостоверяющиеЦентры>\n";
    }

    velmora::test::TestCert a1 = MakeTestCert({"CN=A1", "", "01", 1700000000, 4102444800, {}});
    velmora::test::TestCert a2 = MakeTestCert({"CN=A2", "", "02", 1700000000, 4102444800, {}});
    velmora::test::TestCert a3 = MakeTestCert({"CN=A3", "", "03", 1700000000, 4102444800, {}});
    velmora::test::TestCert b1 = MakeTestCert({"CN=B1", "", "04", 1700000000, 4102444800, {}});
    Document doc;
};

TEST_F(Tsl, FullReadGivesOneRecordPerCertificate)
{
    const std::wstring path = doc.Write("TSLExt.1.0.xml", SmallList());
    std::vector<int> reported;
    std::vector<CTsl> list;
    LoadTslCAList(list, path, [](std::int32_t* p, std::uintptr_t user) {
        reinterpret_cast<std::vector<int>*>(user)->push_back(*p);
    }, reinterpret_cast<std::uintptr_t>(&reported));
    ASSERT_EQ(list.size(), 4u); // a1 (once), a2, a3 of the first CA, b1 of the second
    EXPECT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    std::set<std::wstring> firstCaSubjects;
    for (const CTsl& tsl : list) {
        const auto* r = tsl.GetRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_nVersion, 42);
        EXPECT_EQ(r->m_date.wYear, 2013);
        EXPECT_EQ(r->m_date.wMonth, 7);
        EXPECT_EQ(r->m_date.wDay, 5);
        EXPECT_EQ(r->m_date.wHour, 12);
        EXPECT_EQ(r->m_date.wSecond, 15);
        ASSERT_EQ(r->m_certificates.size(), 1u);
        if (r->m_strName != L"Первый УЦ") {
            EXPECT_EQ(r->m_strName, L"Второй УЦ");
            EXPECT_EQ(r->m_strKeyId, L"EE");
            continue;
        }
        EXPECT_EQ(r->m_strShortName, L"УЦ1");
        EXPECT_EQ(r->m_strEmail, L"ca1@example.ru");
        EXPECT_EQ(r->m_strInn, L"7700000001");
        EXPECT_EQ(r->m_strOgrn, L"1027700000001");
        EXPECT_EQ(r->m_nRegistryNumber, 17);
        EXPECT_EQ(r->m_strPseudonym, L"pak1"); // the first complex alone
        EXPECT_EQ(r->m_strSignatureToolsClass, L"КС1");
        EXPECT_EQ(r->m_strCaTools, L"Средство");
        EXPECT_EQ(r->m_strKeyId, L"AABB"); // also for the certificate of the second complex
        ASSERT_EQ(r->m_addresses.size(), 1u);
        EXPECT_EQ(r->m_addresses[0].m_strCountry, L"RU");
        EXPECT_EQ(r->m_addresses[0].m_nRegionCode, 77);
        EXPECT_EQ(r->m_addresses[0].m_strRegionName, L"Москва");
        EXPECT_EQ(r->m_addresses[0].m_nIndex, 101000);
        EXPECT_EQ(r->m_addresses[0].m_strCity, L"Москва");
        EXPECT_EQ(r->m_crlAddresses, (std::vector<std::wstring>{L"http://ca1.example/1.crl", L"http://ca1.example/2.crl"}));
        std::wstring subject;
        r->m_certificates.front().GetNameString(CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject);
        firstCaSubjects.insert(subject);
    }
    EXPECT_EQ(firstCaSubjects, (std::set<std::wstring>{L"A1", L"A2", L"A3"}));
}

TEST_F(Tsl, TheKeptListServesUntilCleared)
{
    const std::wstring first = doc.Write("first.xml", SmallList());
    const std::wstring second =
        doc.Write("second.xml", "<r><Версия>1</Версия><Дата>2020-01-01T00:00:00</Дата><УдостоверяющийЦентр>"
                                "<ПрограммноАппаратныеКомплексы><p><КлючиУполномоченныхЛиц><k><Сертификаты>" +
                                    Certificate(b1.der) +
                                    "</Сертификаты></k></КлючиУполномоченныхЛиц></p></ПрограммноАппаратныеКомплексы>"
                                    "</УдостоверяющийЦентр></r>");
    std::vector<CTsl> list;
    LoadTslCAList(list, first, nullptr, 0);
    EXPECT_EQ(list.size(), 4u);
    LoadTslCAList(list, second, nullptr, 0);
    EXPECT_EQ(list.size(), 4u);
    Tavi::Crypto::ClearTslCache();
    LoadTslCAList(list, second, nullptr, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetRecord()->m_nVersion, 1);

    // Readers on several threads at once share one read.
    Tavi::Crypto::ClearTslCache();
    std::vector<std::thread> threads;
    std::vector<std::size_t> sizes(4);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        threads.emplace_back([&, i] {
            std::vector<CTsl> mine;
            LoadTslCAList(mine, first, nullptr, 0);
            sizes[i] = mine.size();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>(4, 4u)));
}

TEST_F(Tsl, QuickHeadRead)
{
    const std::wstring path = doc.Write("head.xml", SmallList());
    EXPECT_EQ(GetTslVersion(path), L"42");
    EXPECT_EQ(GetTslDate(path), L"2013-07-05T12:30:15");
    const std::string padding(300, ' ');
    const std::wstring late = doc.Write("late.xml", "<?xml version=\"1.0\"?>\n<r>" + padding + "<Версия>9</Версия></r>");
    EXPECT_EQ(GetTslVersion(late), L"");
    EXPECT_THROW(GetTslVersion(velmora::win::Utf8ToWide((doc.dir.path() / "missing.xml").string())), std::exception);
}

TEST_F(Tsl, DatesAndMalformedDocuments)
{
    const CTsl tsl;
    const SYSTEMTIME date = tsl.ParseDate(L"2013-07-05T12:30:15");
    EXPECT_EQ(date.wDayOfWeek, 0);
    EXPECT_EQ(date.wMilliseconds, 0);
    EXPECT_EQ(date.wMinute, 30);
    EXPECT_THROW(tsl.ParseDate(L"2013-07-05"), std::out_of_range);

    std::vector<CTsl> list;
    const std::wstring external = doc.Write(
        "external.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]>\n"
                        "<r><Версия>&x;</Версия></r>");
    EXPECT_THROW(LoadTslCAList(list, external, nullptr, 0), std::exception);
    const std::wstring badCertificate = doc.Write(
        "bad.xml", "<r><Версия>1</Версия><Дата>2020-01-01T00:00:00</Дата><УдостоверяющийЦентр>"
                   "<ПрограммноАппаратныеКомплексы><p><КлючиУполномоченныхЛиц><k><Сертификаты><c><Данные>AAAA</Данные>"
                   "</c></Сертификаты></k></КлючиУполномоченныхЛиц></p></ПрограммноАппаратныеКомплексы>"
                   "</УдостоверяющийЦентр></r>");
    EXPECT_THROW(LoadTslCAList(list, badCertificate, nullptr, 0), std::exception);
}

} // namespace
