#include "ui/pkcs11/PinWindow.h"

#include "core/utils/tavi_utils.h"
#include "pkcs11/Errors.h"
#include "pkcs11/SecureText.h"
#include "platform/capi/cryptprov.h"
#include "platform/ui/services.h"
#include "platform/win/winerror.h"
#include "ui/ErrorText.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTextEdit>

TAVI_SOURCE_FILE("PinWindow")

namespace QuorPKCS11 {

namespace {

using velmora::ui::ControlClass;
using velmora::ui::ControlDef;
using velmora::ui::DialogTemplate;
using velmora::ui::kNoControlId;
using namespace velmora::ui;

constexpr HRESULT kCancelledByUser = static_cast<HRESULT>(0x8010006E); // SCARD_W_CANCELLED_BY_USER
constexpr CK_FLAGS kSessionFlags = CKF_SERIAL_SESSION | CKF_RW_SESSION;

// Template 109: the key and the token list on top, the PIN and the attempts left below them, the
// buttons on the right and the details at the bottom (cut off while the dialog is collapsed).
DialogTemplate PinTemplate()
{
    DialogTemplate t;
    t.id = CPinWindow::kTemplateId;
    t.caption = L"PIN";
    t.cx = 262;
    t.cy = 150;
    t.controls = {
        {kNoControlId, ControlClass::Icon, L"", 7, 7, 20, 20, 0, 0, "token"},
        {kNoControlId, ControlClass::Static, L"Key:", 34, 8, 40, 9},
        {CPinWindow::kIdKey, ControlClass::Static, L"", 78, 8, 118, 9, 0, kSizeX},
        {kNoControlId, ControlClass::Static, L"Token:", 34, 23, 40, 9},
        {CPinWindow::kIdTokens, ControlClass::ComboBox, L"", 78, 21, 118, 60, 0, kSizeX},
        {kNoControlId, ControlClass::Static, L"PIN:", 34, 40, 40, 9},
        {CPinWindow::kIdPin, ControlClass::Edit, L"", 78, 38, 118, 13, kPassword, kSizeX},
        {kNoControlId, ControlClass::Static, L"Attempts left:", 34, 56, 60, 9},
        {CPinWindow::kIdAttempts, ControlClass::Static, L"", 98, 56, 30, 9},
        {kIdOk, ControlClass::DefPushButton, L"OK", 205, 7, 50, 14, 0, kMoveX},
        {kIdCancel, ControlClass::PushButton, L"Cancel", 205, 24, 50, 14, 0, kMoveX},
        {CPinWindow::kIdShowDetails, ControlClass::PushButton, L"Details", 205, 52, 50, 14, 0, kMoveX},
        {CPinWindow::kIdDetails, ControlClass::RichEdit, L"", 7, 74, 248, 69, 0, kSizeX | kSizeY},
    };
    return t;
}

void ShowError(QWidget* owner, const std::wstring& text)
{
    Services().MessageBox(owner, text, L"Error", kMbIconWarning);
}

} // namespace

CPinWindow::CPinWindow() : Dialog(PinTemplate()), m_pSlots(&m_ownSlots)
{
    m_tokens = ControlAs<QComboBox>(kIdTokens);
    m_pin = ControlAs<QLineEdit>(kIdPin);
    m_details = ControlAs<QTextEdit>(kIdDetails);
    OnTimer([this](int id) { OnTimerTick(id); });
    OnCommand(kIdTokens, Notify::SelChange, [this] { Guard([this] { OnTokenSelChange(); }); });
    OnCommand(kIdPin, Notify::Changed, [this] { Guard([this] { OnPinChange(); }); });
    OnCommand(kIdOk, Notify::Clicked, [this] { Guard([this] { OnCloseCmd(kIdOk); }); });
    OnCommand(kIdCancel, Notify::Clicked, [this] { Guard([this] { OnCloseCmd(kIdCancel); }); });
    OnCommand(kIdShowDetails, Notify::Clicked, [this] { Guard([this] { OnDetails(); }); });
}

CPinWindow::~CPinWindow()
{
    WipeText(m_strPin);
    if (m_pin)
        m_pin->clear();
}

template <class F>
bool CPinWindow::Guard(F&& f)
{
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
        ShowError(this, velmora::dialogs::ErrorText(e));
    } catch (...) {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, std::runtime_error("Unknown exception catched"));
        ShowError(this, LoadResourceString(236, false));
    }
    return false;
}

