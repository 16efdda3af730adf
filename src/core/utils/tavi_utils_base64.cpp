// The Base64 test of CUtils: does a file or a buffer start with Base64 (or PEM) text? It looks at
// no more than the first 128 bytes.
#include "core/base/tavi_Base64.h"
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"

#include <algorithm>
#include <cstring>
#include <string>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {
constexpr size_t kProbeLength = 128;
}

bool CUtils::IsBase64File(const std::wstring& path, bool* armoured)
{
    TAVI_TRY
    {
        CBlob head;
        head.LoadFromFile(path, 0, kProbeLength);
        return IsBase64Data(head.GetData(), head.GetSize(), armoured);
    }
    TAVI_CATCH(CUtils)
}

bool CUtils::IsBase64Data(const void* data, size_t length, bool* armoured)
{
    if (!data || !length)
        return false;
    std::string text(static_cast<const char*>(data), std::min(length, kProbeLength));

    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        i = text.size();
    bool isArmoured = false;
    if (text.compare(i, 3, "---") == 0) {
        isArmoured = true;
        while (i < text.size() && text[i] == '-')
            ++i;
        while (i < text.size() && text[i] != '-')
            ++i;
        while (i < text.size() && text[i] == '-')
            ++i;
    }
    text.erase(0, i);
    if (isArmoured) {
        const size_t end = text.find('-');
        if (end != std::string::npos)
            text.erase(end);
    }
    // A NUL inside the copied bytes ends the text, as it would in a C string.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.erase(nul);
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' '; });

    size_t count = text.size();
    count -= count % 4;
    if (count == 0)
        return false;
    const size_t expected = count / 4 * 3;
    std::string decoded(expected, '\0');
    size_t room = expected;
    const bool ok = CBase64Engine::DecodeTolerant(text.data(), count, reinterpret_cast<unsigned char*>(decoded.data()),
                                                  &room);
    if (!ok || room != expected)
        return false;
    if (armoured)
        *armoured = isArmoured;
    return true;
}

} // namespace Tavi
