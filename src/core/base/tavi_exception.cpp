#include "core/base/tavi_exception.h"

#include "core/base/tavi_log.h"
#include "core/base/tavi_resources.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Tavi {

namespace {

std::wstring CodeText(int code)
{
    return FormatString(L"%d (0x%08X)", code, static_cast<unsigned>(code));
}

std::wstring Widen(const char* s) { return s ? ToWide(std::string(s)) : std::wstring(); }

// ---------------------------------------------------------------------------------------------
// The folder of the error-text catalogue.

std::mutex& FolderMutex()
{
    static std::mutex m;
    return m;
}

std::wstring& ResourceFolder()
{
    static std::wstring folder;
    return folder;
}

// At load the module records the catalogue folder: <its own folder>/../share/velmora, the
// relative place of the data files both in an installation and in the build tree, or the
// installed data folder when a program or library runs from somewhere else.
__attribute__((constructor)) void RecordModuleFolder()
{
    Dl_info info{};
    std::wstring module;
    if (dladdr(reinterpret_cast<void*>(&RecordModuleFolder), &info) && info.dli_fname)
        module = velmora::win::Utf8ToWide(info.dli_fname);
    ResourceFolder() = ChooseErrorResourceFolder(module, GetInstalledDataFolder());
}

// ---------------------------------------------------------------------------------------------
// C run-time error texts (kind 1), keyed by Linux errno values.

struct ErrnoRow {
    int number;
    const wchar_t* text;
};

constexpr ErrnoRow kErrnoTexts[] = {
    {0, L"No error"},
    {EPERM, L"Operation not permitted"},
    {ENOENT, L"No such file or directory"},
    {ESRCH, L"No such process"},
    {EINTR, L"Interrupted function call"},
    {EIO, L"Input/output error"},
    {ENXIO, L"No such device or address"},
    {E2BIG, L"Arg list too long"},
    {ENOEXEC, L"Exec format error"},
    {EBADF, L"Bad file descriptor"},
    {ECHILD, L"No child processes"},
    {EAGAIN, L"Resource temporarily unavailable"},
    {ENOMEM, L"Not enough space"},
    {EACCES, L"Permission denied"},
    {EFAULT, L"Bad address"},
    {EBUSY, L"Resource device"},
    {EEXIST, L"File exists"},
    {EXDEV, L"Improper link"},
    {ENODEV, L"No such device"},
    {ENOTDIR, L"Not a directory"},
    {EISDIR, L"Is a directory"},
    {EINVAL, L"Invalid argument"},
    {ENFILE, L"Too many open files in system"},
    {EMFILE, L"Too many open files"},
    {ENOTTY, L"Inappropriate I/O control operation"},
    {EFBIG, L"File too large"},
    {ENOSPC, L"No space left on device"},
    {ESPIPE, L"Invalid seek"},
    {EROFS, L"Read-only file system"},
    {EMLINK, L"Too many links"},
    {EPIPE, L"Broken pipe"},
    {EDOM, L"Domain error"},
    {ERANGE, L"Result too large"},
    {EDEADLK, L"Resource deadlock avoided"},
    {ENAMETOOLONG, L"Filename too long"},
    {ENOLCK, L"No locks available"},
    {ENOSYS, L"Function not implemented"},
    {ENOTEMPTY, L"Directory not empty"},
    {EILSEQ, L"Illegal byte sequence"},
};

// ---------------------------------------------------------------------------------------------
// The built-in system-error table (kind 2): wins over the system's own text.

struct SystemRow {
    DWORD code;
    const wchar_t* text;
};

constexpr SystemRow kSystemTexts[] = {
    {0, L"The operation completed successfully"},
    {1223, L"Operation was cancelled by the user"},
    // WinHTTP
    {12001, L"No more handles could be generated for the HTTP client"},
    {12002, L"The operation timed out"},
    {12004, L"An internal error occurred in the HTTP client"},
    {12005, L"The URL is invalid"},
    {12006, L"The URL uses a scheme other than http or https"},
    {12007, L"The server name could not be resolved"},
    {12009, L"An invalid option value was given to the HTTP client"},
    {12011, L"The requested HTTP option cannot be set, only queried"},
    {12012, L"The HTTP client has been shut down"},
    {12015, L"The login attempt failed"},
    {12017, L"The HTTP operation was cancelled"},
    {12018, L"The type of handle supplied is incorrect for this HTTP operation"},
    {12019, L"The HTTP handle is in the wrong state for the requested operation"},
    {12029, L"The connection to the server failed"},
    {12030, L"The connection with the server was reset or terminated"},
    {12032, L"The HTTP request must be sent again"},
    {12044, L"The server requires a client certificate"},
    {12100, L"The HTTP operation cannot be carried out before the request is opened"},
    {12101, L"The HTTP operation cannot be carried out before the request is sent"},
    {12102, L"The HTTP operation cannot be carried out after the request is sent"},
    {12103, L"The HTTP option cannot be set after the request is opened"},
    {12150, L"The requested HTTP header could not be found"},
    {12152, L"The server response could not be parsed"},
    {12153, L"ERROR_WINHTTP_INVALID_HEADER"},
    {12154, L"The request for HTTP header information is invalid"},
    {12155, L"The HTTP header already exists"},
    {12156, L"The HTTP redirection failed"},
    {12166, L"An error occurred in the proxy auto-configuration script"},
    {12167, L"The proxy auto-configuration script could not be downloaded"},
    {12172, L"The HTTP client is not initialized"},
    {12175, L"A security error occurred with the server's certificate"},
    {12178, L"ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
    {12037, L"The server certificate has expired or is not yet valid"},
    {12038, L"The server certificate name does not match the host name"},
    {12045, L"The server certificate was issued by an untrusted authority"},
    {12057, L"Revocation of the server certificate could not be checked"},
    {12157, L"An error occurred in the secure channel"},
    {12169, L"The server certificate is invalid"},
    {12170, L"The server certificate has been revoked"},
    {12179, L"The server certificate is not valid for the requested usage"},
    {12180, L"The proxy could not be detected automatically"},
    {12181, L"The server response holds too many headers"},
    {12182, L"The server response headers are too large"},
    {12183, L"ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW"},
    {12184, L"The server response is larger than the allowed drain size"},
    {12185, L"The proxy server requires authentication (ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY)"},
    {12186, L"ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY"},
    // Cryptographic providers
    {0x80090001, L"Bad UID"},
    {0x80090002, L"Bad hash"},
    {0x80090003, L"Bad key"},
    {0x80090004, L"Bad length"},
    {0x80090005, L"Bad data"},
    {0x80090006, L"Invalid signature"},
    {0x80090007, L"Bad version of provider"},
    {0x80090008, L"Invalid algorithm specified"},
    {0x80090009, L"Invalid flags specified"},
    {0x8009000A, L"Invalid type specified"},
    {0x8009000B, L"Key not valid for use in specified state"},
    {0x8009000D, L"Key does not exist"},
    {0x8009000E, L"Insufficient memory available for the operation"},
    {0x8009000F, L"Object already exists"},
    {0x80090010, L"Access denied"},
    {0x80090011, L"Object was not found"},
    {0x80090012, L"Data already encrypted"},
    {0x80090013, L"Invalid provider specified"},
    {0x80090014, L"Invalid provider type specified"},
    {0x80090015, L"Provider's public key is invalid"},
    {0x80090016, L"Key container opening error (probably, there is a container missing"},
    {0x80090017, L"Provider type not defined"},
    {0x80090018, L"Provider type as registered is invalid"},
    {0x80090019, L"The keyset is not defined"},
    {0x8009001A, L"Keyset as registered is invalid"},
    {0x8009001B, L"Provider type does not match registered value"},
    {0x8009001C, L"The digital signature file is corrupt"},
    {0x8009001D, L"Provider could not be loaded or initialized"},
    {0x8009001E, L"Provider library could not be found"},
    {0x8009001F, L"The keyset parameter is invalid"},
    {0x80090020, L"An internal error occurred in the provider"},
    {0x80090022, L"The provider could not ask for input: the context was acquired as silent"},
    {0x80090023, L"The security token has no room for another key container"},
    {0x80090317, L"The security context has expired and can no longer be used"},
    // Cryptographic messages and revocation
    {0x80092001, L"An error occurred while performing an operation on a cryptographic message"},
    {0x80092002, L"Unknown cryptographic algorithm"},
    {0x80092003, L"The object identifier is poorly formatted"},
    {0x80092004, L"Invalid cryptographic message type"},
    {0x80092005, L"Unexpected cryptographic message encoding"},
    {0x80092006, L"The cryptographic message does not contain an expected authenticated attribute"},
    {0x80092007, L"The hash value is not correct"},
    {0x80092008, L"The index value is not valid"},
    {0x80092009, L"The content of the cryptographic message has already been decrypted"},
    {0x8009200A, L"The content of the cryptographic message has not been decrypted yet"},
    {0x8009200B, L"The enveloped-data message does not contain the specified recipient"},
    {0x8009200C, L"Invalid control type"},
    {0x8009200D, L"Invalid issuer and/or serial number"},
    {0x8009200E, L"Cannot find the original signer"},
    {0x8009200F, L"The cryptographic message does not contain all of the requested attributes"},
    {0x80092010, L"Certificate is revoked"},
    {0x80092011, L"The streamed cryptographic message is not ready to return data"},
    {0x80092012, L"Revocation of the certificate could not be checked"},
    {0x80092013, L"Revocation could not be checked because the revocation server was offline"},
    {0x80092014, L"The certificate is not in the revocation server's database"},
    // ASN.1
    {0x80093000, L"ASN.1: Output buffer is too small"},
    {0x80093100, L"ASN.1: Encoding or decoding error"},
    {0x80093101, L"ASN.1: Internal error"},
    {0x80093102, L"ASN.1: Unexpected end of data"},
    {0x80093103, L"ASN.1: Corrupted data"},
    {0x80093104, L"ASN.1: Value too large"},
    {0x80093105, L"ASN.1: Constraint violated"},
    {0x80093106, L"ASN.1: Out of memory"},
    {0x80093107, L"ASN.1: Buffer overflow"},
    {0x80093108, L"ASN.1: Function not supported for this PDU"},
    {0x80093109, L"ASN.1: Bad arguments to function call"},
    {0x8009310A, L"ASN.1: Bad real value"},
    {0x8009310B, L"ASN.1: Bad tag value met"},
    {0x8009310C, L"ASN.1: Bad choice value"},
    {0x8009310D, L"ASN.1: Bad encoding rule"},
    {0x8009310E, L"ASN.1: Bad Unicode (UTF-8)"},
    {0x80093133, L"ASN.1: Bad PDU type"},
    {0x80093134, L"ASN.1: Not yet implemented"},
    {0x80093201, L"ASN.1: Skipped unknown extensions"},
    {0x80093202, L"ASN.1: End of data expected"},
    // Smart cards
    {0x80100065, L"The reader cannot communicate with the smart card"},
    {0x80100069, L"There is no smart card in reader"},
    {0x8010006A, L"Access to the smart card was denied because of a security violation"},
    {0x8010006B, L"Invalid pin-code"},
    {0x8010006C, L"The smart card is blocked: the number of PIN attempts was exhausted"},
    {0x8010006D, L"The end of the smart card file has been reached"},
    {0x8010006E, L"Operation was cancelled by the user"},
    // The time-stamp client
    {0xC2100100, L"HTTP error occurred during sending request"},
    {0xC2100101, L"Specified authentication type prohibited by group policy"},
    {0xC2100102, L"Specified proxy authentication type prohibited by group policy"},
    {0xC2100103, L"Specified time-stamp authority prohibited by group policy"},
    {0xC2100104, L"Nonce usage prohibited by group policy"},
    {0xC2100110, L"Specified hash algorithm prohibited by group policy"},
    {0xC2100111, L"Specified PolicyID prohibited by group policy"},
    {0xC2100120, L"The values of request's and stamp's \"Nonce\" fields are not equal"},
    {0xC2100121, L"The URL of TSP service is not specified"},
    {0xC2100122, L"The time stamp is expired (ProducedAt value)"},
    {0xC2100123, L"Request does not contain data hash"},
    // The OCSP client
    {0xC2110100, L"HTTP error occurred during sending request"},
    {0xC2110101, L"Specified authentication type prohibited by group policy"},
    {0xC2110102, L"Specified proxy authentication type prohibited by group policy"},
    {0xC2110103, L"Specified OCSP responder prohibited by group policy"},
    {0xC2110104, L"Encountered extension (AcceptableTypes or Nonce) prohibited by group policy"},
    {0xC2110110, L"Signed OCSP requests prohibited by group policy"},
    {0xC2110111, L"Unsigned OCSP requests prohibited by group policy"},
    {0xC2110120, L"The values of OCSP-request's and response's \"Nonce\" extensions are not equal"},
    {0xC2110121, L"The URL of OCSP service is not specified"},
    {0xC2110122, L"OCSP-response is expired by ProducedAt or by NextUpdate"},
    {0xC2110123, L"ThisUpdate value of single response is expired"},
    {0xC2110124, L"NextUpdate value of single response is less than ThisUpdate"},
    {0xC2110125, L"OCSP-response does not contain requested certificate status"},
    {0xC2110126, L"Certificate is revoked"},
    {0xC2110127, L"Certificate status is unknown"},
    {0xC2110128, L"OCSP-response is unsuccessfull"},
};

static_assert(sizeof(kSystemTexts) / sizeof(kSystemTexts[0]) == 157);

bool ContainsCancellation(const std::wstring& message)
{
    return message.find(L"ancelled by the user") != std::wstring::npos ||
           message.find(L"тменена пользователем") != std::wstring::npos;
}

} // namespace

// =============================================================================================
// CExceptionInfo

CExceptionInfo::CExceptionInfo(std::wstring code, std::wstring message, std::wstring extra, std::wstring typeName,
                               std::wstring file, std::wstring line)
    : m_strCode(std::move(code)), m_strMessage(std::move(message)), m_strExtra(std::move(extra)),
      m_strTypeName(std::move(typeName)), m_strFile(std::move(file)), m_strLine(std::move(line))
{
}

bool CExceptionInfo::operator==(const CExceptionInfo& o) const
{
    return m_strCode == o.m_strCode && m_strMessage == o.m_strMessage && m_strExtra == o.m_strExtra &&
           m_strTypeName == o.m_strTypeName && m_strFile == o.m_strFile && m_strLine == o.m_strLine;
}

// =============================================================================================
// CErrorIdSpec

CException::CErrorIdSpec::CErrorIdSpec(int id, int kind) : m_nId(id), m_nKind(kind) {}
CException::CErrorIdSpec::CErrorIdSpec(const wchar_t* text, int kind)
    : m_nId(-1), m_nKind(kind), m_strText(text ? text : L"")
{
}
CException::CErrorIdSpec::CErrorIdSpec(const std::wstring& text, int kind) : m_nId(-1), m_nKind(kind), m_strText(text)
{
}

std::wstring CException::CErrorIdSpec::GetText() const
{
    switch (m_nKind) {
    case 0: return GetResourceErrorText(m_nId);
    case 1: return GetErrnoText(m_nId, true);
    case 2: return GetSystemErrorText(static_cast<DWORD>(m_nId), true);
    case 3:
    case 4: return m_strText;
    default: return GetResourceErrorText(236);
    }
}

// =============================================================================================
// CException

CException::CException() : std::runtime_error("") {}

CException::CException(const char* file, int line, const char* typeName, int code, const std::wstring& message,
                       const std::wstring& extra, bool fatal)
    : std::runtime_error(ToAnsi(message))
{
    m_infos.push_back(MakeRecord(file, line, typeName, CodeText(code), message, extra));
    UpdateDescriptions();
    if (fatal)
        Die(1);
}

CException::CException(const char* file, int line, const std::exception& inner, const char* typeName, int code,
                       const std::wstring& message, const std::wstring& extra, bool fatal)
    : std::runtime_error(ToAnsi(message))
{
    CopyRecordsFrom(inner);
    m_infos.insert(m_infos.begin(), MakeRecord(file, line, typeName, FormatString(L"%d", code), message, extra));
    UpdateDescriptions();
    if (fatal)
        Die(code == -1 ? 1 : code);
}

CException::CException(const std::exception& other) : std::runtime_error(other.what() ? other.what() : "")
{
    CopyRecordsFrom(other);
    UpdateDescriptions();
}

CException::CException(const CException& other)
    : std::runtime_error(other), m_infos(other.m_infos), m_strDescription(other.m_strDescription),
      m_strAnsiDescription(other.m_strAnsiDescription), m_strShortDescription(other.m_strShortDescription)
{
}

CException& CException::operator=(const CException& other)
{
    std::runtime_error::operator=(other);
    m_infos = other.m_infos;
    m_strDescription = other.m_strDescription;
    m_strAnsiDescription = other.m_strAnsiDescription;
    m_strShortDescription = other.m_strShortDescription;
    return *this;
}

CException::~CException() = default;

CExceptionInfo CException::MakeRecord(const char* file, int line, const char* typeName, const std::wstring& code,
                                      const std::wstring& message, const std::wstring& extra)
{
    return CExceptionInfo(code, message, extra, Widen(typeName), Widen(file), FormatString(L"%d", line));
}

void CException::AddForeignRecord(const std::exception& inner)
{
    const char* what = inner.what();
    m_infos.emplace_back(L"-1", what ? ToWide(std::string(what)) : std::wstring(), std::wstring(),
                         Widen(ReadableTypeName(typeid(inner)).c_str()), L"unknown", L"-1");
}

void CException::CopyRecordsFrom(const std::exception& inner)
{
    if (auto core = dynamic_cast<const CException*>(&inner))
        m_infos = core->m_infos;
    else
        AddForeignRecord(inner);
}

void CException::Die(int exitCode) const
{
    std::fprintf(stderr, "%s\n", m_strAnsiDescription.c_str());
    std::exit(exitCode);
}

const char* CException::what() const noexcept { return m_strAnsiDescription.c_str(); }

bool CException::IsEqual(const CException& other) const
{
    return m_infos == other.m_infos && m_strDescription == other.m_strDescription;
}

std::wstring CException::FormatDescription(bool oneLine, bool details) const
{
    const wchar_t* field = oneLine ? L" " : L"\r\n";
    const wchar_t* record = oneLine ? L"; " : L"\r\n\r\n";
    std::wstring result;
    for (size_t i = 0; i < m_infos.size(); ++i) {
        const CExceptionInfo& r = m_infos[i];
        std::wstring piece = r.m_strMessage;
        if (details) {
            if (!r.m_strExtra.empty())
                piece += field + std::wstring(L"Description: \"") + r.m_strExtra + L"\"";
            piece += field + std::wstring(L"File: ") + r.m_strFile + L":" + r.m_strLine;
            piece += field + std::wstring(L"Error code: ") + r.m_strTypeName + L":" + r.m_strCode;
        }
        // A cancellation anywhere in the chain hides every other record.
        if (ContainsCancellation(r.m_strMessage))
            return piece;
        result += piece;
        if (i + 1 < m_infos.size())
            result += record;
    }
    return result;
}

const std::wstring& CException::GetDescription() const { return m_strDescription; }
const std::wstring& CException::GetShortDescription() const { return m_strShortDescription; }

void CException::UpdateDescriptions()
{
    m_strDescription = FormatDescription(false, false);
    m_strAnsiDescription = ToAnsi(m_strDescription);
    m_strShortDescription = FormatDescription(true, true);
}

void CException::Clear()
{
    m_infos.clear();
    m_strDescription.clear();
    m_strAnsiDescription.clear();
    m_strShortDescription.clear();
}

const CExceptionInfo& CException::GetInfo() const
{
    static const CExceptionInfo empty;
    return m_infos.empty() ? empty : m_infos.front();
}

// =============================================================================================
// Free functions

std::string ReadableTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The build defines it as the install prefix's share/velmora.
#ifndef VELMORA_INSTALLED_DATA_DIR
#define VELMORA_INSTALLED_DATA_DIR "/usr/local/share/velmora"
#endif

std::wstring GetInstalledDataFolder() { return velmora::win::Utf8ToWide(VELMORA_INSTALLED_DATA_DIR); }

std::wstring ChooseErrorResourceFolder(const std::wstring& moduleFile, const std::wstring& installedFolder)
{
    if (moduleFile.empty())
        return installedFolder;
    std::error_code ec;
    const std::filesystem::path module =
        std::filesystem::weakly_canonical(std::filesystem::path(velmora::win::WideToUtf8(moduleFile)), ec);
    if (ec)
        return installedFolder;
    const std::filesystem::path share = module.parent_path().parent_path() / "share" / "velmora";
    if (!std::filesystem::is_directory(share, ec))
        return installedFolder;
    return velmora::win::Utf8ToWide(share.string());
}

void SetErrorResourceFolder(const std::wstring& folder)
{
    std::lock_guard lock(FolderMutex());
    ResourceFolder() = folder;
}

std::wstring GetErrorResourceFolder()
{
    std::lock_guard lock(FolderMutex());
    return ResourceFolder();
}

std::wstring GetResourceErrorText(int id)
{
    std::wstring folder = GetErrorResourceFolder();
    if (!folder.empty() && folder.back() != L'/')
        folder += L'/';
    std::wstring text = LookupCatalogueText(folder + kErrorCatalogueName, id);
    return text.empty() ? std::wstring(kNoResourceText) : text;
}

std::wstring GetErrnoText(int number, bool withCode)
{
    std::wstring text;
    for (const auto& row : kErrnoTexts)
        if (row.number == number) {
            text = row.text;
            break;
        }
    if (text.empty()) {
        char buf[256];
        const char* s = strerror_r(number, buf, sizeof buf);
        text = s && *s ? ToWide(std::string(s)) : std::wstring();
        if (text.empty())
            text = L"Error description not found";
    }
    if (text.empty() || withCode)
        text += FormatString(L" (0x%08x)", static_cast<unsigned>(number));
    return text;
}

std::wstring GetSystemErrorText(DWORD code, bool withCode)
{
    if (IS_FACILITY_WIN32(static_cast<HRESULT>(code)))
        code &= 0xffffu;
    std::wstring text;
    for (const auto& row : kSystemTexts)
        if (row.code == code) {
            text = row.text;
            break;
        }
    if (text.empty()) {
        text = FormatSystemMessage(code);
        size_t eol = text.find_first_of(L"\r\n");
        if (eol != std::wstring::npos)
            text.resize(eol);
    }
    if (text.empty() || withCode)
        text += FormatString(L" (0x%08x)", static_cast<unsigned>(code));
    return text;
}

std::wstring GetExceptionText(const std::exception& e)
{
    if (auto core = dynamic_cast<const CException*>(&e))
        return core->GetDescription();
    const char* what = e.what();
    return what ? ToWide(std::string(what)) : std::wstring();
}

std::wstring FormatStringV(const wchar_t* format, va_list args)
{
    if (!format)
        return std::wstring();
    std::wstring buf(100, L'\0');
    constexpr size_t kMax = size_t(64) << 20;
    while (true) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        // vswprintf reports truncation (and encoding errors) alike as -1: grow until it fits.
        if (buf.size() >= kMax)
            return std::wstring();
        buf.assign(buf.size() * 2, L'\0');
    }
}