void CPinWindow::SetSlots(std::vector<CSlot>* slots)
{
    if (!slots)
        P11_THROW(CPinWindow, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    m_pSlots = slots;
}

int CPinWindow::SetUserType(int userType)
{
    int previous = m_nUserType;
    m_nUserType = userType;
    return previous;
}

void CPinWindow::SetPinRequest(const CPinRequest& request)
{
    m_request = request;
}

CPinRequest CPinWindow::GetPinRequest() const
{
    int index = m_request.GetSlotIndex();
    if (index < 0 || index >= static_cast<int>(m_pSlots->size()))
        P11_THROW(CPinWindow, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INVALID_STATE), 2));
    return m_request;
}

void CPinWindow::DoDataExchange(bool save)
{
    DdxText(kIdKey, m_strKey, save);
    DdxText(kIdAttempts, m_strAttempts, save);
    // The PIN only goes from the edit into the member, never back.
    if (save) {
        WipeText(m_strPin);
        m_strPin = m_pin->text().toStdWString();
    }
    DdxText(kIdDetails, m_strDetails, save);
}

bool CPinWindow::OnInitDialog()
{
    return Guard([this] {
        m_fullSize = size();
        setMinimumSize(m_fullSize);
        EnableResize(true);
        m_strKey = m_request.GetKeyLabel().empty() ? m_request.GetKeyId() : m_request.GetKeyLabel();
        EnableControl(kIdTokens, m_pSlots->size() > 1);
        QPalette palette = m_details->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        m_details->setPalette(palette);
        EnableControl(kIdOk, false);
        UpdateAttempts(m_nAttemptsLeft);
        UpdateData(false);
        OnDetails();
        SetTimer(kTimerId, 1000);
    });
}

int CPinWindow::AttemptsFor(int userType, CK_FLAGS flags, int count)
{
    if (userType == static_cast<int>(CKU_USER)) {
        if (!(flags & CKF_USER_PIN_INITIALIZED))
            return 0;
        if (flags & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_TO_BE_CHANGED))
            return std::min(count, 1);
        if (flags & CKF_USER_PIN_LOCKED)
            return 0;
    } else if (userType == static_cast<int>(CKU_SO)) {
        if (flags & (CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_TO_BE_CHANGED))
            return std::min(count, 1);
        if (flags & CKF_SO_PIN_LOCKED)
            return 0;
    }
    return count;
}

int CPinWindow::UpdateAttempts(int count)
{
    auto it = m_tokenMap.find(m_request.GetSlotIndex());
    CK_FLAGS flags = it == m_tokenMap.end() ? CKF_USER_PIN_INITIALIZED : it->second.m_info.flags;
    int result = AttemptsFor(m_nUserType, flags, count);
    m_strAttempts = std::to_wstring(result);
    return result;
}

void CPinWindow::OnTimerTick(int timerId)
{
    try {
        if (timerId != kTimerId)
            TAVI_THROW(CPinWindow, Tavi::CErrorIdSpec(L"Unhandler timer", 3), L"");
        RefreshTokens();
    } catch (...) {
        // A failed refresh stops the polling for the rest of the dialog.
        KillTimer(kTimerId);
        Guard([] { throw; });
    }
}

