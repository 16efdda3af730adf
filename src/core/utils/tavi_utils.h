// Tavi::CUtils: the core's class of static utility functions. Its members come from several
// areas and are implemented in several files (tavi_utils*.cpp); its failures are
// CExceptionImplEx<Tavi::CUtils>.
#pragma once

#include "core/profile/tavi_ProfileFwd.h"
#include "core/base/tavi_blob.h"
#include "platform/com/atlstr.h"
#include "platform/win/filetime.h"
#include "platform/win/guid.h"

#include <atomic>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

struct CRYPT_OID_INFO; // platform/capi/oid_info.h

namespace Tavi {
namespace Crypto {
class CCertificate;
class CCertName;
class CCtl;
class CX509Name;
}

class CCompiledPcrePattern;
class CProgressBarDataSource;

class CUtils {
public:
    // ---- Base64 test (tavi_utils_base64.cpp) ----------------------------------------------
    // True when the file / data start with Base64 text (looks at the first 128 bytes at most);
    // armoured is set when the text begins with a PEM armour line.
    static bool IsBase64File(const std::wstring& path, bool* armoured = nullptr);
    static bool IsBase64Data(const void* data, size_t length, bool* armoured = nullptr);

    // ---- String conversions, code maps and search patterns (tavi_utils.cpp) ---------------
    static std::string ToAnsi(const std::string& text);
    static std::string ToAnsi(const std::wstring& text);
    static std::wstring ToWide(const std::string& text);
    static std::wstring ToWide(const std::wstring& text);
    static std::string ToUtf8(const std::wstring& text);
    static std::string ToUpper(const std::string& text);
    static std::wstring ToUpper(const std::wstring& text);
    static std::string ToLower(const std::string& text);
    static std::wstring ToLower(const std::wstring& text);
    static std::list<std::wstring>& ToStdStringList(const std::list<CString>& from, std::list<std::wstring>& to);
    static std::list<CString>& ToCStringList(const std::list<std::wstring>& from, std::list<CString>& to);
    static void SwapMaps(std::map<std::string, std::wstring>& narrowMap, std::map<std::wstring, std::wstring>& wideMap);
    static int ToVerifyStatus(int cadesResult);
    static int FromVerifyStatus(int status);
    static bool GetOperationText(std::wstring& text, unsigned long operation);
    // The expression of a file-name mask ("*" one or more characters, "?" one character); it
    // matches whole names only.
    static std::wstring EscapeRegex(const std::wstring& mask, bool unused = false);
    // A search of text (as UTF-8) for pattern, or for the caller's compiled pattern when given;
    // options are classic PCRE match options. matches receives (start, end) byte offsets into the
    // UTF-8 text: the whole match, then the groups ((-1, -1) for a group that took no part), at
    // most 30 pairs. A PCRE error (a pattern that does not compile, a bad start offset, a resource
    // limit) raises CExceptionImplEx<CUtils> id 87 (kind 2) with PCRE's message.
    static bool RegexSearch(const std::wstring& text, const std::wstring& pattern,
                            CCompiledPcrePattern* compiled = nullptr,
                            std::vector<std::pair<int, int>>* matches = nullptr, int start = 0, unsigned options = 0,
                            bool caseSensitive = true);

    // ---- Date texts, date parsing, file times, rounding and GUID texts (tavi_utils_dates.cpp)
    // Conversion codes: -1 the time is UTC and is shown as local time, 1 the reverse, 0 none.
    static std::wstring FormatDateTime(const SYSTEMTIME& time, int conversion, const std::wstring& picture);
    static std::string FormatDateTimeA(const SYSTEMTIME& time, int conversion, const std::wstring& picture);
    static std::wstring FormatVariantTime(double date, int conversion, const std::wstring& picture);
    static std::string FormatVariantTimeA(double date, int conversion, const std::wstring& picture);
    static std::wstring FormatFileTime(const FILETIME& time, int conversion, const std::wstring& picture);
    static std::string FormatFileTimeA(const FILETIME& time, int conversion, const std::wstring& picture);
    // The format takes six int pointers: day, month, year, hour, minute, second. All zero when invalid.
    static SYSTEMTIME ParseDateTime(const std::string& text, int conversion, const std::string& format);
    static SYSTEMTIME ParseDateTime(const std::wstring& text, int conversion, const std::wstring& format);
    static FILETIME FileTimeToLocal(const FILETIME& utc);
    static FILETIME LocalToFileTime(const FILETIME& local);
    static unsigned long long RoundUp(unsigned long long value, unsigned long long multiple);
    static GUID CreateGuid();
    static std::wstring NewGuidString(bool withBraces, bool upperCase);
    static std::wstring GuidToString(const GUID& guid, bool withBraces, bool upperCase);
    static std::wstring GuidToString(unsigned long data1, unsigned short data2, unsigned short data3,
                                     const unsigned char data4[8], bool withBraces, bool upperCase);

