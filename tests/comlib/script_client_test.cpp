// ctest-labels: unit
// A script-like client: it knows only ProgIDs and member names, and talks through IDispatch.
#include "comlib/QuorCryptoModule.h"
#include "comlib_client.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using comlib_test::Script;

namespace {

CComPtr<IDispatch> CreateObject(const wchar_t* progId)
{
    CComPtr<IDispatch> object;
    EXPECT_EQ(velmora::com::CreateInstance(progId, object), S_OK) << progId;
    return object;
}

} // namespace

TEST(ScriptClient, HashesThroughIDispatchByName)
{
    comlib_test::RegisterProviders();
    ASSERT_EQ(DllRegisterServer(), S_OK); // the client finds the class through its registration
    ASSERT_TRUE(velmora::com::IsClassInstalled(L"QuorCrypto.HashedData"));
    CComPtr<IDispatch> hashed = CreateObject(L"QuorCrypto.HashedData");
    ASSERT_TRUE(hashed);
    Script script(hashed);

    ASSERT_EQ(script.Put(L"Algorithm", CComVariant(L"2.16.840.1.101.3.4.2.1")), S_OK);
    ASSERT_EQ(script.Put(L"ProviderName", CComVariant(L"")), S_OK);
    ASSERT_EQ(script.Call(L"Hash", {CComVariant(L"abc")}), S_OK);
    CComVariant hex;
    ASSERT_EQ(script.Call(L"Value", {CComVariant(HEX_TYPE)}, &hex), S_OK);
    ASSERT_EQ(hex.vt, VT_BSTR);
    // SHA-256 of the UTF-16LE text "abc".
    const unsigned char utf16[] = {0x61, 0, 0x62, 0, 0x63, 0};
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(utf16, sizeof(utf16), digest, &length, EVP_sha256(), nullptr);
    std::wstring expected;
    for (unsigned i = 0; i < length; ++i) {
        wchar_t two[3];
        swprintf(two, 3, L"%02x", digest[i]);
        expected += two;
    }
    EXPECT_EQ(comlib_test::Text(hex.bstrVal), expected);
    CComVariant algorithm;
    ASSERT_EQ(script.Get(L"Algorithm", algorithm), S_OK);
    EXPECT_EQ(comlib_test::Text(algorithm.bstrVal), L"2.16.840.1.101.3.4.2.1");
}

TEST(ScriptClient, GetsTheErrorInformationOfAFailure)
{
    comlib_test::RegisterProviders();
    CComPtr<IDispatch> hashed = CreateObject(L"QuorCrypto.HashedData.1");
    Script script(hashed);
    // Hash before any algorithm: the failure reaches the script as an exception.
    EXPECT_EQ(script.Call(L"Hash", {CComVariant(L"abc")}), DISP_E_EXCEPTION);
    EXPECT_EQ(script.excepInfo.scode, E_INVALIDARG);
    EXPECT_EQ(script.description, L"Invalid argument (0x80070057)");
    const comlib_test::ErrorInfo error = comlib_test::TakeErrorInfo();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.guid, IID_IHashedData);
    EXPECT_EQ(error.description, L"Invalid argument (0x80070057)");

    // A wrong member or argument count is the dispatcher's own error.
    EXPECT_EQ(script.Call(L"Digest"), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(script.Call(L"Hash"), DISP_E_PARAMNOTOPTIONAL);
}

TEST(ScriptClient, CallsWithAndWithoutOptionalArguments)
{
    comlib_test::RegisterProviders();
    CComPtr<IDispatch> providers = CreateObject(L"QuorCrypto.CryptoProviders");
    Script collection(providers);
    CComVariant count;
    ASSERT_EQ(collection.Get(L"Count", count), S_OK);
    ASSERT_GT(count.lVal, 0);
    CComVariant item;
    ASSERT_EQ(collection.Call(L"Item", {CComVariant(0)}, &item), S_OK);
    ASSERT_EQ(item.vt, VT_DISPATCH);
    Script provider(item.pdispVal);
    CComVariant name;
    ASSERT_EQ(provider.Get(L"Name", name), S_OK);
    EXPECT_FALSE(comlib_test::Text(name.bstrVal).empty());

    // Containers with its optional flags left out, and given.
    CComVariant without, with;
    ASSERT_EQ(provider.Call(L"Containers", {}, &without), S_OK);
    ASSERT_EQ(provider.Call(L"Containers", {CComVariant(CSP_FLAG_UNIQUE_NAME)}, &with), S_OK);
    EXPECT_EQ(without.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(with.vt, VT_ARRAY | VT_VARIANT);

    // An index outside the collection.
    EXPECT_EQ(collection.Call(L"Item", {CComVariant(count.lVal)}), DISP_E_EXCEPTION);
    EXPECT_EQ(collection.excepInfo.scode, E_INVALIDARG);
    EXPECT_EQ(collection.description, L"Invalid index (0x80070057)");
}
