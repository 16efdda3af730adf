#include "core/base/tavi_blob.h"

#include "core/base/tavi_Base64.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/errno_map.h"
#include "platform/win/output_file.h"
#include "platform/win/unique_fd.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TAVI_SOURCE_FILE("src/tavi_blob")

namespace Tavi {

CBlob::CBlob(size_t size, const void* source) : Base(size, 0)
{
    if (source && size)
        std::memcpy(Base::data(), source, size);
}

CBlob::CBlob(const void* source, size_t size) : CBlob(size, source) {}

CBlob::CBlob(const CBlob& other) : Base(other) {}

CBlob::~CBlob() = default;

void CBlob::Assign(const void* data, size_t size)
{
    if (!data || !size) {
        Base::clear();
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    // The source may lie inside this blob: copy before resizing.
    Base tmp(p, p + size);
    Base::swap(tmp);
}

void CBlob::Assign(const std::wstring& text, bool withTerminator)
{
    auto bytes = velmora::win::WideToUtf16LeBytes(text, withTerminator);
    Base::assign(bytes.begin(), bytes.end());
}

void CBlob::Assign(const std::string& text, bool withTerminator)
{
    Base::assign(text.begin(), text.end());
    if (withTerminator)
        Base::push_back(0);
}

CBlob& CBlob::Append(const void* data, size_t size)
{
    if (!data || !size)
        return *this;
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t old = Base::size();
    if (Base::capacity() < old + size) {
        // Exactly the new size, built from the old bytes and the appended ones, then swapped in:
        // appending a range of our own bytes stays valid.
        Base grown;
        grown.reserve(old + size);
        grown.insert(grown.end(), Base::begin(), Base::end());
        grown.insert(grown.end(), p, p + size);
        Base::swap(grown);
    } else {
        Base::resize(old + size);
        std::memmove(Base::data() + old, p, size);
    }
    return *this;
}

CBlob& CBlob::Append(const CBlob& other) { return Append(other.GetData(), other.GetSize()); }

void CBlob::Reverse()
{
    CBlob tmp;
    ReverseTo(tmp);
    Base::swap(tmp);
}

void CBlob::ReverseTo(CBlob& target) const
{
    if (&target == this) {
        std::reverse(target.Base::begin(), target.Base::end());
        return;
    }
    target.Base::assign(Base::rbegin(), Base::rend());
}

void CBlob::Resize(size_t size) { Base::resize(size, 0); }

void CBlob::Clear() { Base::clear(); }

CBlob& CBlob::operator=(const CBlob& other)
{
    if (this != &other)
        Assign(other.GetData(), other.GetSize());
    return *this;
}

CBlob& CBlob::operator+=(const CBlob& other) { return Append(other); }

CBlob CBlob::operator+(const CBlob& other) const
{
    CBlob result(*this);
    result.Append(other);
    return result;
}

namespace {
int Compare(const CBlob& a, const CBlob& b)
{
    if (a.GetSize() != b.GetSize())
        return a.GetSize() < b.GetSize() ? -1 : 1;
    if (a.GetSize() == 0)
        return 0;
    return std::memcmp(a.GetData(), b.GetData(), a.GetSize());
}
} // namespace

bool CBlob::operator==(const CBlob& other) const { return Compare(*this, other) == 0; }
bool CBlob::operator!=(const CBlob& other) const { return Compare(*this, other) != 0; }
bool CBlob::operator<(const CBlob& other) const { return Compare(*this, other) < 0; }
bool CBlob::operator>(const CBlob& other) const { return Compare(*this, other) > 0; }
bool CBlob::operator<=(const CBlob& other) const { return Compare(*this, other) <= 0; }
bool CBlob::operator>=(const CBlob& other) const { return Compare(*this, other) >= 0; }

unsigned char* CBlob::GetBuffer(size_t size)
{
    Base::resize(size, 0);
    return GetData();
}

unsigned char* CBlob::GetData() { return Base::empty() ? nullptr : Base::data(); }
const unsigned char* CBlob::GetData() const { return Base::empty() ? nullptr : Base::data(); }
size_t CBlob::GetSize() const { return Base::size(); }

std::string CBlob::ToString() const { return std::string(Base::begin(), Base::end()); }

std::wstring CBlob::ToWString() const { return velmora::win::Utf16LeBytesToWide(GetData(), GetSize()); }

// ---- Files --------------------------------------------------------------------------------

namespace {

using FileDescriptor = velmora::win::UniqueFd;

[[noreturn]] void ThrowErrno(int err, const wchar_t* extra)
{
    TAVI_THROW(CBlob, CErrorIdSpec(err, 1), extra);
}

} // namespace

void CBlob::LoadFromFile(const std::wstring& path, size_t minSize, size_t maxSize)
{
    LoadFromFile(path.c_str(), minSize, maxSize);
}

void CBlob::LoadFromFile(const wchar_t* path, size_t minSize, size_t maxSize)
{
    TAVI_TRACE(L"CBlob::LoadFromFile()");
    const std::wstring widePath = path ? path : L"";
    const std::string narrowPath = velmora::win::WideToUtf8(widePath);

    // O_NONBLOCK keeps the open of a FIFO from hanging; reading regular files ignores it.
    FileDescriptor fd(::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        const int err = errno;
        TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2),
                   FormatString(L"Opening file %ls for input error", widePath.c_str()));
    }
    struct stat st {};
    const int statError = ::fstat(fd.Get(), &st) == 0 ? 0 : errno;
    if (statError == 0 && !S_ISREG(st.st_mode)) {
        // Directories, devices, FIFOs and sockets are not files to load.
        const DWORD code = S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_NOT_SUPPORTED;
        TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(code), 2),
                   FormatString(L"Opening file %ls for input error", widePath.c_str()));
    }

    TAVI_TRY
    {
        if (statError != 0)
            TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(statError)), 2),
                       L"GetFileSize() failed");
        // 64-bit sizes throughout: a file of 4 GiB or more is read whole unless a maximum cuts it.
        const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
        if (fileSize < static_cast<std::uint64_t>(minSize))
            TAVI_THROW(CBlob, CErrorIdSpec(541, 0));
        std::uint64_t toRead = fileSize;
        if (maxSize != size_t(-1) && static_cast<std::uint64_t>(maxSize) < toRead)
            toRead = maxSize;
        if (toRead > static_cast<std::uint64_t>(Base::max_size()))
            TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), 2), L"ReadFile() failed");

        Resize(static_cast<size_t>(toRead));
        size_t done = 0;
        while (done < toRead) {
            const size_t chunk = std::min<std::uint64_t>(toRead - done, std::uint64_t(1) << 30);
            const ssize_t got = ::read(fd.Get(), Base::data() + done, chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2),
                           L"ReadFile() failed");
            if (got == 0) // the file shrank while we read it
                TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_HANDLE_EOF), 2), L"ReadFile() failed");
            done += static_cast<size_t>(got);
        }
    }
    TAVI_CATCH_WRAP(CBlob, 101, FormatString(L"Reading file %ls error", widePath.c_str()))
}

