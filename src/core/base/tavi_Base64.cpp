#include "core/base/tavi_Base64.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <array>
#include <cstring>

TAVI_SOURCE_FILE("src/tavi_Base64")

namespace Tavi {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char kSkip = -1;
constexpr signed char kPad = -2;

constexpr std::array<signed char, 256> MakeDecodeTable()
{
    std::array<signed char, 256> table{};
    for (auto& v : table)
        v = kSkip;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    table[static_cast<unsigned char>('=')] = kPad;
    return table;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

bool IsLeadingBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void ThrowRoom() { TAVI_THROW(CBase64Engine, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2)); }
[[noreturn]] void ThrowCodec() { TAVI_THROW(CBase64Engine, CErrorIdSpec(461, 0)); }

// Writes an armour line, with CR LF unless it already ends in a line feed.
size_t WriteArmour(const std::string& line, unsigned char* out, size_t room)
{
    if (room < line.size() + 2)
        ThrowRoom();
    std::memcpy(out, line.data(), line.size());
    size_t pos = line.size();
    if (line.back() != '\n') {
        out[pos++] = '\r';
        out[pos++] = '\n';
    }
    return pos;
}

} // namespace

CBase64Engine::CBase64Engine(bool setMode, int mode)
{
    Reset(true);
    if (setMode)
        SetMode(mode);
}

void CBase64Engine::Reset(bool full)
{
    m_nActive = 0;
    m_nMode = -10;
    m_bFirst = 1;
    m_bFinished = 0;
    m_pending.Clear();
    m_nLineLength = 64;
    m_output.Clear();
    if (full) {
        m_strHeader.clear();
        m_strFooter.clear();
    }
}

void CBase64Engine::SetMode(int mode)
{
    Reset(false);
    m_nActive = 1;
    m_nMode = mode;
    m_bFirst = 1;
}

void CBase64Engine::SetPassThrough()
{
    Reset(false);
    m_nActive = 0;
}

int CBase64Engine::GetMode(int* mode) const
{
    if (m_nActive && mode)
        *mode = m_nMode;
    return m_nActive;
}

void CBase64Engine::SetArmour(const char* header, const char* footer)
{
    m_strHeader = header ? header : "";
    m_strFooter = footer ? footer : "";
}

void CBase64Engine::SetLineLength(size_t length) { m_nLineLength = length; }

size_t CBase64Engine::LineUnitBytes() const
{
    // The shortest run of whole groups that also fills whole lines: lcm(L, 4) characters.
    const size_t L = m_nLineLength;
    const size_t chars = (L % 4 == 0) ? L : (L % 2 == 0 ? 2 * L : 4 * L);
    return chars / 4 * 3;
}

size_t CBase64Engine::GetOutputSize(size_t n, bool final) const
{
    if (!m_nActive)
        return n;
    const size_t total = n + m_pending.GetSize();
    if (m_nMode != 0) {
        size_t size = 0;
        if (total != 0) {
            size = ((total - 1) / 3) * 4 + 4;
            const size_t L = m_nLineLength;
            if (L > 0)
                size = (final ? (size % L) + 2 : 0) + (size / L) * (L + 2);
        }
        // The armour lines are counted also for an empty input, which then gives them alone.
        if (m_bFirst && !m_strHeader.empty())
            size += m_strHeader.size() + 2;
        if (final && !m_strFooter.empty())
            size += m_strFooter.size() + 2;
        return size;
    }
    const size_t decoded = total == 0 ? 0 : ((total - 1) / 4 + 1) * 3;
    // The first chunk may turn the engine into pass-through, which needs the input length.
    return m_bFirst ? std::max(n, decoded) : decoded;
}

size_t CBase64Engine::Process(const void* input, size_t n, void* output, size_t room, bool final)
{
    if (n && !input)
        ThrowRoom();
    const auto* in = static_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    if (m_nActive && m_nMode == 0 && m_bFirst && n > 0)
        m_nActive = CUtils::IsBase64Data(in, n, nullptr) ? 1 : 0;
    const size_t need = GetOutputSize(n, final);
    if (room < need || (need && !out))
        ThrowRoom();
    if (!m_nActive) {
        if (n)
            std::memcpy(out, in, n);
        return n;
    }
    if (m_bFirst)
        m_pending.reserve(m_pending.size() + n + 512);
    const size_t written = m_nMode != 0 ? ProcessEncode(in, n, out, room, final) : ProcessDecode(in, n, out, room, final);
    if (written)
        m_bFirst = 0;
    return written;
}

