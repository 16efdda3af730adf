#include "comlib/CryptoProviders.h"

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_method.h"
#include "Common/Kelu/kelu_resstring.h"
#include "comlib/CryptoProvider.h"
#include "comlib/ProvInfosFiltered.h"
#include "comlib/ProviderDialogs.h"
#include "comlib/QuorCryptoModule.h"
#include "comlib/QuorCryptoStrings.h"

TAVI_SOURCE_FILE("comlib/CryptoProviders")

VELMORA_DISPATCH_TABLE_DEFINE(ICryptoProviders, L"ICryptoProviders",
                              DispGet<&ICryptoProviders::get_Count>(1, L"Count"),
                              DispGet<&ICryptoProviders::get_Item>(2, L"Item", {Arg(L"lIndex")}),
                              DispGet<&ICryptoProviders::get_Provider>(3, L"Provider", {Arg(L"bstrName")}),
                              DispMethod<&ICryptoProviders::Display>(4, L"Display"),
                              DispMethod<&ICryptoProviders::ConnectRemovableKeyCarrierWizard>(
                                  5, L"ConnectRemovableKeyCarrierWizard"),
                              DispGet<&ICryptoProviders::get_SystemProviders>(6, L"SystemProviders"),
                              DispGet<&ICryptoProviders::get_SupportedProviders>(7, L"SupportedProviders"))

namespace {

void ReadList(Tavi::Crypto::CProvInfos& list, bool onlyKnown)
{
    ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_GENERAL, true, std::wstring(), onlyKnown);
}

// VarBstrCmp without flags: case-sensitive; our text is compared as it is stored.
bool SameName(const std::wstring& a, BSTR b)
{
    return a == std::wstring(b, SysStringLen(b));
}

} // namespace

HRESULT CCryptoProviders::FinalConstruct()
{
    QC_METHOD_BEGIN(L"CCryptoProviders::FinalConstruct()")
    ReadList(m_ProvInfos, true);
    return S_OK;
    QC_METHOD_END
}

CComPtr<ICryptoProvider> CCryptoProviders::MakeItem(const Tavi::Crypto::CProvInfo& info)
{
    CComPtr<CCryptoProvider> item;
    if (FAILED(CQuorCryptoModule::Instance().Create(item)) || FAILED(item->SetProvInfo(info)))
        KELU_THROW(CCryptoProviders, E_FAIL, Kelu::IDS_KELU_CREATE_COM_OBJECT);
    return CComPtr<ICryptoProvider>(item.p);
}

HRESULT CCryptoProviders::MakeCollection(bool onlyKnown, ICryptoProviders** pVal)
{
    if (!pVal)
        KELU_THROW(CCryptoProviders, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    Tavi::Crypto::CProvInfos list;
    ReadList(list, onlyKnown);
    CComPtr<CCryptoProviders> collection;
    if (FAILED(CQuorCryptoModule::Instance().Create(collection)))
        KELU_THROW(CCryptoProviders, E_FAIL, Kelu::IDS_KELU_CREATE_COM_OBJECT);
    collection->Init(list);
    *pVal = collection.Detach();
    return S_OK;
}

HRESULT CCryptoProviders::get_Count(LONG* pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProviders::get_Count()")
    if (!pVal)
        KELU_THROW(CCryptoProviders, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    *pVal = static_cast<LONG>(m_ProvInfos.size());
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProviders::get_Item(LONG lIndex, ICryptoProvider** pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProviders::get_Item()")
    if (!pVal)
        KELU_THROW(CCryptoProviders, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= m_ProvInfos.size())
        KELU_THROW(CCryptoProviders, E_INVALIDARG, IDS_INVALID_INDEX);
    *pVal = MakeItem(m_ProvInfos[static_cast<size_t>(lIndex)]).Detach();
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProviders::get_Provider(BSTR bstrName, VARIANT* pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProviders::get_Provider()")
    if (!bstrName || !pVal)
        KELU_THROW(CCryptoProviders, E_INVALIDARG, Kelu::IDS_KELU_INVALID_ARGUMENT);
    CComPtr<ICryptoProvider> item;
    for (const Tavi::Crypto::CProvInfo& info : m_ProvInfos) {
        if (SameName(info.m_strName, bstrName)) {
            item = MakeItem(info);
            break;
        }
    }
    VariantInit(pVal); // an out-parameter: whatever it held is not ours to free
    pVal->vt = VT_DISPATCH;
    pVal->pdispVal = item.Detach(); // null when no provider has the name: a script sees Nothing
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProviders::Display()
{
    QC_METHOD_BEGIN(L"CCryptoProviders::Display()")
    std::shared_ptr<IProviderDialogs> dialogs = RequireProviderDialogs();
    dialogs->ShowProvidersDialog();
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProviders::ConnectRemovableKeyCarrierWizard()
{
    QC_METHOD_BEGIN(L"CCryptoProviders::ConnectRemovableKeyCarrierWizard()")
    std::shared_ptr<IProviderDialogs> dialogs = RequireProviderDialogs();
    dialogs->ConnectRemovableKeyCarrier();
    return S_OK;
    QC_METHOD_END
}

HRESULT CCryptoProviders::get_SystemProviders(ICryptoProviders** pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProviders::get_SystemProviders()")
    return MakeCollection(false, pVal);
    QC_METHOD_END
}

HRESULT CCryptoProviders::get_SupportedProviders(ICryptoProviders** pVal)
{
    QC_METHOD_BEGIN(L"CCryptoProviders::get_SupportedProviders()")
    return MakeCollection(true, pVal);
    QC_METHOD_END
}

HRESULT CCryptoProviders::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_ICryptoProviders ? S_OK : S_FALSE;
}
