#include "pkcs11/Engine.h"

#include "pkcs11/Errors.h"
#include "pkcs11/Slot.h"

TAVI_SOURCE_FILE("Engine")

namespace QuorPKCS11 {

namespace {
constexpr int kSlotListAttempts = 5;
} // namespace

CEngine::CEngine(int tokenType, const wchar_t* directory) : m_impl(-1)
{
    if (tokenType != -1)
        m_impl.Load(tokenType, directory);
}

CEngine::CEngine(const CEngine& other) : m_impl(&other.m_impl) {}

CEngine& CEngine::operator=(const CEngine& other)
{
    m_impl.Assign(other.m_impl);
    return *this;
}

CEngine::~CEngine() = default;

void CEngine::GetSlotList(std::vector<CSlot>& slots, bool tokenPresent, bool append) const
{
    if (!append)
        slots.clear();
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_impl.GetFunctionList(true);
        const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
        std::vector<CK_SLOT_ID> ids;
        for (int attempt = 1;; ++attempt) {
            CK_ULONG count = 0;
            CK_RV rv = list->C_GetSlotList(present, nullptr, &count);
            if (rv != CKR_OK)
                P11_THROW(CEngine, CkRvSpec(rv));
            if (count == 0)
                return;
            ids.assign(count, 0);
            rv = list->C_GetSlotList(present, ids.data(), &count);
            if (rv == CKR_BUFFER_TOO_SMALL && attempt < kSlotListAttempts)
                continue;
            if (rv != CKR_OK)
                P11_THROW(CEngine, CkRvSpec(rv));
            ids.resize(std::min<size_t>(count, ids.size()));
            break;
        }
        for (CK_SLOT_ID id : ids)
            slots.emplace_back(&m_impl, id);
    }
    P11_CATCH(CEngine, 108)
}

} // namespace QuorPKCS11