    // ---- Files and the running build (tavi_utils_files.cpp) ----------------------------------
    // The low 32 bits of the size (high receives the rest); failures are logged at WARN and
    // raised only when asked (else 0).
    static DWORD GetFileLength(const std::wstring& path, DWORD* high, bool raiseErrors);
    static unsigned long long GetFileLength64(const std::wstring& path, bool raiseErrors);
    // Copies through a temporary file renamed over the target at the end; a cancel (1223) or a
    // failure leaves the target as it was. With refuseExisting an existing target gives 183.
    static void CopyFileContents(const std::wstring& source, const std::wstring& target, bool refuseExisting,
                                 CProgressBarDataSource* progress, size_t chunkSize);
    static void CopyStream(std::istream& input, std::ostream& output, CProgressBarDataSource* progress,
                           size_t chunkSize);
    // Overwrites the file with random bytes pass after pass (each pass synced), then deletes it
    // when asked. Returns 0, or -1 when the size could not be read. A cancel raises 1223 (after
    // the deletion, when asked); a failed deletion raises its error. Journaling and copy-on-write
    // file systems and SSDs may keep old blocks elsewhere: overwriting in place cannot reach them.
    static int WipeFile(const std::wstring& path, const volatile std::atomic<int>* cancel, bool deleteAfter,
                        int passes, double* progress);
    static int GetBuildBitness();
    static bool IsWow64(bool raiseWhenMissing, bool defaultAnswer);

    // ---- Name lists and distinguished names (tavi_utils_names.cpp) ----------------------------
    // Texts such as "CN=John, O=Acme; C=RU", where a value holding a separator is quoted ("...",
    // a literal quotation mark doubled). Trimming removes white space at both ends.
    using StringList = std::list<std::wstring>;
    using NameValuePairs = std::list<std::pair<std::wstring, std::wstring>>;
    // Splits text at any character of separators outside quotation marks; the items are trimmed
    // and keep their quotation marks. Text that ends inside quotation marks raises 531 (the
    // unterminated item has no "=") or 532.
    static void SplitQuoted(const std::wstring& text, StringList& out, const std::wstring& separators);
    static void Join(std::wstring& out, const StringList& items, const std::wstring& separator);
    // "name=value" items to pairs (out cleared first). No "=" or an empty name raises 530; an empty
    // value raises 532 when required.
    static void ParseNameValuePairs(const StringList& items, NameValuePairs& out, bool requireValue,
                                    bool stripQuotes, bool undoubleQuotes);
    // Appends "name=value" items; a value holding any of quoteChars (when given) is quoted, and its
    // quotation marks doubled when doubleQuotes.
    static void FormatNameValuePairs(const NameValuePairs& pairs, StringList& out, const wchar_t* quoteChars,
                                     bool doubleQuotes);
    // Orders DN parts by the prefixes "CN=", "O=", "OU=", "L=", "S=", "C=", "E=", "DC=" (exact
    // case), the rest after them in their own order.
    static void OrderDNParts(StringList& items);
    // The DN in fixed order, unquoted, joined with ", ". No attribute: "" when allowEmpty, else 87.
    static std::wstring NormalizeDN(const std::wstring& dn, bool allowEmpty);
    // The value of the first part in that order (the common name when there is one).
    static std::wstring GetLeadingRDNValue(const std::wstring& dn, bool allowEmpty);
    // The value of the attribute key (alias such as "CN" or a dotted OID); absent: the default, or 87.
    static std::wstring GetDNAttribute(const std::wstring& dn, const std::wstring& key,
                                       const wchar_t* defaultText = nullptr);

