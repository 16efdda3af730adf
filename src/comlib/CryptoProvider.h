// CCryptoProvider: the COM object of one cryptographic provider (coclass CryptoProvider): its
// name, features and key containers. Items of the CryptoProviders collection are made with a
// copy of the collection's provider description; an object a client creates stays empty.
#pragma once

#include "Common/Kelu/kelu_descriptor.h"
#include "comlib/QuorCryptoApi.h"
#include "comlib/QuorCryptoLib.h"
#include "core/crypto/tavi_ProvInfo.h"

// {5E0A1C53-94A4-4E3B-9B7A-0C6B3F2D8E11}: answers only for this class (the checked cast).
inline constexpr IID IID_CCryptoProviderImplementation{
    0x5E0A1C53, 0x94A4, 0x4E3B, {0x9B, 0x7A, 0x0C, 0x6B, 0x3F, 0x2D, 0x8E, 0x11}};

class QUORCRYPTO_API CCryptoProvider
    : public velmora::com::CComObjectImpl<velmora::com::IDispatchImpl<ICryptoProvider>, ISupportErrorInfo>,
      public Kelu::CDescriptorImpl<ICryptoProvider> {
public:
    using DefaultInterface = ICryptoProvider;
    VELMORA_COM_IMPLEMENTATION(CCryptoProvider, IID_CCryptoProviderImplementation)

    CCryptoProvider() = default;

    // Not on the COM interface: replaces the description with a copy of info.
    HRESULT SetProvInfo(const Tavi::Crypto::CProvInfo& info);
    const Tavi::Crypto::CProvInfo& GetProvInfo() const { return m_ProvInfo; }

    // ICryptoProvider
    HRESULT Display() override;
    HRESULT DeleteContainer(BSTR bstrContainerName) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT get_Features(CSP_FEATURES* pVal) override;
    HRESULT get_Containers(CSP_FLAGS lFlags, VARIANT* pVal) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    Tavi::Crypto::CProvInfo m_ProvInfo;
};
