// CPinWindow: the modal window in which the user picks a token among the present ones of a slot
// list and types its PIN. It polls the slots every second, shows the chosen token's details and
// the PIN attempts left, keeps OK disabled until the PIN is as long as the token demands, and
// proves the PIN by a login before it closes. GetPin is the token engine's PIN callback.
#pragma once

#include "pkcs11/Object.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "platform/ui/dialog.h"
#include "platform/win/wintypes.h"

#include <map>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QTextEdit;

namespace QuorPKCS11 {

class CPinWindow : public velmora::ui::Dialog {
public:
    static constexpr int kTemplateId = 109;
    static constexpr int kIdTokens = 1001;
    static constexpr int kIdPin = 1003;
    static constexpr int kIdDetails = 1004;
    static constexpr int kIdShowDetails = 1008;
    static constexpr int kIdAttempts = 1009;
    static constexpr int kIdKey = 1012;
    static constexpr int kTimerId = 1;
    // The end code when the attempts are used up.
    static constexpr int kEndAttemptsUsedUp = 3;
    // Below this much free public memory the caller that asked for it is warned.
    static constexpr CK_ULONG kMinFreePublicMemory = 4962;

    class CTokenEntry {
    public:
        CTokenInfo m_info;
        std::vector<CObject> m_keys;
        bool IsShown() const { return !m_info.model.empty(); }
    };

    CPinWindow();
    ~CPinWindow() override;

    // The token engine's PIN callback: checkMemory points to a 32-bit switch (null or 0: no check).
    static std::wstring GetPin(std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE userType, void* checkMemory);
    static std::wstring GetPinForSlot(const CSlot& slot, CK_USER_TYPE userType, void* checkMemory);

    void SetSlots(std::vector<CSlot>* slots);
    int SetUserType(int userType);
    int GetUserType() const { return m_nUserType; }
    void SetPinRequest(const CPinRequest& request);
    CPinRequest GetPinRequest() const;
    HRESULT GetResult() const { return m_hrResult; }
    int GetAttemptsLeft() const { return m_nAttemptsLeft; }
    bool IsCollapsed() const { return m_nCollapseHeight > 0; }
    // The PIN that was proven (empty until OK succeeded).
    const std::wstring& GetPinText() const { return m_strPin; }

    // The attempts shown for a token's flags: a final try or a PIN to be changed leaves at most
    // one, a locked or (for the user) uninitialised PIN none.
    static int AttemptsFor(int userType, CK_FLAGS flags, int count);
    int UpdateAttempts(int count);
    void RefreshTokens();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;

private:
    void OnTimerTick(int timerId);
    void OnTokenSelChange();
    void OnPinChange();
    void OnCloseCmd(int id);
    void OnDetails();
    void FindKeys(const CSlot& slot, CTokenEntry& entry);
    int SelectedSlotIndex() const;
    // Runs a handler; a failure is logged and shown. Returns false when it failed.
    template <class F>
    bool Guard(F&& f);

    std::wstring m_strKey;
    std::wstring m_strAttempts;
    std::wstring m_strPin;
    std::wstring m_strDetails;
    QComboBox* m_tokens = nullptr;
    QLineEdit* m_pin = nullptr;
    QTextEdit* m_details = nullptr;
    std::vector<CSlot> m_ownSlots;
    std::vector<CSlot>* m_pSlots;
    CPinRequest m_request{-1, -1};
    int m_nUserType = -2;
    std::map<int, CTokenEntry> m_tokenMap;
    int m_nAttemptsLeft = 3;
    int m_nCollapseHeight = 0;
    HRESULT m_hrResult = static_cast<HRESULT>(0x8000FFFF);
    QSize m_fullSize;
};

} // namespace QuorPKCS11
