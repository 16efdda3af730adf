#include "pkcs11/Slot.h"

#include "pkcs11/Errors.h"
#include "pkcs11/Session.h"
#include "pkcs11/Utils.h"
#include "platform/win/winerror.h"

#include <cstring>

TAVI_SOURCE_FILE("Slot")

namespace QuorPKCS11 {

namespace {

// Fills the "%s" (or "%ls") places of a catalogue text in order; other text stays as it is.
std::wstring FillPlaces(const std::wstring& format, std::initializer_list<const std::wstring*> args)
{
    std::wstring out;
    auto arg = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            size_t len = format[i + 1] == L's' ? 2 : (format.compare(i + 1, 2, L"ls") == 0 ? 3 : 0);
            if (len && arg != args.end()) {
                out += **arg++;
                i += len - 1;
                continue;
            }
            if (format[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CSlotInfo, CTokenInfo

void CSlotInfo::Clear() { *this = CSlotInfo(); }

void CSlotInfo::Set(const CK_SLOT_INFO* info)
{
    if (!info)
        P11_THROW(CSlotInfo, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    slotDescription = CUtils::ToWide(info->slotDescription, sizeof(info->slotDescription), true);
    manufacturerID = CUtils::ToWide(info->manufacturerID, sizeof(info->manufacturerID), true);
    flags = info->flags;
    hardwareVersion = CUtils::VersionToWord(&info->hardwareVersion);
    firmwareVersion = CUtils::VersionToWord(&info->firmwareVersion);
}

void CTokenInfo::Clear() { *this = CTokenInfo(); }

void CTokenInfo::Set(const CK_TOKEN_INFO* info)
{
    if (!info)
        P11_THROW(CTokenInfo, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    const bool utf8 = !CUtils::UsesAnsiText(info->manufacturerID, sizeof(info->manufacturerID));
    label = CUtils::ToWide(info->label, sizeof(info->label), utf8);
    manufacturerID = CUtils::ToWide(info->manufacturerID, sizeof(info->manufacturerID), utf8);
    model = CUtils::ToWide(info->model, sizeof(info->model), utf8);
    serialNumber = CUtils::ToWide(info->serialNumber, sizeof(info->serialNumber), utf8);
    flags = info->flags;
    ulMaxSessionCount = info->ulMaxSessionCount;
    ulSessionCount = info->ulSessionCount;
    ulMaxRwSessionCount = info->ulMaxRwSessionCount;
    ulRwSessionCount = info->ulRwSessionCount;
    ulMaxPinLen = info->ulMaxPinLen;
    ulMinPinLen = info->ulMinPinLen;
    ulTotalPublicMemory = info->ulTotalPublicMemory;
    ulFreePublicMemory = info->ulFreePublicMemory;
    ulTotalPrivateMemory = info->ulTotalPrivateMemory;
    ulFreePrivateMemory = info->ulFreePrivateMemory;
    hardwareVersion = CUtils::VersionToWord(&info->hardwareVersion);
    firmwareVersion = CUtils::VersionToWord(&info->firmwareVersion);
    utcTime = CUtils::ToWide(info->utcTime, sizeof(info->utcTime), utf8);
}

std::wstring CTokenInfo::GetDescription(int userType) const
{
    std::wstring base = FillPlaces(LoadResourceString(228, false), {&label, &manufacturerID, &model, &serialNumber});
    const bool so = userType == -1 || userType == static_cast<int>(CKU_SO);
    struct Warning {
        unsigned id;
        bool applies;
    };
    const Warning warnings[] = {
        {229, !(flags & CKF_USER_PIN_INITIALIZED)},
        {230, (flags & CKF_USER_PIN_FINAL_TRY) != 0},
        {231, (flags & CKF_USER_PIN_LOCKED) != 0},
        {232, (flags & CKF_USER_PIN_TO_BE_CHANGED) != 0},
        {233, so && (flags & CKF_SO_PIN_FINAL_TRY)},
        {234, so && (flags & CKF_SO_PIN_LOCKED)},
        {235, so && (flags & CKF_SO_PIN_TO_BE_CHANGED)},
    };
    std::wstring text;
    for (const auto& w : warnings)
        if (w.applies)
            text += LoadResourceString(w.id, false) + L"\n";
    return text.empty() ? base : text + L"\n" + base;
}

// ---------------------------------------------------------------------------------------------
// CSlot

CSlot::CSlot(const CEngineImpl* engine, CK_SLOT_ID id) : m_id(id), m_module(-1) { m_module.Share(engine); }

CSlot::CSlot(const CSlot& other) : m_id(other.m_id), m_module(&other.m_module) {}

CSlot& CSlot::operator=(const CSlot& other)
{
    if (this != &other) {
        m_module.Assign(other.m_module);
        m_id = other.m_id;
    }
    return *this;
}

CSlot::~CSlot() = default;

namespace {

// One information read of a slot: the module's call into a zeroed structure, then the record
// filled from it; a failure is raised inside the read's own id.
template <class Raw, class Record, class Call>
void ReadInfo(Call call, Record* record, int ownId)
{
    if (!record)
        return;
    P11_TRY
    {
        Raw raw{};
        CK_RV rv = call(&raw);
        if (rv != CKR_OK)
            P11_THROW(CSlot, CkRvSpec(rv));
        record->Set(&raw);
    }
    P11_CATCH(CSlot, ownId)
}

} // namespace

void CSlot::GetSlotInfo(CSlotInfo* info) const
{
    ReadInfo<CK_SLOT_INFO>(
        [this](CK_SLOT_INFO* raw) { return m_module.GetFunctionList(true)->C_GetSlotInfo(m_id, raw); }, info, 111);
}

void CSlot::GetTokenInfo(CTokenInfo* info) const
{
    ReadInfo<CK_TOKEN_INFO>(
        [this](CK_TOKEN_INFO* raw) { return m_module.GetFunctionList(true)->C_GetTokenInfo(m_id, raw); }, info, 112);
}

bool CSlot::IsTokenPresent() const
{
    CSlotInfo info;
    GetSlotInfo(&info);
    return (info.flags & CKF_TOKEN_PRESENT) != 0;
}

std::wstring CSlot::GetTokenLabel() const
{
    CTokenInfo info;
    GetTokenInfo(&info);
    return info.label;
}

std::wstring CSlot::GetTokenSerialNumber() const
{
    CTokenInfo info;
    GetTokenInfo(&info);
    return info.serialNumber;
}

CK_ULONG CSlot::GetTokenFreeMemory(bool privateMemory) const
{
    CTokenInfo info;
    GetTokenInfo(&info);
    return privateMemory ? info.ulFreePrivateMemory : info.ulFreePublicMemory;
}

void CSlot::InitToken(const std::string& pin, const std::string& label) const
{
    P11_TRY
    {
        unsigned char field[32];
        if (label.size() > sizeof(field))
            P11_THROW(CSlot, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INCORRECT_SIZE), 2));
        std::memset(field, ' ', sizeof(field));
        std::memcpy(field, label.data(), label.size());
        CK_RV rv = m_module.GetFunctionList(true)->C_InitToken(
            m_id, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
            static_cast<CK_ULONG>(pin.size()), field);
        if (rv != CKR_OK)
            P11_THROW(CSlot, CkRvSpec(rv));
    }
    P11_CATCH(CSlot, 111)
}

CSession CSlot::OpenSession(CK_FLAGS flags, CK_VOID_PTR application) const
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = 0;
        CK_RV rv = m_module.GetFunctionList(true)->C_OpenSession(m_id, flags, application, nullptr, &handle);
        if (rv != CKR_OK)
            P11_THROW(CSlot, CkRvSpec(rv));
        return CSession(this, handle);
    }
    P11_CATCH(CSlot, 119)
}

} // namespace QuorPKCS11
