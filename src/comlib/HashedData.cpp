#include "comlib/HashedData.h"

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_method.h"
#include "Common/Kelu/kelu_resstring.h"
#include "comlib/ProvInfosFiltered.h"
#include "comlib/QuorCryptoModule.h"
#include "core/base/tavi_blob.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/oid_info.h"

#include <cwctype>

TAVI_SOURCE_FILE("comlib/HashedData")

VELMORA_DISPATCH_TABLE_DEFINE(IHashedData, L"IHashedData",
                              DispGet<&IHashedData::get_Algorithm>(1, L"Algorithm"),
                              DispPut<&IHashedData::put_Algorithm>(1, L"Algorithm"),
                              DispGet<&IHashedData::get_ProviderName>(2, L"ProviderName"),
                              DispPut<&IHashedData::put_ProviderName>(2, L"ProviderName"),
                              DispMethod<&IHashedData::Hash>(3, L"Hash", {Arg(L"bstrData")}),
                              DispMethod<&IHashedData::HashFile>(4, L"HashFile", {Arg(L"bstrFilename")}),
                              DispGet<&IHashedData::get_Value>(5, L"Value", {Arg(L"fFormat")}))

namespace {

constexpr const wchar_t* kProviderNotFound = L"Provider is not found by name";

struct HashName {
    const wchar_t* name;
    const char* oid;
};
constexpr HashName kHashNames[] = {
    {L"SHA1", "1.3.14.3.2.26"},
    {L"MD2", "1.2.840.113549.2.2"},
    {L"MD4", "1.2.840.113549.2.4"},
    {L"MD5", "1.2.840.113549.2.5"},
};

bool EqualsNoCase(const std::wstring& text, const wchar_t* name)
{
    size_t i = 0;
    for (; i < text.size() && name[i]; ++i) {
        wchar_t c = text[i];
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - 32);
        if (c != name[i])
            return false;
    }
    return i == text.size() && name[i] == 0;
}

// A verify-only context on the named provider, or an empty one for an empty name.
Tavi::Crypto::CProvider AcquireProviderByName(BSTR name)
{
    Tavi::Crypto::CProvider provider;
    if (!name || SysStringLen(name) == 0)
        return provider;
    const std::wstring wanted(name, SysStringLen(name));
    Tavi::Crypto::CProvInfos list;
    ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_GENERAL, false, wanted, false);
    if (list.empty() || list.front().m_strName != wanted)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT, kProviderNotFound);
    provider.AcquireContext(nullptr, wanted, list.front().m_dwProvType, CRYPT_VERIFYCONTEXT);
    return provider;
}

} // namespace

ALG_ID AlgorithmToAlgId(const VARIANT& algorithm)
{
    CComVariant text;
    if (SUCCEEDED(VariantChangeType(&text, &algorithm, 0, VT_BSTR))) {
        std::wstring value(text.bstrVal ? text.bstrVal : L"", SysStringLen(text.bstrVal));
        std::string oid;
        for (const HashName& known : kHashNames)
            if (EqualsNoCase(value, known.name))
                oid = known.oid;
        if (oid.empty())
            oid = Tavi::ToAnsi(value);
        const CRYPT_OID_INFO* info =
            oid.empty() ? nullptr : Tavi::CUtils::FindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.c_str(), CRYPT_HASH_ALG_OID_GROUP_ID);
        if (!info)
            KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
        return info->Algid;
    }
    CComVariant number;
    if (SUCCEEDED(VariantChangeType(&number, &algorithm, 0, VT_I4)))
        return static_cast<ALG_ID>(number.lVal);
    KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
}

CHashedData::CHashedData() = default;
CHashedData::~CHashedData() = default;

