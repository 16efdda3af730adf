// Tavi::CUtils: the core's class of static utility functions. Its members come from several
// areas and are implemented in several files (tavi_utils*.cpp); its failures are
// CExceptionImplEx<Tavi::CUtils>.
#pragma once

#include "core/tavi_blob.h"
#include "platform/com/atlstr.h"

#include <list>
#include <map>
#include <string>
#include <vector>

namespace Tavi {

class CCompiledPcrePattern;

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
    static std::wstring EscapeRegex(const std::wstring& mask, bool unused = false);
    // matches receives (start, end) byte offsets into the UTF-8 text: the whole match, then the groups.
    static bool RegexSearch(const std::wstring& text, const std::wstring& pattern,
                            CCompiledPcrePattern* compiled = nullptr,
                            std::vector<std::pair<int, int>>* matches = nullptr, int start = 0, unsigned options = 0,
                            bool caseSensitive = true);
};

} // namespace Tavi
