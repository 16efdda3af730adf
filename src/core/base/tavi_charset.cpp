#include "core/base/tavi_charset.h"

#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_charset")

namespace Tavi {

const std::wstring CIconv::m_strASCII = L"ASCII";
const std::wstring CIconv::m_strCP1251 = L"CP1251";
const std::wstring CIconv::m_strCP866 = L"CP866";
const std::wstring CIconv::m_strUTF8 = L"UTF-8";
const std::wstring CIconv::m_strUCS2LE = L"UCS-2LE";
const std::wstring CIconv::m_strWCHAR = L"WCHAR_T";

namespace {

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The name handed to iconv: "utf8" in any case is "UTF-8"; "UCS-2LE" (UTF-16LE bytes of wide
// text) is "UTF-16LE", which also takes surrogate pairs.
std::string IconvName(const std::wstring& charset)
{
    std::string name = ToAnsi(charset);
    if (EqualsNoCase(name, "utf8"))
        return "UTF-8";
    if (EqualsNoCase(name, "UCS-2LE"))
        return "UTF-16LE";
    return name;
}

bool IsWcharCharset(const std::wstring& charset) { return EqualsNoCase(ToAnsi(charset), "WCHAR_T"); }

// glibc writes wchar_t units above U+10FFFF to UTF-8 as (invalid) four-byte sequences: refuse
// them as invalid input, as iconv refuses surrogates.
void CheckWideUnits(const CBlob& input)
{
    for (size_t i = 0; i + sizeof(wchar_t) <= input.size(); i += sizeof(wchar_t)) {
        wchar_t unit;
        std::memcpy(&unit, input.GetData() + i, sizeof(unit));
        if (static_cast<uint32_t>(unit) > 0x10FFFF)
            TAVI_THROW(CIconv, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       FormatString(L"no character U+%X at byte offset %zu", static_cast<unsigned>(unit), i));
    }
}

// Closes the descriptor on every path.
class CDescriptor {
public:
    explicit CDescriptor(iconv_t cd) : m_cd(cd) {}
    ~CDescriptor() { iconv_close(m_cd); }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// One iconv step. The output grows (doubling) whenever it is full and the step goes on from where
// it stopped, so the descriptor's shift state stays consistent. in == nullptr flushes the state.
void Step(iconv_t cd, char** in, size_t* inLeft, CBlob& out, size_t& used)
{
    for (;;) {
        char* outPtr = reinterpret_cast<char*>(out.GetData()) + used;
        size_t room = out.size() - used;
        errno = 0;
        const size_t rc = iconv(cd, in, inLeft, &outPtr, &room);
        const int error = errno;
        used = out.size() - room;
        if (rc == static_cast<size_t>(-1)) {
            if (error == E2BIG) {
                out.resize(out.size() * 2 + 4);
                continue;
            }
            // EILSEQ, EINVAL (an invalid or incomplete sequence) or anything else.
            TAVI_THROW(CIconv, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       GetErrnoText(error, true));
        }
        if (rc > 0) // irreversible conversions
            TAVI_THROW(CIconv, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        return;
    }
}

// The folders of glibc's gconv configuration: GCONV_PATH first, then the system folder.
std::vector<std::filesystem::path> GconvFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const char* env = std::getenv("GCONV_PATH")) {
        std::stringstream list(env);
        std::string item;
        while (std::getline(list, item, ':'))
            if (!item.empty())
                folders.emplace_back(item);
    }
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv", "/usr/lib64/gconv",
                            "/usr/lib/gconv"}) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) {
            folders.emplace_back(dir);
            break;
        }
    }
    return folders;
}

// A charset name as written in a gconv configuration line ("CP1251//"), without the trailing
// slashes; empty for the internal name and anything that is not a plain name.
std::string ConfiguredName(std::string token)
{
    while (token.size() > 2 && token.compare(token.size() - 2, 2, "//") == 0)
        token.resize(token.size() - 2);
    if (token.empty() || token == "INTERNAL")
        return {};
    for (char c : token) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("-_.:/+()", c);
        if (!plain)
            return {};
    }
    return token;
}

void ReadGconvFile(const std::filesystem::path& file, std::set<std::wstring>& charsets)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword, from, to;
        if (!(words >> keyword >> from >> to))
            continue;
        if (keyword != "alias" && keyword != "module")
            continue;
        for (const std::string& token : {from, to}) {
            std::string name = ConfiguredName(token);
            if (!name.empty())
                charsets.insert(ToWide(name));
        }
    }
}

