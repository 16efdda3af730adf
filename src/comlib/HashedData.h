// CHashedData: the COM object that hashes strings and files (coclass HashedData). The client
// sets Algorithm (a name or an object identifier) and optionally ProviderName; the first Hash or
// HashFile creates the running hash with them, and every later one adds its data to that hash.
// Value reads the digest of everything so far, as Base64, raw bytes or hex.
#pragma once

#include "Common/Kelu/kelu_descriptor.h"
#include "comlib/QuorCryptoApi.h"
#include "comlib/QuorCryptoLib.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_Provider.h"


// {C7E5B7A2-1F04-4B8E-A0D9-55E3B16A9F42}: answers only for this class (the checked cast).
inline constexpr IID IID_CHashedDataImplementation{
    0xC7E5B7A2, 0x1F04, 0x4B8E, {0xA0, 0xD9, 0x55, 0xE3, 0xB1, 0x6A, 0x9F, 0x42}};

class QUORCRYPTO_API CHashedData : public velmora::com::CComObjectImpl<velmora::com::IDispatchImpl<IHashedData>, ISupportErrorInfo>,
                    public Kelu::CDescriptorImpl<IHashedData> {
public:
    using DefaultInterface = IHashedData;
    VELMORA_COM_IMPLEMENTATION(CHashedData, IID_CHashedDataImplementation)

    CHashedData();
    ~CHashedData() override;

    // IHashedData
    HRESULT get_Algorithm(VARIANT* pVal) override;
    HRESULT put_Algorithm(VARIANT newVal) override;
    HRESULT get_ProviderName(BSTR* pVal) override;
    HRESULT put_ProviderName(BSTR newVal) override;
    HRESULT Hash(BSTR bstrData) override;
    HRESULT HashFile(BSTR bstrFilename) override;
    HRESULT get_Value(FORMAT fFormat, BSTR* pVal) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    CComVariant m_Algorithm;
    CComBSTR m_ProviderName;
    Tavi::Crypto::CProvider m_Provider; // the named provider's verify-only context, or empty
    Tavi::Crypto::CDigestHash m_Hash; // the running hash, once created
};

// The ALG_ID of an algorithm value: one of the names SHA1, MD2, MD4, MD5 (any case) or a hash
// algorithm's object identifier; a value without a text form is taken as the ALG_ID itself.
ALG_ID AlgorithmToAlgId(const VARIANT& algorithm);