void CBlob::SaveToFile(const std::wstring& path, bool removeOnError) const { SaveToFile(path.c_str(), removeOnError); }

// The content goes to a new temporary file beside the target (created exclusively, 0600, never
// through a link), is synced and then renamed over the target. The target is never truncated
// first, so a failed save leaves it as it was and only the temporary file is removed; the
// remove-on-error choice therefore has nothing left to decide.
void CBlob::SaveToFile(const wchar_t* path, bool removeOnError) const
{
    TAVI_TRACE(L"CBlob::SaveToFile()");
    (void)removeOnError;
    if (!path || !*path)
        TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_BAD_PATHNAME), 2), L"Empty filename");

    velmora::win::OutputFile out;
    if (const int err = out.Open(velmora::win::WideToUtf8(path)); err != 0)
        ThrowErrno(err, FormatString(L"Opening file %ls for output error", path).c_str());

    TAVI_TRY
    {
        if (const int err = out.Write(GetData(), GetSize()); err != 0)
            ThrowErrno(err, L"fwrite error");
        if (const int err = out.Commit(); err != 0)
            ThrowErrno(err, L"fflush error");
    }
    TAVI_CATCH_WRAP(CBlob, 102, FormatString(L"Writing file %ls error", path))
}

// ---- Base64 -------------------------------------------------------------------------------

std::string CBlob::ToBase64(const char* header, const char* footer, int lineLength) const
{
    TAVI_TRY
    {
        CBase64Engine engine(true, 1);
        engine.SetArmour(header, footer);
        engine.SetLineLength(lineLength < 0 ? 0 : static_cast<size_t>(lineLength));
        std::string text(engine.GetOutputSize(GetSize(), true), '\0');
        const size_t written = engine.Process(GetData(), GetSize(), text.data(), text.size(), true);
        text.resize(written);
        return text;
    }
    TAVI_CATCH(CBlob)
}

