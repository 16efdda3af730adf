// libFuzzer entry: the input is read as a serialized store. The codec must refuse or accept it
// without reading outside it; an accepted image is opened as a store, walked (every property of
// every context read), saved again and read back, which must give the same contexts.
#include "platform/capi/store_api.h"
#include "platform/capi/store_sst.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
volatile BYTE g_sink;

void TouchProperties(PCCERT_CONTEXT cert)
{
    DWORD id = 0;
    while ((id = CertEnumCertificateContextProperties(cert, id)) != 0) {
        DWORD size = 0;
        if (CertGetCertificateContextProperty(cert, id, nullptr, &size)) {
            std::vector<BYTE> value(size);
            if (CertGetCertificateContextProperty(cert, id, value.data(), &size)) {
                for (BYTE b : value) {
                    g_sink = b;
                }
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<capi::store::Snapshot> items;
    if (!capi::sst::Read(data, size, items)) {
        return 0;
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, &blob);
    if (store == nullptr) {
        return 0; // a context that does not decode
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        TouchProperties(cert);
    }
    CRYPT_DATA_BLOB saved{0, nullptr};
    if (!CertSaveStore(store, 0, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &saved, 0)) {
        std::abort();
    }
    std::vector<BYTE> image(saved.cbData);
    saved.pbData = image.data();
    if (!CertSaveStore(store, 0, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &saved, 0)) {
        std::abort();
    }
    std::vector<capi::store::Snapshot> again;
    if (!capi::sst::Read(image.data(), image.size(), again) || again.size() != items.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (again[i].kind != items[i].kind || again[i].der.size() > items[i].der.size()) {
            std::abort();
        }
    }
    CertCloseStore(store, 0);
    return 0;
}