    // ---- Web-service settings, history lists and registry keys (tavi_utils_settings.cpp) -----
    // The web-service settings: the user's key under the suite's root ("UI\WebService"), then
    // (with usePolicies) the user's and the machine's policy keys, each setting only the values
    // it holds. Passwords and the PIN are kept protected (ProtectStoredPassword); the client
    // certificate as its DER bytes.
    static void LoadWebServiceSettings(TaviProfile::CWebServiceProfile& profile, bool usePolicies);
    // True when at least one value was read from root\path.
    static bool ReadWebServiceSettingsKey(HKEY root, const std::wstring& path, TaviProfile::CWebServiceProfile& profile);
    // Replaces the user's web-service key in one registry transaction: on failure the old
    // settings stay whole.
    static void StoreWebServiceSettings(const TaviProfile::CWebServiceProfile& profile);
    // History lists ("UI\History\<list>"), newest first. An item is one key; a '\' or '%' in
    // it is stored as "%5C" / "%25" (GetHistory gives the item back as it was added). Empty
    // items, items holding NUL and items too long for a key name are refused (false). Items with
    // the same date are all kept, the later added first.
    static bool AddToHistory(const std::wstring& list, const std::wstring& item, int maximum);
    static int GetHistory(const std::wstring& list, std::list<std::wstring>& items);
    // Registry keys: names of the sub-keys (cleared first); a sub-key with everything below it
    // (an empty name is refused with 87). Failures raise the Win32 code (kind 2).
    static void EnumSubKeys(HKEY key, std::list<std::wstring>& names);
    static void DeleteKeyTree(HKEY key, const std::wstring& name);
    // Adds the built-in sign-usage dictionary (texts 582-587 with names 588-593) to the store.
    static void FillDefaultDictionary(TaviProfile::COidsDictionaryStore& store);

    // ---- Algorithm identifiers and OID lookups (tavi_utils_algs.cpp) -------------------------
    // ALG_IDs are passed as unsigned int (the type ALG_ID names). The OID of an ALG_ID: the
    // CryptoAPI layer's, else a built-in fallback (SHA-2, AES, GOST); else null ("Unknown AlgId"
    // is logged at WARN).
    static const char* AlgIdToOID(unsigned int algId);
    // The ALG_ID of an OID (null or empty: 0, not logged); unknown: 0, logged at WARN.
    static unsigned int OIDToAlgId(const char* oid);
    // CryptFindOIDInfo, then (by OID or name) the built-in GOST records; null when none.
    static const ::CRYPT_OID_INFO* FindOIDInfo(DWORD keyType, const void* key, DWORD groupId);
    // The value of the first OID information record with that OID whose class (value & 0xE000) is
    // algClass (0: any class); 0 when none.
    static unsigned int OIDToAlgIdByClass(const char* oid, unsigned int algClass);
    // The signature record of the first hash (of the known providers, or of the named one) that
    // forms one with the public-key algorithm; hashAlgId receives that hash. Null when none.
    static const ::CRYPT_OID_INFO* FindSignatureAlgorithmInfo(unsigned int publicKeyAlgId, const wchar_t* providerName,
                                                            unsigned int* hashAlgId);

    // ---- HTTP client (core/net/tavi_utils_http.cpp) ------------------------------------------
    // Proxy discovery steps, kept by the caller between calls of GetProxyForUrl.
    enum : int {
        PROXY_STEP_AUTODETECT = 1,
        PROXY_STEP_CONFIG_URL = 2,
        PROXY_STEP_STATIC = 4,
        PROXY_STEP_DONE = 8,
    };
    // One GET (body null) or POST to the profile's address (plus "/" and path when a path is
    // given): first through the profile's proxy when UseProxy is 1, then (when allowed) through
    // each proxy that discovery yields, then direct. response (when given) receives the body
    // appended; with a stop marker reading stops at the chunk that holds it. Redirects are
    // followed (at most 5); success is status 200 only. timeoutMs (0: the default time-outs)
    // bounds the whole call, every attempt included; a body above maxResponseSize (0: no limit)
    // fails with 12187. Failures are those of the last attempt.
    static void SendServiceRequest(const TaviProfile::CServiceProfile& profile, CBlob* response, const CBlob* body,
                                   const wchar_t* path, bool allowProxyDiscovery, const wchar_t* stopMarker,
                                   DWORD timeoutMs = 0, size_t maxResponseSize = 0);
    // One exchange with the profile's settings as they are. A status other than 200 raises 679
    // with the status as extra text; every failure leaves wrapped in 679. An empty address
    // raises 32000; an unknown authentication type 87 (kind 2).
    static void ExecuteHttpRequest(const TaviProfile::CServiceProfile& profile, CBlob* response, const CBlob* body,
                                   const wchar_t* path, const wchar_t* stopMarker, DWORD timeoutMs = 0,
                                   size_t maxResponseSize = 0);
    // The proxy the user's settings give for the URL ("" for direct or none). With step, the
    // call starts at the step it names and leaves there the step a further call resumes at;
    // without, all steps are tried. Failures are wrapped in 678.
    static std::wstring GetProxyForUrl(const std::wstring& url, int* step);
    // Every non-empty match of pattern (or of compiled, when given) in text, in text order; the
    // search resumes where a match ends. out is replaced on success and kept on failure.
    static void FindAllRegexMatches(const std::wstring& text, const std::wstring& pattern,
                                    std::vector<std::wstring>& out, CCompiledPcrePattern* compiled = nullptr);