HRESULT CHashedData::get_Algorithm(VARIANT* pVal)
{
    QC_METHOD_BEGIN(L"CHashedData::get_Algorithm()")
    if (!pVal)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    VariantInit(pVal);
    HRESULT hr = VariantCopy(pVal, &m_Algorithm);
    if (FAILED(hr))
        ATL::AtlThrow(hr);
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::put_Algorithm(VARIANT newVal)
{
    QC_METHOD_BEGIN(L"CHashedData::put_Algorithm()")
    AlgorithmToAlgId(newVal);
    // The value itself is kept, not a reference: a by-reference VARIANT points into the caller's
    // variable, which is gone or changed by the time the getter or the first Hash reads it.
    CComVariant copy;
    HRESULT hr = VariantCopyInd(&copy, &newVal);
    if (FAILED(hr))
        ATL::AtlThrow(hr);
    m_Algorithm = copy;
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::get_ProviderName(BSTR* pVal)
{
    QC_METHOD_BEGIN(L"CHashedData::get_ProviderName()")
    if (!pVal)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    *pVal = m_ProviderName ? SysAllocStringByteLen(reinterpret_cast<const char*>(m_ProviderName.m_str),
                                                   SysStringByteLen(m_ProviderName.m_str))
                           : SysAllocString(L"");
    if (!*pVal)
        KELU_THROW(CHashedData, E_OUTOFMEMORY, Kelu::IDS_KELU_OUT_OF_MEMORY);
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::put_ProviderName(BSTR newVal)
{
    QC_METHOD_BEGIN(L"CHashedData::put_ProviderName()")
    AcquireProviderByName(newVal); // a check; the context is released at once
    m_ProviderName = newVal;
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::Hash(BSTR bstrData)
{
    QC_METHOD_BEGIN(L"CHashedData::Hash()")
    if (!bstrData || SysStringByteLen(bstrData) == 0)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    if (m_Hash.GetHandle() == 0) {
        m_Provider = AcquireProviderByName(m_ProviderName.m_str);
        const ALG_ID algId = AlgorithmToAlgId(m_Algorithm);
        // With no provider context the core picks the first known provider with the algorithm.
        m_Hash.Create(algId, m_Provider.GetHandle(), 0, 0);
    }
    // The string's bytes as a BSTR holds them: text as UTF-16LE code units (no code-page
    // conversion), a string made of bytes byte for byte.
    const std::vector<std::uint8_t> bytes = velmora::com::BstrBytes(bstrData);
    m_Hash.HashData(bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::HashFile(BSTR bstrFilename)
{
    QC_METHOD_BEGIN(L"CHashedData::HashFile()")
    if (!bstrFilename)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    Tavi::CBlob content;
    content.LoadFromFile(std::wstring(bstrFilename, SysStringLen(bstrFilename)));
    CComBSTR data;
    if (content.GetSize() > 0) {
        data.Attach(SysAllocStringByteLen(reinterpret_cast<const char*>(content.GetData()),
                                          static_cast<UINT>(content.GetSize())));
        if (!data)
            KELU_THROW(CHashedData, E_OUTOFMEMORY, Kelu::IDS_KELU_OUT_OF_MEMORY);
    }
    // The inner call's result and error information go back unchanged.
    return static_cast<IHashedData*>(this)->Hash(data);
    QC_METHOD_END
}

HRESULT CHashedData::get_Value(FORMAT fFormat, BSTR* pVal)
{
    QC_METHOD_BEGIN(L"CHashedData::get_Value()")
    if (!pVal)
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    Tavi::CBlob digest;
    m_Hash.GetHashValue(digest, 0, true); // from a duplicate: the running hash goes on
    std::string text;
    switch (fFormat) {
    case BASE64_TYPE:
        text = digest.ToBase64(0, nullptr, nullptr);
        *pVal = SysAllocStringLen(std::wstring(text.begin(), text.end()).c_str(), static_cast<UINT>(text.size()));
        break;
    case DER_TYPE:
        *pVal = SysAllocStringByteLen(reinterpret_cast<const char*>(digest.GetData()),
                                      static_cast<UINT>(digest.GetSize()));
        break;
    case HEX_TYPE:
        text = digest.ToHex(0, "%02x", "");
        *pVal = SysAllocStringLen(std::wstring(text.begin(), text.end()).c_str(), static_cast<UINT>(text.size()));
        break;
    default:
        KELU_THROW(CHashedData, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    }
    if (!*pVal)
        KELU_THROW(CHashedData, E_OUTOFMEMORY, Kelu::IDS_KELU_OUT_OF_MEMORY);
    return S_OK;
    QC_METHOD_END
}

HRESULT CHashedData::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IHashedData ? S_OK : S_FALSE;
}
