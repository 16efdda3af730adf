#include "core/pkirequest/tavi_RegPKIRequestStore.h"

#include "core/profile/tavi_TaviProfile.h"
#include "core/utils/tavi_utils.h"

#include <cwchar>
#include <list>

TAVI_SOURCE_FILE("src/pkirequest/TAVI_RegPKIRequestStore")

namespace Tavi::TaviPKIRequest {

namespace {

const RegFamilyIds kIds{s_szTaviSourceFile, 112, 146, 5, 117, 118, 17, 120, 121, 122, 123};

// "yyyy.MM.dd HH:mm:ss", any one character between the date parts and between the time parts;
// a part that does not scan stays 0.
SYSTEMTIME ParseTime(const std::wstring& text)
{
    short part[6] = {};
    std::swscanf(text.c_str(), L"%4hd%*lc%2hd%*lc%2hd %2hd%*lc%2hd%*lc%2hd", &part[0], &part[1], &part[2], &part[3],
                 &part[4], &part[5]);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(part[0]);
    t.wMonth = static_cast<WORD>(part[1]);
    t.wDay = static_cast<WORD>(part[2]);
    t.wHour = static_cast<WORD>(part[3]);
    t.wMinute = static_cast<WORD>(part[4]);
    t.wSecond = static_cast<WORD>(part[5]);
    return t;
}

} // namespace

CRegPKIRequestStore::CRegPKIRequestStore() : CRegValueFamily<CRegPKIRequestStore>(kIds, kStoreKeyPath) {}

CRegPKIRequestStore::~CRegPKIRequestStore()
{
    Close();
    CloseKey();
}

void CRegPKIRequestStore::Load()
{
    TAVI_TRY
    {
        InTransaction(true, [&] {
            OpenStoreKey(L"");
            m_requests.clear();
            std::list<std::wstring> names;
            ReadSubKeys(names);
            CloseKey();
            for (const auto& name : names) {
                LogAndGoOn(__LINE__, [&] {
                    CTaviPKIRequest request;
                    request.Clear();
                    request.ID = name;
                    OpenStoreKey(name);
                    ReadRequest(request);
                    m_requests.push_back(std::move(request));
                    CloseKey();
                });
            }
        });
    }
    TAVI_CATCH_WRAP(CRegPKIRequestStore, 147, std::wstring())
}

void CRegPKIRequestStore::ReadRequest(CTaviPKIRequest& r)
{
    for (auto [name, field] : {std::pair{L"Request", &r.Request}, std::pair{L"OperCertificate", &r.OperCertificate},
                               std::pair{L"SignCertificate", &r.SignCertificate},
                               std::pair{L"CertificateTemplate", &r.CertificateTemplate}})
        LogAndGoOn(__LINE__, [&, name = name, field = field] { ReadBinary(name, *field); });
    for (auto [name, field] : {std::pair{L"RequestID", &r.RequestID}, std::pair{L"Comment", &r.Comment},
                               std::pair{L"CertHoldDuration", &r.CertHoldDuration},
                               std::pair{L"OperCertSerNum", &r.OperCertSerNum},
                               std::pair{L"OperCertSubject", &r.OperCertSubject}})
        LogAndGoOn(__LINE__, [&, name = name, field = field] { ReadString(name, *field); });
    for (auto [name, field] : {std::pair{L"RequestType", &r.RequestType}, std::pair{L"CAType", &r.CAType},
                               std::pair{L"RevocationReason", &r.RevocationReason}})
        LogAndGoOn(__LINE__, [&, name = name, field = field] { ReadDWORD(name, *field); });
    LogAndGoOn(__LINE__, [&] {
        std::wstring text;
        ReadString(L"RequestGenTime", text);
        r.RequestGenTime = ParseTime(text);
    });
    LogAndGoOn(__LINE__, [&] { ReadDWORD(L"Status", r.Status); });
}

void CRegPKIRequestStore::Save()
{
    TAVI_TRY
    {
        for (const auto& r : m_requests) {
            if (!TaviProfile::IsUsableId(r.ID))
                throw CExceptionImplEx<CRegPKIRequestStore>(s_szTaviSourceFile, __LINE__,
                                                            CErrorIdSpec(ERROR_INVALID_PARAMETER, 2),
                                                            L"Request ID \"" + r.ID + L"\"");
        }
        InTransaction(false, [&] {
            std::list<std::wstring> oldNames;
            OpenStoreKey(L"");
            ReadSubKeys(oldNames);
            for (const auto& r : m_requests) {
                // The record's old sub-key goes whole (a later record with the same ID wins).
                OpenStoreKey(L"");
                if (HasSubKey(r.ID))
                    DeleteSubKey(r.ID);
                OpenStoreKey(r.ID);
                oldNames.remove_if([&](const std::wstring& n) { return TaviProfile::SameId(n, r.ID); });
                WriteRequest(r);
                CloseKey();
            }
            OpenStoreKey(L"");
            for (const auto& name : oldNames)
                DeleteSubKey(name);
        });
    }
    TAVI_CATCH_WRAP(CRegPKIRequestStore, 148, std::wstring())
}

void CRegPKIRequestStore::WriteRequest(const CTaviPKIRequest& r)
{
    WriteBinary(L"Request", r.Request);
    for (auto [name, field] : {std::pair{L"OperCertificate", &r.OperCertificate},
                               std::pair{L"SignCertificate", &r.SignCertificate},
                               std::pair{L"CertificateTemplate", &r.CertificateTemplate}})
        if (!field->empty())
            WriteBinary(name, *field);
    WriteDWORD(L"RequestType", r.RequestType);
    WriteDWORD(L"CAType", r.CAType);
    WriteDWORD(L"RevocationReason", r.RevocationReason);
    for (auto [name, field] : {std::pair{L"RequestID", &r.RequestID}, std::pair{L"Comment", &r.Comment},
                               std::pair{L"CertHoldDuration", &r.CertHoldDuration},
                               std::pair{L"OperCertSerNum", &r.OperCertSerNum},
                               std::pair{L"OperCertSubject", &r.OperCertSubject}})
        if (!field->empty())
            WriteString(name, *field);
    if (IsTimePresent(r.RequestGenTime)) {
        const std::wstring text = CUtils::FormatDateTime(r.RequestGenTime, 0, kTimePicture);
        if (!text.empty())
            WriteString(L"RequestGenTime", text);
    }
    WriteDWORD(L"Status", r.Status);
}

} // namespace Tavi::TaviPKIRequest
