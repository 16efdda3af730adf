// CIconv: conversion of text between character sets by name, over glibc's iconv.
//
// Charset names are wide strings at the interface (turned into UTF-8 before they reach iconv).
// Wide text in memory is UTF-32 (wchar_t is 4 bytes): the charset of the program's wide strings
// is "WCHAR_T" (GetWideCharset). The name "UCS-2LE" is accepted for UTF-16LE bytes and is
// converted as "UTF-16LE", so characters outside the Basic Multilingual Plane (surrogate pairs)
// convert too.
//
// Failures are CExceptionImplEx<CIconv>: an unknown charset is id 87 (kind 2) itself; a bad
// input sequence is id 0 wrapping id 87.
#pragma once

#include "core/base/tavi_blob.h"

#include <set>
#include <string>

namespace Tavi {

class CIconv {
public:
    CIconv() = delete;

    static const std::wstring m_strASCII;  // "ASCII"
    static const std::wstring m_strCP1251; // "CP1251"
    static const std::wstring m_strCP866;  // "CP866"
    static const std::wstring m_strUTF8;   // "UTF-8"
    static const std::wstring m_strUCS2LE; // "UCS-2LE": UTF-16LE bytes (converted as "UTF-16LE")
    static const std::wstring m_strWCHAR;  // "WCHAR_T": the program's wide strings (UTF-32)

    // The converted bytes of input. Equal names (after "utf8" -> "UTF-8" and "UCS-2LE" ->
    // "UTF-16LE") copy the input without calling iconv.
    static CBlob Convert(const std::wstring& fromCharset, const std::wstring& toCharset, const CBlob& input);
    // The converted bytes of text (embedded NULs kept).
    static std::string ConvertString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                     const std::string& text);
    // The wide string's code units converted. With a source of "WCHAR_T" the units are fed as
    // wchar_t (UTF-32); with any other source as the text's UTF-16LE bytes, two per unit.
    static std::string ConvertFromWString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                          const std::wstring& text);
    // The converted bytes taken as a wide string. With a target of "WCHAR_T" the bytes are
    // wchar_t units (a partial last unit is dropped); with any other target they are read as
    // UTF-16LE, two bytes per unit (an odd last byte is dropped).
    static std::wstring ConvertToWString(const std::wstring& fromCharset, const std::wstring& toCharset,
                                         const std::string& text);
    // The charset of the program's wide strings: "WCHAR_T".
    static std::wstring GetWideCharset();
    // Clears charsets and fills it with every charset name and alias that iconv knows.
    static void GetSupportedCharsets(std::set<std::wstring>& charsets);
};

} // namespace Tavi