void CPinWindow::FindKeys(const CSlot& slot, CTokenEntry& entry)
{
    CSession session = slot.OpenSession(kSessionFlags, nullptr);
    const std::wstring& id = m_request.GetKeyId();
    const std::wstring& label = m_request.GetKeyLabel();
    entry.m_keys = session.FindKeys(CKO_PUBLIC_KEY, id.empty() ? nullptr : &id, label.empty() ? nullptr : &label,
                                    nullptr);
    if (!entry.m_keys.empty() || !id.empty())
        return;
    // The label may be a path whose last part names the key id ("…\id_0a0b").
    try {
        Tavi::CUtils::StringList parts;
        Tavi::CUtils::SplitQuoted(label, parts, L"\\");
        if (parts.empty())
            return;
        std::wstring lastId = parts.back();
        if (lastId.rfind(L"id_", 0) == 0)
            lastId.erase(0, 3);
        entry.m_keys = session.FindKeys(CKO_PUBLIC_KEY, &lastId, nullptr, nullptr);
    } catch (const std::exception& e) {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
    }
}

void CPinWindow::RefreshTokens()
{
    for (size_t n = 0; n < m_pSlots->size(); ++n) {
        int i = static_cast<int>(n);
        const CSlot& slot = (*m_pSlots)[n];
        bool present = slot.IsTokenPresent();
        bool shown = m_tokenMap[i].IsShown();
        if (present == shown)
            continue;
        if (present) {
            CTokenEntry entry;
            slot.GetTokenInfo(&entry.m_info);
            if (m_request.GetKeyLookup() != 0)
                FindKeys(slot, entry);
            QSignalBlocker block(m_tokens);
            m_tokens->addItem(QString::fromStdWString(entry.m_info.label + L" (" + entry.m_info.serialNumber + L")"), i);
            if (m_tokens->count() == 1)
                m_tokens->setCurrentIndex(-1); // a new list has no selection until one is made
            m_tokenMap[i] = entry;
        } else {
            QSignalBlocker block(m_tokens);
            int item = m_tokens->findData(i);
            if (item >= 0) {
                bool wasSelected = item == m_tokens->currentIndex();
                m_tokens->removeItem(item);
                if (wasSelected)
                    m_tokens->setCurrentIndex(-1);
            }
            m_tokenMap.erase(i);
        }
        if (m_tokens->currentIndex() < 0 && m_tokens->count() > 0) {
            QSignalBlocker block(m_tokens);
            m_tokens->setCurrentIndex(0);
        }
        OnTokenSelChange();
    }
}

int CPinWindow::SelectedSlotIndex() const
{
    int item = m_tokens->currentIndex();
    return item < 0 ? -1 : m_tokens->itemData(item).toInt();
}

void CPinWindow::OnTokenSelChange()
{
    UpdateData(true);
    m_request.SetSlotIndex(SelectedSlotIndex());
    auto it = m_tokenMap.find(m_request.GetSlotIndex());
    if (it != m_tokenMap.end()) {
        m_strDetails.clear();
        if (m_request.GetKeyLookup() != 0 && it->second.m_keys.empty())
            m_strDetails = LoadResourceString(238, false) + L"\n\n";
        m_strDetails += it->second.m_info.GetDescription(m_nUserType);
    } else {
        m_strDetails.clear();
    }
    UpdateAttempts(m_nAttemptsLeft);
    UpdateData(false);
    OnPinChange();
}

void CPinWindow::OnPinChange()
{
    std::wstring pin = m_pin->text().toStdWString();
    const CTokenEntry& entry = m_tokenMap[SelectedSlotIndex()];
    bool enable = entry.IsShown() && (!entry.m_keys.empty() || m_request.GetKeyLookup() == 0) &&
                  static_cast<CK_ULONG>(pin.size()) >= entry.m_info.ulMinPinLen;
    WipeText(pin);
    EnableControl(kIdOk, enable);
}

