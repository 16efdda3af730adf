#include "support/user_store_helpers.h"

#include "platform/capi/context_element.h"
#include "platform/capi/store_api.h"

#include <gtest/gtest.h>

namespace velmora::test {

void SetCertificateInUserStore(const wchar_t* storeName, const std::vector<unsigned char>& der, bool present)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    ASSERT_NE(store, nullptr);
    if (present) {
        EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                                     nullptr));
    } else {
        PCCERT_CONTEXT probe =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr))
            CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(probe);
    }
    CertCloseStore(store, 0);
}

} // namespace velmora::test