std::string CBlob::ToBase64(int lineLength, const char* header, const char* footer) const
{
    return ToBase64(header, footer, lineLength);
}

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips leading blanks and, when the text then begins with "---", an armour line's dashes and
// label and the dashes after it. Returns the characters skipped.
size_t SkipArmourStart(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length && IsBlank(static_cast<unsigned char>(text[i])))
        ++i;
    if (length - i >= 3 && std::memcmp(text + i, "---", 3) == 0) {
        while (i < length && text[i] == '-')
            ++i;
        while (i < length && text[i] != '-')
            ++i;
        while (i < length && text[i] == '-')
            ++i;
    }
    return i;
}

// Where the Base64 body that starts at `from` ends: at an armour line that follows it, that is
// a '-' opening a line (blanks before it allowed) or a run of five '-' anywhere (the footer of
// unbroken Base64 follows the text on the same line). '-' is outside the alphabet, so no data
// is cut; without this the footer's letters would be decoded as data.
size_t FindArmourEnd(const char* text, size_t from, size_t length)
{
    bool lineStart = false;
    for (size_t i = from; i < length; ++i) {
        const char c = text[i];
        if (c == '-') {
            if (lineStart || (length - i >= 5 && std::memcmp(text + i, "-----", 5) == 0))
                return i;
        } else if (c == '\r' || c == '\n') {
            lineStart = true;
        } else if (c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    return length;
}

} // namespace

CBlob& CBlob::FromBase64(const char* text, size_t length, bool tolerant)
{
    TAVI_TRY
    {
        if (!text)
            length = 0;
        const size_t skipped = SkipArmourStart(text, length);
        const size_t remaining = FindArmourEnd(text, skipped, length) - skipped;
        if (remaining == 0) {
            Clear();
            return *this;
        }
        CBlob decoded(remaining);
        size_t room = decoded.GetSize();
        const bool ok = CBase64Engine::DecodeTolerant(text + skipped, remaining, decoded.GetData(), &room);
        if (!ok && !(tolerant && room > 0))
            TAVI_THROW(CBlob, CErrorIdSpec(461, 0));
        decoded.Resize(std::min(room, decoded.GetSize()));
        Base::swap(decoded);
        return *this;
    }
    TAVI_CATCH(CBlob)
}

CBlob& CBlob::FromBase64(const std::string& text, bool tolerant) { return FromBase64(text.data(), text.size(), tolerant); }

CBlob& CBlob::Decode(const void* data, size_t length, bool tolerant, bool* wasBase64)
{
    TAVI_TRY
    {
        if (wasBase64)
            *wasBase64 = false;
        if (length == 0) {
            Clear();
            return *this;
        }
        if (!data)
            TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_INVALID_DATA), 2));
        if (length < 4)
            TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_INVALID_DATA), 2), L"Empty or data is too less");

        const auto* p = static_cast<const unsigned char*>(data);
        size_t pos = 0;
        while (pos + 1 < length) {
            const unsigned char c = p[pos];
            const bool blank = c == ' ' || c == '\r' || c == '\n';
            if (blank && p[pos + 1] == 0)
                pos += 2; // a UTF-16 blank, low byte first
            else if (blank)
                pos += 1;
            else
                break;
        }
        std::string work(reinterpret_cast<const char*>(p) + pos, length - pos);

        if (work.size() >= 2 && work[0] != 0 && work[1] == 0) {
            // UTF-16LE text, up to its first 16-bit zero, to narrow (UTF-8) text.
            size_t units = 0;
            while (2 * units + 1 < work.size() && (work[2 * units] != 0 || work[2 * units + 1] != 0))
                ++units;
            work = velmora::win::WideToUtf8(velmora::win::Utf16LeBytesToWide(work.data(), 2 * units));
        }

        if (work.compare(0, 3, "---") == 0) {
            size_t i = 0;
            while (i < work.size() && work[i] == '-')
                ++i;
            while (i < work.size() && work[i] != '-')
                ++i;
            while (i < work.size() && std::strchr("-\r\n \t", work[i]) && work[i] != '\0')
                ++i;
            const size_t bodyStart = i;
            size_t bodyEnd = work.find_first_of("=-", bodyStart);
            if (bodyEnd == std::string::npos)
                bodyEnd = work.size();
            else
                while (bodyEnd < work.size() && work[bodyEnd] == '=')
                    ++bodyEnd;
            if (!tolerant && work.size() - bodyEnd < 10) {
                const size_t from = bodyEnd - bodyStart >= 10 ? bodyEnd - 10 : bodyStart;
                LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                          FormatString(L"Invalid Base64 footer: \"%ls\"?",
                                       velmora::win::Utf8ToWide(std::string_view(work).substr(from)).c_str()));
            }
            work = work.substr(bodyStart, bodyEnd - bodyStart);
        }

        if (!work.empty() && work[0] == 'M') {
            CBlob decoded(work.size());
            size_t room = decoded.GetSize();
            const bool ok = CBase64Engine::DecodeTolerant(work.data(), work.size(), decoded.GetData(), &room);
            if (!ok && !tolerant)
                TAVI_THROW(CBlob, CErrorIdSpec(461, 0), L"Base64Decode() failed");
            decoded.Resize(std::min(room, decoded.GetSize()));
            Base::swap(decoded);
            if (wasBase64)
                *wasBase64 = true;
            return *this;
        }
        Base::assign(work.begin(), work.end());
        return *this;
    }
    TAVI_CATCH_WRAP(CBlob, 461, std::wstring())
}

