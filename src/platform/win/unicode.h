// Conversions between wide text (std::wstring, UTF-32 in memory on Linux), UTF-16LE bytes and
// UTF-8. Wherever the bytes of wide text matter (blobs, registry data, BMPString values, BSTR byte
// lengths, UTF-16 files) they go through these helpers; a wstring's own bytes are never copied.
//
// The lenient forms replace malformed input (unpaired surrogates, bad UTF-8 sequences, code
// points above U+10FFFF) with U+FFFD; the Try forms report failure instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::win {

// Code pages named where the Windows design names them. The ANSI pages are UTF-8 here.
constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_THREAD_ACP = 3;
constexpr unsigned CP_UTF8 = 65001;

std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
bool TryUtf16ToWide(std::u16string_view text, std::wstring& out);

// UTF-16LE bytes (low byte first). An odd trailing byte is ignored.
std::vector<std::uint8_t> WideToUtf16LeBytes(std::wstring_view text, bool withTerminator = false);
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::wstring_view text);
std::wstring Utf16LeBytesToWide(const void* data, std::size_t bytes);
bool TryUtf16LeBytesToWide(const void* data, std::size_t bytes, std::wstring& out);
// The number of UTF-16 code units the text needs.
std::size_t Utf16Length(std::wstring_view text);

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
bool TryWideToUtf8(std::wstring_view text, std::string& out);
bool TryUtf8ToWide(std::string_view text, std::wstring& out);

} // namespace velmora::win
