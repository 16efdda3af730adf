// Tavi::CUtils: the download of CRL bytes from the distribution points of a certificate or from
// one address (http://, file://, ldap://), within the caller's time budget.
#include "core/utils/tavi_utils.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CrlDistPoints.h"
#include "core/net/tavi_LdapService.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <sys/stat.h>

#include <chrono>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

constexpr const char* kCrlDistributionPointsOid = "2.5.29.31";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// A file named by a certificate: only a regular file of at most kMaxCrlSize bytes is read, and
// nothing else (a FIFO, a device) is even opened.
void LoadCrlFile(CBlob& out, const std::wstring& path)
{
    struct stat st {};
    if (::stat(velmora::win::WideToUtf8(path).c_str(), &st) != 0)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2), path);
    if (!S_ISREG(st.st_mode))
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2), path);
    if (static_cast<std::uint64_t>(st.st_size) > CUtils::kMaxCrlSize)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_FILE_TOO_LARGE), 2), path);
    // The load checks the file type again on the opened file, and reads one byte more than the
    // cap to see a file that grew meanwhile.
    out.LoadFromFile(path, 0, CUtils::kMaxCrlSize + 1);
    if (out.size() > CUtils::kMaxCrlSize) {
        out.Clear();
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_FILE_TOO_LARGE), 2), path);
    }
}

void LoadCrlFromDirectory(CBlob& out, std::wstring url, DWORD timeoutMs)
{
    for (size_t pos; (pos = url.find(L"%20")) != std::wstring::npos;)
        url.replace(pos, 3, L" ");
    url.replace(0, 4, L"LDAP");
    CLdapService service;
    service.SetLdapURL(url);
    service.SetFilter(L"(objectClass=cRLDistributionPoint)");
    service.SetAttributes(L"certificateRevocationList");
    service.SetTimeout(timeoutMs);
    service.Connect(nullptr, L"USER_AD");
    const auto row = service.GetCount() > 0 ? service.GetItem(0) : std::map<std::wstring, CLdapEntry>();
    if (row.empty())
        TAVI_THROW(CUtils, CErrorIdSpec(687, 0));
    for (const auto& [name, entry] : row) {
        if (name != L"certificateRevocationList")
            continue;
        entry.GetBinaryValue(out);
        if (!out.empty())
            break;
    }
}

} // namespace

void CUtils::DownloadCrlByUrl(CBlob& out, const std::wstring& url, const TaviProfile::CServiceProfile* profile,
                              DWORD* budgetMs)
{
    TAVI_TRACE(L"CUtils::DownloadCrlByUrl()");
    out.Clear();
    const auto start = std::chrono::steady_clock::now();
    auto charge = [&] {
        if (!budgetMs)
            return;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const auto ms = static_cast<unsigned long long>(spent.count());
        *budgetMs = ms >= *budgetMs ? 0 : static_cast<DWORD>(*budgetMs - ms);
    };
    try {
        // The remaining budget bounds the network calls themselves; a spent budget tries nothing.
        const DWORD limit = budgetMs ? *budgetMs : 0;
        if (budgetMs && limit == 0)
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_TIMEOUT), 2));
        // The scheme must begin the address (exactly as written).
        if (StartsWith(url, L"http://")) {
            TaviProfile::CServiceProfile copy = profile ? *profile : TaviProfile::CServiceProfile();
            copy.SetServiceAddress(url);
            SendServiceRequest(copy, &out, nullptr, nullptr, true, nullptr, limit, kMaxCrlSize);
        } else if (StartsWith(url, L"file://")) {
            // "file:///var/crl/ca.crl" names an absolute path; "file://host/x" the relative "host/x".
            LoadCrlFile(out, url.substr(7));
        } else if (StartsWith(url, L"ldap://")) {
            LoadCrlFromDirectory(out, url, limit);
        }
        if (out.empty())
            TAVI_THROW(CUtils, CErrorIdSpec(686, 0), url);
        charge();
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        charge();
        // An attempt cut off by its time-out has spent the budget (timers may fire a little early).
        const int cause = GetOriginalErrorCode(e);
        if (budgetMs && (cause == static_cast<int>(ERROR_WINHTTP_TIMEOUT) || cause == static_cast<int>(ERROR_TIMEOUT)))
            *budgetMs = 0;
        throw;
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
        charge();
        throw;
    }
}

void CUtils::DownloadCrlByDistributionPoints(CBlob& out, const Crypto::CCertificate& certificate,
                                             const TaviProfile::CServiceProfile* profile, DWORD* budgetMs,
                                             int* resumeIndex)
{
    TAVI_TRACE(L"CUtils::DownloadCrlByDistributionPoints()");
    bool delivered = false;
    TAVI_TRY
    {
        const CERT_EXTENSION* extension = certificate.FindExtension(kCrlDistributionPointsOid);
        if (!extension)
            TAVI_THROW(CUtils, CErrorIdSpec(685, 0));
        Crypto::CCrlDistPoints points;
        points.Decode(CBlob(extension->Value.pbData, extension->Value.cbData));

        int counter = 0;
        for (auto point = points.begin(); point != points.end() && !delivered; ++point) {
            const Crypto::CCrlDistPointName name = point->GetDistPointName();
            const Crypto::CCertAltNameInfo fullName = name.GetFullName();
            for (auto entry = fullName.begin(); entry != fullName.end(); ++entry, ++counter) {
                if (resumeIndex) {
                    if (counter < *resumeIndex)
                        continue;
                    *resumeIndex = counter;
                }
                try {
                    const std::wstring url = entry->GetURL();
                    DownloadCrlByUrl(out, url, profile, budgetMs);
                    delivered = true;
                    break;
                } catch (const std::exception& e) {
                    LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
                    const bool last = std::next(entry) == fullName.end() && std::next(point) == points.end();
                    if (last)
                        throw;
                }
            }
        }
    }
    TAVI_CATCH_WRAP(CUtils, 686, std::wstring())
    if (!delivered) {
        if (resumeIndex)
            *resumeIndex = -1;
        TAVI_THROW(CUtils, CErrorIdSpec(686, 0));
    }
}

} // namespace Tavi
