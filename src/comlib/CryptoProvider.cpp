#include "comlib/CryptoProvider.h"

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_method.h"
#include "comlib/ProvInfosFiltered.h"
#include "comlib/ProviderDialogs.h"
#include "comlib/QuorCryptoModule.h"
#include "comlib/QuorCryptoStrings.h"
#include "Common/Kelu/kelu_resstring.h"
#include "core/crypto/tavi_Engine.h"

TAVI_SOURCE_FILE("comlib/CryptoProvider")

VELMORA_DISPATCH_TABLE_DEFINE(ICryptoProvider, L"ICryptoProvider",
                              DispMethod<&ICryptoProvider::Display>(1, L"Display"),
                              DispMethod<&ICryptoProvider::DeleteContainer>(2, L"DeleteContainer",
                                                                           {Arg(L"bstrContainerName")}),
                              DispGet<&ICryptoProvider::get_Name>(3, L"Name"),
                              DispGet<&ICryptoProvider::get_Features>(4, L"Features"),
                              DispGet<&ICryptoProvider::get_Containers>(5, L"Containers",
                                                                        {Optional(L"lFlags", CComVariant(0))}))

namespace {

// Deletes the container from the user's key sets through the engine of the provider's kind.
void DeleteKeyContainer(const Tavi::Crypto::CProvInfo& provider, const std::wstring& name)
{
    RCIPtr<Tavi::Crypto::CEngine> engine = Tavi::Crypto::CEngine::CreateEngine(provider, nullptr);
    engine->DeleteContainer(name.c_str(), 0, nullptr, false);
}

} // namespace

HRESULT CCryptoProvider::SetProvInfo(const Tavi::Crypto::CProvInfo& info)
{
    m_ProvInfo = info;
    return S_OK;
}

HRESULT CCryptoProvider::Display()
{
    QC_METHOD_BEGIN(L"CCryptoProvider::Display()")
    std::shared_ptr<IProviderDialogs> dialogs = RequireProviderDialogs();
    Tavi::Crypto::CProvInfos list;
    if (!m_ProvInfo.m_strName.empty())
        ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_ALGORITHMS, false, m_ProvInfo.m_strName, false);
    dialogs->ShowProviderSheet(list.empty() ? m_ProvInfo : list.front());
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProvider::DeleteContainer(BSTR bstrContainerName)
{
    QC_METHOD_BEGIN(L"CCryptoProvider::DeleteContainer()")
    if (!bstrContainerName)
        KELU_THROW(CCryptoProvider, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    if (m_ProvInfo.m_strName.empty())
        KELU_THROW(CCryptoProvider, E_INVALIDARG, IDS_INCORRECT_OBJECT_STATE);
    DeleteKeyContainer(m_ProvInfo, std::wstring(bstrContainerName, SysStringLen(bstrContainerName)));
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProvider::get_Name(BSTR* pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProvider::get_Name()")
    if (!pVal)
        KELU_THROW(CCryptoProvider, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    *pVal = SysAllocStringLen(m_ProvInfo.m_strName.data(), static_cast<UINT>(m_ProvInfo.m_strName.size()));
    if (!*pVal)
        KELU_THROW(CCryptoProvider, E_OUTOFMEMORY, Kelu::IDS_KELU_OUT_OF_MEMORY);
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProvider::get_Features(CSP_FEATURES* pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProvider::get_Features()")
    if (!pVal)
        KELU_THROW(CCryptoProvider, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    LONG features = static_cast<LONG>(m_ProvInfo.m_dwKeySpec & 3);
    if (m_ProvInfo.m_bExportableKeys)
        features |= CSP_FEATURE_EXPORTABLE_KEYS;
    if (m_ProvInfo.m_bConnectRemovableKeyCarrier)
        features |= CSP_FEATURE_CONNECT_REMOVABLE_KEY_CARRIER;
    *pVal = features;
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProvider::get_Containers(CSP_FLAGS lFlags, VARIANT* pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProvider::get_Containers()")
    if (!pVal)
        KELU_THROW(CCryptoProvider, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    VariantClear(pVal);
    // A provider that is not installed (or an object without a provider) has no containers.
    Tavi::Crypto::CProvInfos list;
    if (!m_ProvInfo.m_strName.empty())
        ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_CONTAINERS, false, m_ProvInfo.m_strName, false);
    std::vector<std::wstring> names;
    if (!list.empty()) {
        for (const Tavi::Crypto::CKeyContainer& container : list.front().m_Containers)
            names.push_back((lFlags & CSP_FLAG_UNIQUE_NAME) ? container.m_strUniqueName : container.m_strContainerName);
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(names.size()));
    if (!array)
        KELU_THROW(CCryptoProvider, E_OUTOFMEMORY, Kelu::IDS_KELU_OUT_OF_MEMORY);
    for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
        CComVariant item(names[static_cast<size_t>(i)]);
        HRESULT hr = SafeArrayPutElement(array, &i, &item);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            ATL::AtlThrow(hr);
        }
    }
    pVal->vt = VT_ARRAY | VT_VARIANT;
    pVal->parray = array;
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProvider::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_ICryptoProvider ? S_OK : S_FALSE;
}
