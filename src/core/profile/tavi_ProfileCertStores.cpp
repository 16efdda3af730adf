#include "core/profile/tavi_ProfileCertStores.h"

#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <cstdint>

TAVI_SOURCE_FILE("src/profile/tavi_ProfileCertStores")

namespace Tavi::TaviProfile {

namespace {

// An empty serialized store: the file header (a zero reserved word, then the magic "CERT") and
// the end element (property id 0, encoding 0, length 0), all little-endian.
constexpr unsigned char kEmptyStore[] = {0x00, 0x00, 0x00, 0x00, 0x43, 0x45, 0x52, 0x54, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Elements of a serialized store: a 32-bit id, a 32-bit encoding type and a 32-bit length, then
// that many bytes; a context's properties come before it, id 0 ends the store.
constexpr std::uint32_t kEndElement = 0;
constexpr std::uint32_t kCertificateElement = 32;

std::uint32_t ReadLE32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void NoStore()
{
    TAVI_THROW(CSerializedStore, CErrorIdSpec(static_cast<int>(ERROR_INVALID_DATA), 2), L"No serialized certificate store");
}

} // namespace

CBlob FirstCertificateInStore(const CBlob& store)
{
    const unsigned char* data = store.data();
    const size_t size = store.size();
    if (size < 8 || ReadLE32(data) != 0 || ReadLE32(data + 4) != ReadLE32(kEmptyStore + 4))
        NoStore();
    for (size_t at = 8;;) {
        if (size - at < 12)
            NoStore();
        const std::uint32_t id = ReadLE32(data + at);
        const std::uint32_t length = ReadLE32(data + at + 8);
        at += 12;
        if (id == kEndElement)
            return CBlob();
        if (length > size - at)
            NoStore();
        if (id == kCertificateElement)
            return CBlob(data + at, length);
        at += length;
    }
}

CBlob CreateEmptySerializedStore()
{
    return CBlob(kEmptyStore, sizeof kEmptyStore);
}

void UpdateCtlsFromCAStore(CBlob& /*ctls*/)
{
    // Until certificate stores exist there is no "CA" store to hold newer lists: the stored
    // lists stay as they are.
}

} // namespace Tavi::TaviProfile
