// CEmailInfoData: how the result of an operation is sent by e-mail (recipients, subject, body,
// attachments and three switches). A plain value record; a profile carries one.
#pragma once

#include <list>
#include <string>

namespace Tavi {

class CEmailInfoData {
public:
    CEmailInfoData() = default;
    CEmailInfoData(const CEmailInfoData&) = default;
    CEmailInfoData& operator=(const CEmailInfoData&) = default;
    virtual ~CEmailInfoData();

    // Every field back to its default.
    void Clear() { *this = CEmailInfoData(); }

    const std::wstring& GetRecipients() const { return m_recipients; }
    const std::wstring& GetSubject() const { return m_subject; }
    const std::wstring& GetBody() const { return m_body; }
    const std::list<std::wstring>& GetAttachments() const { return m_attachments; }
    int GetIsNeedSendEmail() const { return m_isNeedSendEmail; }
    int GetIsNeedOpenEmailClient() const { return m_isNeedOpenEmailClient; }
    int GetDisableEmailControls() const { return m_disableEmailControls; }

    // A null pointer means empty text.
    void SetRecipients(const wchar_t* text) { m_recipients = text ? text : L""; }
    void SetSubject(const wchar_t* text) { m_subject = text ? text : L""; }
    void SetBody(const wchar_t* text) { m_body = text ? text : L""; }
    void SetAttachments(const std::list<std::wstring>& files) { m_attachments = files; }
    void SetIsNeedSendEmail(int value) { m_isNeedSendEmail = value; }
    void SetIsNeedOpenEmailClient(int value) { m_isNeedOpenEmailClient = value; }
    void SetDisableEmailControls(int value) { m_disableEmailControls = value; }

    friend bool operator==(const CEmailInfoData&, const CEmailInfoData&) = default;

private:
    std::wstring m_recipients;
    std::wstring m_subject;
    std::wstring m_body;
    std::list<std::wstring> m_attachments;
    int m_isNeedSendEmail = 0;
    int m_isNeedOpenEmailClient = 1;
    int m_disableEmailControls = 0;
};

} // namespace Tavi
