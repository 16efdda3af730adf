#include "ui/UiStrings.h"

#include "platform/ui/string_table.h"

namespace velmora::dialogs {

void RegisterDialogStrings()
{
    // The COM library's dialog texts.
    ui::RegisterStrings(kQuorCryptoStrings, {
        {108, L"Cryptoprovider parameters"},
        {109, L"Algorithm short name"},
        {110, L"Algorithm type "},
        {111, L"Key length"},
        {112, L"Minimum key length"},
        {113, L"Maximum key length"},
        {114, L"Algorithm long name"},
        {115, L"Algorithm identifier"},
        {116, L"Algorithm OID"},
        {117, L"Name"},
        {122, L"Encryption"},
        {123, L"Hashing"},
        {124, L"Keys exchange"},
        {125, L"Digital signature"},
        {126, L"Container name"},
        {127, L"Delete container"},
        {129, L"Attention!!!"},
        {1259, L"Container(s) %s\n\r\n\r will be removed. After container(s) removal you cannot restore keys. Do you want to continue?"},
        {1443, L"signature files"},
        {1457, L"Extension "},
        {1470, L"Registered on"},
        {1471, L"Reregistered on"},
    });
}

} // namespace velmora::dialogs