// The charsets built into glibc's iconv (no configuration line names them).
constexpr const char* kBuiltinCharsets[] = {
    "10646-1:1993", "10646-1:1993/UCS4/", "ANSI_X3.4", "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ASCII",
    "CP367", "CSASCII", "CSUCS4", "IBM367", "ISO-10646", "ISO-10646/UCS2/", "ISO-10646/UCS4/",
    "ISO-10646/UTF-8/", "ISO-10646/UTF8/", "ISO-IR-193", "ISO-IR-6", "ISO646-US", "ISO_646.IRV:1991",
    "OSF00010020", "OSF00010100", "OSF00010101", "OSF00010102", "OSF00010104", "OSF00010105",
    "OSF00010106", "OSF05010001", "UCS-2", "UCS-2BE", "UCS-2LE", "UCS-4", "UCS-4BE", "UCS-4LE", "UCS2",
    "UCS4", "UNICODEBIG", "UNICODELITTLE", "US", "US-ASCII", "UTF-8", "UTF8", "WCHAR_T",
};

} // namespace

CBlob CIconv::Convert(const std::wstring& fromCharset, const std::wstring& toCharset, const CBlob& input)
{
    const std::string from = IconvName(fromCharset);
    const std::string to = IconvName(toCharset);
    if (from == to)
        return input;

    // An empty name would make iconv take the process locale's charset: refuse it as unknown.
    iconv_t cd = (from.empty() || to.empty()) ? reinterpret_cast<iconv_t>(-1) : iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        TAVI_THROW(CIconv, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                   FormatString(L"%ls -> %ls", fromCharset.c_str(), toCharset.c_str()));
    CDescriptor descriptor(cd);

    TAVI_TRY
    {
        if (EqualsNoCase(from, "WCHAR_T"))
            CheckWideUnits(input);
        CBlob out(input.size() * 2 + 4);
        size_t used = 0;
        if (!input.empty()) {
            // iconv does not write through the input pointer.
            char* in = const_cast<char*>(reinterpret_cast<const char*>(input.GetData()));
            size_t inLeft = input.size();
            Step(descriptor.get(), &in, &inLeft, out, used);
        }
        // Emit the closing shift sequence of stateful charsets.
        Step(descriptor.get(), nullptr, nullptr, out, used);
        out.resize(used);
        return out;
    }
    TAVI_CATCH(CIconv)
}

std::string CIconv::ConvertString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                  const std::string& text)
{
    CBlob input(text.data(), text.size());
    return Convert(fromCharset, toCharset, input).ToString();
}

std::string CIconv::ConvertFromWString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                      const std::wstring& text)
{
    CBlob input;
    if (IsWcharCharset(fromCharset)) {
        input.Assign(text.data(), text.size() * sizeof(wchar_t));
    } else {
        // A unit that is no character would silently become U+FFFD in UTF-16: refuse it as
        // invalid input, as iconv does on the wchar_t path.
        TAVI_TRY
        {
            for (size_t i = 0; i < text.size(); ++i) {
                const auto unit = static_cast<uint32_t>(text[i]);
                if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF)
                    TAVI_THROW(CIconv, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                               FormatString(L"no character U+%X at index %zu", static_cast<unsigned>(unit), i));
            }
        }
        TAVI_CATCH(CIconv)
        auto bytes = velmora::win::WideToUtf16LeBytes(text);
        input.Assign(bytes.data(), bytes.size());
    }
    return Convert(fromCharset, toCharset, input).ToString();
}

std::wstring CIconv::ConvertToWString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                      const std::string& text)
{
    CBlob input(text.data(), text.size());
    const CBlob out = Convert(fromCharset, toCharset, input);
    if (IsWcharCharset(toCharset)) {
        std::wstring wide(out.size() / sizeof(wchar_t), L'\0');
        if (!wide.empty())
            std::memcpy(wide.data(), out.GetData(), wide.size() * sizeof(wchar_t));
        return wide;
    }
    return velmora::win::Utf16LeBytesToWide(out.GetData(), out.size());
}

std::wstring CIconv::GetWideCharset() { return m_strWCHAR; }

// glibc has no iconvlist: the names come from its gconv configuration files ("alias" and
// "module" lines of gconv-modules and gconv-modules.d/*.conf) plus the charsets built into it.
void CIconv::GetSupportedCharsets(std::set<std::wstring>& charsets)
{
    charsets.clear();
    for (const char* name : kBuiltinCharsets)
        charsets.insert(ToWide(std::string(name)));
    for (const auto& folder : GconvFolders()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / "gconv-modules", ec))
            ReadGconvFile(folder / "gconv-modules", charsets);
        const auto extra = folder / "gconv-modules.d";
        if (!std::filesystem::is_directory(extra, ec))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(extra, ec))
            if (entry.path().extension() == ".conf")
                ReadGconvFile(entry.path(), charsets);
    }
}

} // namespace Tavi