std::wstring FormatString(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring s = FormatStringV(format, args);
    va_end(args);
    return s;
}

std::string ToAnsi(const std::wstring& wide)
{
    std::string out;
    return velmora::win::TryWideToUtf8(wide, out) ? out : std::string();
}

std::wstring ToWide(const std::string& ansi)
{
    std::wstring out;
    return velmora::win::TryUtf8ToWide(ansi, out) ? out : std::wstring();
}

std::wstring ToWide(const std::wstring& wide) { return wide; }

int GetOriginalErrorCode(const std::exception& e)
{
    auto core = dynamic_cast<const CException*>(&e);
    if (!core || core->GetInfos().empty())
        return -1;
    const std::wstring& code = core->GetInfos().back().m_strCode;
    size_t i = 0;
    bool negative = false;
    if (i < code.size() && code[i] == L'-') {
        negative = true;
        ++i;
    }
    long long value = 0;
    for (; i < code.size() && code[i] >= L'0' && code[i] <= L'9'; ++i)
        value = value * 10 + (code[i] - L'0');
    return static_cast<int>(negative ? -value : value);
}

namespace detail {
void LogCaught(const char* file, int line, const std::exception& e)
{
    LogException(file, line, GetLogger(), LOG_WARN, e);
}
} // namespace detail

} // namespace Tavi
