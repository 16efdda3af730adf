// The string table of libQuorCrypto.so: error texts of its Kelu ids and the other strings the
// module carries. Added to the Kelu string table when the module loads.
#pragma once

#include "platform/win/wintypes.h"

enum : UINT {
    IDS_INVALID_INDEX = 148,
    IDS_APP_FOLDER = 305,
    IDS_INCORRECT_OBJECT_STATE = 417,
    IDS_OPERATION_CANCELLED = 466,
    IDS_CA_TYPE_CMS = 10171,
    IDS_CA_TYPE_CRYPTO_PRO = 10172,
    IDS_CA_TYPE_WEB_SERVICE = 10230,
};

void RegisterQuorCryptoStrings();
