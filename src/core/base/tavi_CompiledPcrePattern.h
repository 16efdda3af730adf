// CCompiledPcrePattern: owns one PCRE2 (8-bit) regular expression: its text, its options, the
// compiled code, its character tables, the JIT code ("study") and the match data of a search.
// It compiles lazily, studies at most once and frees everything with itself. Nothing raises:
// compile and study errors are logged at ERROR with PCRE2's message.
//
// Options are given in the classic PCRE bit values the callers use (PCRE_UTF8 = 0x800, ...) and
// are mapped to their PCRE2 equivalents; bits without an equivalent are ignored.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <string>

namespace Tavi {

class CCompiledPcrePattern {
public:
    // Classic PCRE compile options.
    static constexpr int PCRE_CASELESS = 0x00000001;
    static constexpr int PCRE_MULTILINE = 0x00000002;
    static constexpr int PCRE_DOTALL = 0x00000004;
    static constexpr int PCRE_EXTENDED = 0x00000008;
    static constexpr int PCRE_ANCHORED = 0x00000010;
    static constexpr int PCRE_DOLLAR_ENDONLY = 0x00000020;
    static constexpr int PCRE_UNGREEDY = 0x00000200;
    static constexpr int PCRE_UTF8 = 0x00000800;
    static constexpr int PCRE_NO_AUTO_CAPTURE = 0x00001000;
    static constexpr int PCRE_NO_UTF8_CHECK = 0x00002000;
    static constexpr int PCRE_UCP = 0x20000000;
    // Classic PCRE match options.
    static constexpr unsigned PCRE_NOTBOL = 0x00000080;
    static constexpr unsigned PCRE_NOTEOL = 0x00000100;
    static constexpr unsigned PCRE_NOTEMPTY = 0x00000400;
    static constexpr unsigned PCRE_NOTEMPTY_ATSTART = 0x10000000;

    // The number of (start, end) pairs a search collects: the whole match and 29 groups.
    static constexpr uint32_t kOvectorPairs = 30;

    CCompiledPcrePattern(const std::string& pattern, int compileOptions, int studyOptions);
    virtual ~CCompiledPcrePattern();
    CCompiledPcrePattern(const CCompiledPcrePattern&) = delete;
    CCompiledPcrePattern& operator=(const CCompiledPcrePattern&) = delete;

    // The compiled code, compiling it first when there is none; null when compiling fails (each
    // call tries again and logs the error).
    pcre2_code* GetCompiled();
    // Study: true when the pattern has JIT code; studies (JIT-compiles) at most once.
    bool GetStudyData();
    bool Study();
    // Match data for kOvectorPairs pairs, made on first use; null only when memory runs out.
    pcre2_match_data* GetMatchData();
    // PCRE2's message of the last compile failure (empty after a successful compile).
    const std::wstring& GetErrorText() const { return m_strError; }
    // Releases the code, tables, JIT code and match data; clears the text, options and flags.
    void Free();

    // PCRE2's text of an error code.
    static std::wstring GetErrorMessage(int code);
    static uint32_t ToPcre2CompileOptions(int options);
    static uint32_t ToPcre2MatchOptions(unsigned options);

private:
    void Compile();

    std::string m_strPattern;
    int m_nCompileOptions = 0;
    pcre2_code* m_pCompiled = nullptr;
    const uint8_t* m_pTables = nullptr;
    int m_nStudyOptions = 0;
    bool m_bJitCompiled = false; // the study result
    bool m_bStudied = false;     // study attempted (a failed study is not retried)
    pcre2_match_data* m_pMatchData = nullptr;
    std::wstring m_strError;
};

} // namespace Tavi
