#include "pkcs11/PinPrompt.h"

#include "pkcs11/Errors.h"
#include "pkcs11/Utils.h"
#include "platform/win/winerror.h"

#include <mutex>

TAVI_SOURCE_FILE("Utils")

namespace QuorPKCS11 {

namespace {
std::mutex g_mutex;
PinCallback g_default;
} // namespace

void SetDefaultPinCallback(PinCallback callback)
{
    std::lock_guard lock(g_mutex);
    g_default = std::move(callback);
}

PinCallback GetDefaultPinCallback()
{
    std::lock_guard lock(g_mutex);
    if (g_default)
        return g_default;
    return [](std::vector<CSlot>&, CPinRequest*, CK_USER_TYPE, void*) -> std::wstring {
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2));
    };
}

} // namespace QuorPKCS11