    // ---- CRL download (core/net/tavi_utils_crl.cpp) -------------------------------------------
    // The largest CRL taken from a file or a server.
    static constexpr size_t kMaxCrlSize = 256u << 20;
    // The CRL bytes of the first distribution point address (http://, file://, ldap://) of the
    // certificate that delivers any. budgetMs (when given) is what is left of the caller's time:
    // each attempt is bounded by it and subtracts what it took. resumeIndex (when given) skips
    // the addresses numbered below it, receives the number of each address tried, and -1 when
    // none was left. Failures: 686 (wrapping the last address's failure, or 685 without the
    // extension).
    static void DownloadCrlByDistributionPoints(CBlob& out, const Crypto::CCertificate& certificate,
                                                const TaviProfile::CServiceProfile* profile, DWORD* budgetMs,
                                                int* resumeIndex);
    // The CRL bytes at one address; 686 when nothing was obtained, 687 when an LDAP search found
    // no entry. file:// reads regular files of at most kMaxCrlSize bytes only.
    static void DownloadCrlByUrl(CBlob& out, const std::wstring& url, const TaviProfile::CServiceProfile* profile,
                                 DWORD* budgetMs);

    // ---- Certificate and trust-list helpers (tavi_utils_certificates.cpp) ------------------
    // A certificate that knows its private key: the certificate itself when it has a key-provider
    // property naming a container and a provider, else its copy in the user's "My" store. Never
    // raises: false (logged at WARN) when there is none.
    static bool FindCertificateWithKey(const Crypto::CCertificate& certificate, Crypto::CCertificate& out);
    // Each CTL, or the first CTL of the user's "CA" store with the same list identifier and signer
    // and a later ThisUpdate in its place; as many as given, in order.
    static void SelectNewestCtls(const std::vector<Crypto::CCtl>& in, std::vector<Crypto::CCtl>& out);
    // The CTLs of a serialized store, in the store's order, in place of the list's content.
    static void CtlsFromSst(const CBlob& bytes, std::vector<Crypto::CCtl>& out);
    static void CtlsToSst(const std::vector<Crypto::CCtl>& ctls, CBlob& out);

    // Trust lists as the profiles keep them. LoadCtlsFromSST appends the CTLs of a serialized
    // store (an empty blob is an empty store) to the list; bytes that are no serialized store raise
    // the certificate store's exception and leave the list as it was.
    static void LoadCtlsFromSST(const CBlob& bytes, std::vector<Crypto::CCtl>& ctls);
    // The target becomes the source with each CTL replaced by a newer one of the user's "CA" store
    // (SelectNewestCtls). The "CA" store is read before the target is touched: a failure to read
    // it leaves the target as it was. Source and target may be one list.
    static void UpdateCtlsFromCAStore(const std::vector<Crypto::CCtl>& source, std::vector<Crypto::CCtl>& target);
    // The serialized form of a new memory store holding the CTLs (each added with
    // CERT_STORE_ADD_REPLACE_EXISTING) in place of the blob's content.
    static void SaveCtlsAsSST(const std::vector<Crypto::CCtl>& ctls, CBlob& out);
    static Crypto::CX509Name CertNameToX509Name(const Crypto::CCertName& name);
};

} // namespace Tavi