void CPinWindow::OnCloseCmd(int id)
{
    if (id == kIdCancel) {
        m_hrResult = kCancelledByUser;
        EndDialog(kIdCancel);
        return;
    }
    try {
        UpdateData(true);
        int index = m_request.GetSlotIndex();
        if (index < 0 || index >= static_cast<int>(m_pSlots->size()))
            P11_THROW(CPinWindow, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INVALID_STATE), 2));
        CSession session = (*m_pSlots)[index].OpenSession(kSessionFlags, nullptr);
        try {
            session.Login(static_cast<CK_USER_TYPE>(m_nUserType), m_strPin);
            if (m_request.GetKeyLookup() != 0) {
                CTokenEntry& entry = m_tokenMap[index];
                if (!entry.m_keys.empty()) {
                    std::wstring value;
                    if (entry.m_keys.front().GetId(value))
                        m_request.SetKeyId(value);
                    if (entry.m_keys.front().GetLabel(value))
                        m_request.SetKeyLabel(value);
                }
            }
        } catch (const std::exception& e) {
            // The first failure is logged; the user sees that the PIN check failed.
            Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
            P11_THROW(CPinWindow, CPkcs11ErrorIdSpec(237, 0));
        }
        m_hrResult = S_OK;
        EndDialog(kIdOk);
    } catch (const std::exception& e) {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
        ShowError(this, velmora::dialogs::ErrorText(e));
        m_hrResult = static_cast<HRESULT>(SCARD_W_WRONG_CHV);
        WipeText(m_strPin);
        m_nAttemptsLeft -= 1;
        if (UpdateAttempts(m_nAttemptsLeft) > 0) {
            int index = m_request.GetSlotIndex();
            if (index >= 0 && index < static_cast<int>(m_pSlots->size()))
                (*m_pSlots)[index].GetTokenInfo(&m_tokenMap[index].m_info);
            UpdateAttempts(m_nAttemptsLeft);
            UpdateData(false);
            OnTokenSelChange();
        } else {
            EndDialog(kEndAttemptsUsedUp);
        }
    }
}

void CPinWindow::OnDetails()
{
    UpdateData(true);
    QWidget* button = Control(kIdShowDetails);
    if (m_nCollapseHeight > 0) {
        int height = this->height() + m_nCollapseHeight;
        m_nCollapseHeight = 0;
        setMinimumSize(m_fullSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(width(), height);
        EnableResize(true);
        m_details->show();
    } else {
        QRect b = button->geometry();
        m_nCollapseHeight = (height() - (b.bottom() + 1)) - (width() - (b.right() + 1));
        // While collapsed the dialog keeps a fixed size and its controls stay where they are.
        EnableResize(false);
        setFixedSize(width(), height() - m_nCollapseHeight);
        m_details->hide();
    }
}

std::wstring CPinWindow::GetPin(std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE userType,
                                void* checkMemory)
{
    const auto* flag = static_cast<const int32_t*>(checkMemory);
    std::wstring pin;
    for (;;) {
        CPinWindow window;
        window.setParent(QApplication::activeWindow(), window.windowFlags());
        window.SetSlots(&slots);
        window.SetUserType(static_cast<int>(userType));
        if (request)
            window.SetPinRequest(*request);
        int code = window.DoModal();
        window.setParent(nullptr);
        if (code != kIdOk)
            P11_THROW(CPinWindow, CPkcs11ErrorIdSpec(static_cast<int>(window.GetResult()), 2));
        CPinRequest chosen = window.GetPinRequest();
        if (request)
            *request = chosen;
        WipeText(pin);
        pin = window.GetPinText();
        if (!flag || *flag == 0)
            break;
        CTokenInfo info;
        slots.at(chosen.GetSlotIndex()).GetTokenInfo(&info);
        if (info.ulFreePublicMemory >= kMinFreePublicMemory)
            break;
        int answer = Services().MessageBox(QApplication::activeWindow(), LoadResourceString(240, false),
                                           LoadResourceString(241, false), kMbSystemModal | kMbIconWarning | kMbYesNo);
        if (answer != kIdAnswerYes)
            break;
    }
    return pin;
}

std::wstring CPinWindow::GetPinForSlot(const CSlot& slot, CK_USER_TYPE userType, void* checkMemory)
{
    std::vector<CSlot> slots{slot};
    CPinRequest request(-1, -1);
    return GetPin(slots, &request, userType, checkMemory);
}

} // namespace QuorPKCS11