// ---- Hexadecimal --------------------------------------------------------------------------

namespace {

// A printf format for one byte: exactly one integer or character conversion of an int-sized (or
// shorter) argument, besides literal text and "%%". Anything else could read arguments that are
// not there.
bool IsByteFormat(const char* format)
{
    int conversions = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%')
            continue;
        ++f;
        if (*f == '%')
            continue;
        while (*f && std::strchr("-+ #0", *f))
            ++f;
        while (*f >= '0' && *f <= '9')
            ++f;
        if (*f == '.') {
            ++f;
            while (*f >= '0' && *f <= '9')
                ++f;
        }
        if (*f == 'h')
            ++f;
        if (*f == 'h')
            ++f;
        if (!*f || !std::strchr("diouxXc", *f))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

int FormatByte(char* out, size_t room, const char* format, unsigned value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::snprintf(out, room, format, value);
#pragma GCC diagnostic pop
}

} // namespace

std::string CBlob::ToHex(int bytesPerLine, const char* byteFormat, const char* trim) const
{
    TAVI_TRY
    {
        if (Base::empty())
            return std::string();
        if (!byteFormat || !IsByteFormat(byteFormat))
            TAVI_THROW(CBlob, CErrorIdSpec(444, 0));
        char probe[32];
        const int width = FormatByte(probe, sizeof probe, byteFormat, 255);
        if (width < 0 || width > 31)
            TAVI_THROW(CBlob, CErrorIdSpec(444, 0));

        const size_t perChunk = bytesPerLine > 0 ? static_cast<size_t>(bytesPerLine) : 1024;
        const size_t chunkRoom = (perChunk + 1) * static_cast<size_t>(width);
        std::string text;
        text.reserve(Base::size() * static_cast<size_t>(width) + Base::size() / perChunk + 1);
        for (size_t start = 0; start < Base::size(); start += perChunk) {
            const size_t end = std::min(Base::size(), start + perChunk);
            size_t used = 0;
            for (size_t i = start; i < end; ++i) {
                char item[64];
                const int n = FormatByte(item, sizeof item, byteFormat, Base::operator[](i));
                if (n < 0 || static_cast<size_t>(n) >= sizeof item || used + static_cast<size_t>(n) + 1 > chunkRoom)
                    TAVI_THROW(CBlob, CErrorIdSpec(444, 0));
                text.append(item, static_cast<size_t>(n));
                used += static_cast<size_t>(n);
            }
            if (end < Base::size() && bytesPerLine > 0)
                text += '\n';
        }
        if (trim && *trim) {
            const size_t last = text.find_last_not_of(trim);
            if (last == std::string::npos) {
                text.clear();
            } else {
                text.erase(last + 1);
                text.erase(0, text.find_first_not_of(trim));
            }
        }
        return text;
    }
    TAVI_CATCH(CBlob)
}

CBlob& CBlob::FromHex(const std::string& text)
{
    TAVI_TRY
    {
        auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-'; };
        size_t i = 0;
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            i += 2;
        std::string digits;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (isSeparator(c))
                continue;
            const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hexDigit)
                TAVI_THROW(CBlob, CErrorIdSpec(static_cast<int>(ERROR_INVALID_DATA), 2));
            digits += c;
        }
        if (digits.size() % 2)
            digits.insert(digits.begin(), '0');
        auto nibble = [](char c) -> unsigned char {
            if (c >= '0' && c <= '9')
                return static_cast<unsigned char>(c - '0');
            return static_cast<unsigned char>((c | 0x20) - 'a' + 10);
        };
        Base bytes(digits.size() / 2);
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<unsigned char>(nibble(digits[2 * k]) << 4 | nibble(digits[2 * k + 1]));
        Base::swap(bytes);
        return *this;
    }
    TAVI_CATCH(CBlob)
}

} // namespace Tavi