size_t CBase64Engine::ProcessEncode(const unsigned char* in, size_t n, unsigned char* out, size_t room, bool final)
{
    size_t pos = 0;
    if (m_bFirst && !m_strHeader.empty())
        pos += WriteArmour(m_strHeader, out, room);
    m_pending.Append(in, n);

    const size_t L = m_nLineLength;
    size_t count = 0;
    if (final)
        count = m_pending.GetSize();
    else if (L > 0)
        count = m_pending.GetSize() / LineUnitBytes() * LineUnitBytes();
    if (count > 0) {
        const size_t r = EncodeBlock(m_pending.GetData(), count, L, reinterpret_cast<char*>(out + pos), room - pos);
        if (r == size_t(-1))
            ThrowCodec();
        pos += r;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (final && !m_pending.empty())
        ThrowCodec();
    if (final && L > 0 && pos > 0 && out[pos - 1] != '\n') {
        if (room - pos < 2)
            ThrowRoom();
        out[pos++] = '\r';
        out[pos++] = '\n';
    }
    if (final && !m_strFooter.empty())
        pos += WriteArmour(m_strFooter, out + pos, room - pos);
    return pos;
}

size_t CBase64Engine::ProcessDecode(const unsigned char* in, size_t n, unsigned char* out, size_t room, bool final)
{
    if (m_bFinished)
        return 0;
    m_pending.Append(in, n);
    m_pending.push_back(0);
    auto text = [this] { return reinterpret_cast<const char*>(m_pending.data()); };
    auto textLength = [this] { return m_pending.size() - 1; };

    if (m_bFirst) {
        const char* t = text();
        const size_t len = textLength();
        size_t i = 0;
        while (i < len && IsLeadingBlank(static_cast<unsigned char>(t[i])))
            ++i;
        if (len - i >= 3 && std::memcmp(t + i, "---", 3) == 0) {
            while (i < len && t[i] == '-')
                ++i;
            while (i < len && t[i] != '-')
                ++i;
            while (i < len && t[i] == '-')
                ++i;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // The footer: a '-' near the end of the text ends the Base64 body.
    {
        const char* t = text();
        const size_t len = textLength();
        const size_t from = len - std::min<size_t>(len, 128);
        const void* dash = std::memchr(t + from, '-', len - from);
        if (dash) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(dash) - t);
            m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(at),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(len));
            m_bFinished = 1;
            final = true;
        }
    }

    size_t produced = 0;
    if (textLength() > 3) {
        size_t limit = room;
        const long long consumed = DecodeStream(text(), textLength(), out, &limit);
        if (consumed < 0) {
            m_pending.pop_back();
            ThrowCodec();
        }
        produced = limit;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    }
    m_pending.pop_back();

    if (final && !m_pending.empty()) {
        // A last remnant of line breaks or blanks (say, the CR LF before a footer that came in
        // a chunk of its own) is accepted; an incomplete group of data characters is not.
        const bool dataLeft = std::any_of(m_pending.begin(), m_pending.end(),
                                          [](unsigned char c) { return kDecode[c] != kSkip; });
        if (dataLeft)
            ThrowCodec();
        m_pending.Clear();
    }
    return produced;
}

size_t CBase64Engine::Process(const void* input, size_t n, unsigned char** output, bool final)
{
    const size_t need = std::max<size_t>(GetOutputSize(n, final), 1);
    if (m_output.GetSize() < need)
        m_output.Resize(need);
    if (output)
        *output = m_output.GetData();
    return Process(input, n, m_output.GetData(), m_output.GetSize(), final);
}

size_t CBase64Engine::Process(const void* input, size_t n, const unsigned char** output, bool final)
{
    unsigned char* p = nullptr;
    const size_t r = Process(input, n, &p, final);
    if (output)
        *output = p;
    return r;
}

size_t CBase64Engine::EncodedSize(size_t n, size_t lineLength)
{
    if (n == 0)
        return 0;
    const size_t chars = (n + 2) / 3 * 4;
    return chars + (lineLength > 0 ? chars / lineLength * 2 : 0);
}

size_t CBase64Engine::EncodeBlock(const unsigned char* data, size_t n, size_t lineLength, char* out, size_t room)
{
    if (n == 0)
        return 0;
    if (!data || !out || room < EncodedSize(n, lineLength))
        return size_t(-1);
    size_t pos = 0;
    size_t column = 0;
    auto put = [&](char c) {
        out[pos++] = c;
        if (lineLength > 0 && ++column == lineLength) {
            out[pos++] = '\r';
            out[pos++] = '\n';
            column = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = unsigned(data[i]) << 16;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    return pos;
}

long long CBase64Engine::DecodeStream(const char* text, size_t length, unsigned char* out, size_t* room)
{
    if (!text || !out || !room)
        return -1;
    size_t written = 0;
    size_t consumed = 0;
    unsigned acc = 0;
    int positions = 0;
    int dataChars = 0;
    for (size_t i = 0; i < length; ++i) {
        const signed char v = kDecode[static_cast<unsigned char>(text[i])];
        if (v == kSkip)
            continue;
        if (v != kPad) {
            acc |= unsigned(v) << (18 - 6 * dataChars);
            ++dataChars;
        }
        if (++positions < 4)
            continue;
        const size_t bytes = size_t(6 * dataChars) / 8;
        if (written + bytes > *room) {
            *room = written;
            return -2;
        }
        for (size_t b = 0; b < bytes; ++b)
            out[written++] = static_cast<unsigned char>(acc >> (16 - 8 * b));
        consumed = i + 1;
        acc = 0;
        positions = 0;
        dataChars = 0;
    }
    if (positions == 0)
        consumed = length; // skipped characters at the very end are consumed too
    *room = written;
    return static_cast<long long>(consumed);
}

bool CBase64Engine::DecodeTolerant(const char* text, size_t length, unsigned char* out, size_t* room)
{
    if (!room || (length && !text))
        return false;
    const size_t limit = *room;
    size_t count = 0;
    bool fits = true;
    auto emit = [&](unsigned char b) {
        if (out) {
            if (count < limit)
                out[count] = b;
            else
                fits = false;
        }
        ++count;
    };
    unsigned acc = 0;
    int k = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0 && k == 0)
            break;
        const signed char v = kDecode[c];
        if (v < 0)
            continue;
        acc = (acc << 6) | unsigned(v);
        if (++k == 4) {
            emit(static_cast<unsigned char>(acc >> 16));
            emit(static_cast<unsigned char>(acc >> 8));
            emit(static_cast<unsigned char>(acc));
            acc = 0;
            k = 0;
        }
    }
    if (k == 3) {
        acc <<= 6;
        emit(static_cast<unsigned char>(acc >> 16));
        emit(static_cast<unsigned char>(acc >> 8));
    } else if (k == 2) {
        acc <<= 12;
        emit(static_cast<unsigned char>(acc >> 16));
    }
    *room = count;
    return fits;
}

} // namespace Tavi
