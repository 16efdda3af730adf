// libFuzzer target for the encrypted-header readers of the CMS message layer: the input is read as
// a DER header and as an FTA header, and what was read is written back. Any crash, leak or
// sanitizer report is a finding; refusals (core exceptions) are expected.
#include "core/cms/tavi_EncryptedHeader.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) {
        return 0;
    }
    const Tavi::CBlob input(data, size);
    try {
        Tavi::Crypto::CEncryptedHeader header;
        if (header.Decode(input) > size) {
            __builtin_trap();
        }
        Tavi::CBlob again;
        header.Encode(again);
    } catch (const std::exception&) {
    }
    try {
        Tavi::Crypto::CEncryptedHeader header;
        if (header.DecodeFTA(input) > size) {
            __builtin_trap();
        }
        Tavi::Crypto::CRecipientInfo entry;
        if (header.GetRecipientCount() == 1) {
            header.GetRecipient(0, entry);
            entry.GetKeyBlob();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
