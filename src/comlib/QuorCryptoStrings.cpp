#include "comlib/QuorCryptoStrings.h"

#include "Common/Kelu/kelu_resstring.h"

void RegisterQuorCryptoStrings()
{
    Kelu::RegisterResStrings({
        {IDS_INVALID_INDEX, L"Invalid index"},
        {IDS_APP_FOLDER, L"Velmora"},
        {IDS_INCORRECT_OBJECT_STATE, L"Incorrect object state"},
        {IDS_OPERATION_CANCELLED, L"Operation was cancelled."},
        {IDS_CA_TYPE_CMS, L"Microsoft CA"},
        {IDS_CA_TYPE_CRYPTO_PRO, L"CryptoPro CA"},
        {IDS_CA_TYPE_WEB_SERVICE, L"A web service"},
    });
}
