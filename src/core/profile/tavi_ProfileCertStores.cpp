#include "core/profile/tavi_ProfileCertStores.h"

namespace Tavi::TaviProfile {

namespace {

// An empty serialized store: the file header (a zero reserved word, then the magic "CERT") and
// the end element (property id 0, encoding 0, length 0), all little-endian.
constexpr unsigned char kEmptyStore[] = {0x00, 0x00, 0x00, 0x00, 0x43, 0x45, 0x52, 0x54, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

} // namespace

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
