// CCryptoProviders: the collection of the machine's cryptographic providers (coclass
// CryptoProviders). A new collection lists the supported providers (those of the known-provider
// table); SystemProviders lists every installed provider. Items are new CryptoProvider objects,
// made on demand from a copy of one entry; indices start at 0.
#pragma once

#include "Common/Kelu/kelu_descriptor.h"
#include "comlib/QuorCryptoApi.h"
#include "comlib/QuorCryptoLib.h"
#include "core/crypto/tavi_ProvInfo.h"

// {A3F2D0B9-6C1E-4D7A-8B35-2E9F4C71D0A6}: answers only for this class (the checked cast).
inline constexpr IID IID_CCryptoProvidersImplementation{
    0xA3F2D0B9, 0x6C1E, 0x4D7A, {0x8B, 0x35, 0x2E, 0x9F, 0x4C, 0x71, 0xD0, 0xA6}};

class QUORCRYPTO_API CCryptoProviders
    : public velmora::com::CComObjectImpl<velmora::com::IDispatchImpl<ICryptoProviders>, ISupportErrorInfo>,
      public Kelu::CDescriptorImpl<ICryptoProviders> {
public:
    using DefaultInterface = ICryptoProviders;
    VELMORA_COM_IMPLEMENTATION(CCryptoProviders, IID_CCryptoProvidersImplementation)

    CCryptoProviders() = default;

    // Fills the list with the supported providers; a failure ends the new object.
    HRESULT FinalConstruct() override;
    // Replaces the list with a copy of list.
    void Init(const Tavi::Crypto::CProvInfos& list) { m_ProvInfos = list; }
    const Tavi::Crypto::CProvInfos& GetProvInfos() const { return m_ProvInfos; }

    // ICryptoProviders
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get_Item(LONG lIndex, ICryptoProvider** pVal) override;
    HRESULT get_Provider(BSTR bstrName, VARIANT* pVal) override;
    HRESULT Display() override;
    HRESULT ConnectRemovableKeyCarrierWizard() override;
    HRESULT get_SystemProviders(ICryptoProviders** pVal) override;
    HRESULT get_SupportedProviders(ICryptoProviders** pVal) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    CComPtr<ICryptoProvider> MakeItem(const Tavi::Crypto::CProvInfo& info);
    HRESULT MakeCollection(bool onlyKnown, ICryptoProviders** pVal);

    Tavi::Crypto::CProvInfos m_ProvInfos;
};
