#include "core/base/tavi_CompiledPcrePattern.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

#include <locale.h>

TAVI_SOURCE_FILE("src/tavi_CompiledPcrePattern")

namespace Tavi {

std::wstring CCompiledPcrePattern::GetErrorMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof(buffer));
    if (n < 0)
        return FormatString(L"PCRE2 error %d", code);
    return ToWide(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)));
}

namespace {

// Character tables built in a fixed C.UTF-8 locale, so that they never follow the process
// locale (which the user interface changes).
const uint8_t* MakeTables()
{
    static const locale_t cUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t previous = cUtf8 ? uselocale(cUtf8) : static_cast<locale_t>(nullptr);
    const uint8_t* tables = pcre2_maketables(nullptr);
    if (previous)
        uselocale(previous);
    return tables;
}

struct OptionMap {
    unsigned classic;
    uint32_t pcre2;
};

constexpr OptionMap kCompileOptions[] = {
    {CCompiledPcrePattern::PCRE_CASELESS, PCRE2_CASELESS},
    {CCompiledPcrePattern::PCRE_MULTILINE, PCRE2_MULTILINE},
    {CCompiledPcrePattern::PCRE_DOTALL, PCRE2_DOTALL},
    {CCompiledPcrePattern::PCRE_EXTENDED, PCRE2_EXTENDED},
    {CCompiledPcrePattern::PCRE_ANCHORED, PCRE2_ANCHORED},
    {CCompiledPcrePattern::PCRE_DOLLAR_ENDONLY, PCRE2_DOLLAR_ENDONLY},
    {CCompiledPcrePattern::PCRE_UNGREEDY, PCRE2_UNGREEDY},
    {CCompiledPcrePattern::PCRE_UTF8, PCRE2_UTF},
    {CCompiledPcrePattern::PCRE_NO_AUTO_CAPTURE, PCRE2_NO_AUTO_CAPTURE},
    {CCompiledPcrePattern::PCRE_NO_UTF8_CHECK, PCRE2_NO_UTF_CHECK},
    {static_cast<unsigned>(CCompiledPcrePattern::PCRE_UCP), PCRE2_UCP},
};

constexpr OptionMap kMatchOptions[] = {
    {CCompiledPcrePattern::PCRE_ANCHORED, PCRE2_ANCHORED},
    {CCompiledPcrePattern::PCRE_NOTBOL, PCRE2_NOTBOL},
    {CCompiledPcrePattern::PCRE_NOTEOL, PCRE2_NOTEOL},
    {CCompiledPcrePattern::PCRE_NOTEMPTY, PCRE2_NOTEMPTY},
    {CCompiledPcrePattern::PCRE_NOTEMPTY_ATSTART, PCRE2_NOTEMPTY_ATSTART},
    {CCompiledPcrePattern::PCRE_NO_UTF8_CHECK, PCRE2_NO_UTF_CHECK},
};

template <size_t N>
uint32_t MapOptions(const OptionMap (&table)[N], unsigned options)
{
    uint32_t out = 0;
    for (const auto& entry : table)
        if (options & entry.classic)
            out |= entry.pcre2;
    return out;
}

} // namespace

CCompiledPcrePattern::CCompiledPcrePattern(const std::string& pattern, int compileOptions, int studyOptions)
    : m_strPattern(pattern), m_nCompileOptions(compileOptions), m_nStudyOptions(studyOptions)
{
}

CCompiledPcrePattern::~CCompiledPcrePattern() { Free(); }

uint32_t CCompiledPcrePattern::ToPcre2CompileOptions(int options)
{
    return MapOptions(kCompileOptions, static_cast<unsigned>(options));
}

uint32_t CCompiledPcrePattern::ToPcre2MatchOptions(unsigned options) { return MapOptions(kMatchOptions, options); }

void CCompiledPcrePattern::Compile()
{
    if (!m_pTables)
        m_pTables = MakeTables();
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context && m_pTables)
        pcre2_set_character_tables(context, m_pTables);

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    if (context) {
        m_pCompiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_strPattern.data()), m_strPattern.size(),
                                    ToPcre2CompileOptions(m_nCompileOptions), &errorCode, &errorOffset, context);
        pcre2_compile_context_free(context);
    } else {
        errorCode = PCRE2_ERROR_NOMEMORY;
    }
    if (m_pCompiled) {
        m_strError.clear();
        return;
    }
    m_strError = GetErrorMessage(errorCode);
    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR,
              FormatString(L"Regular expression compile error at offset %zu: %ls", static_cast<size_t>(errorOffset),
                           m_strError.c_str()));
}

pcre2_code* CCompiledPcrePattern::GetCompiled()
{
    if (!m_pCompiled)
        Compile();
    return m_pCompiled;
}

bool CCompiledPcrePattern::GetStudyData() { return Study(); }

bool CCompiledPcrePattern::Study()
{
    if (m_bJitCompiled || m_bStudied)
        return m_bJitCompiled;
    if (!m_pCompiled)
        Compile();
    m_bStudied = true;
    if (!m_pCompiled) {
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR,
                  L"Regular expression study error: " + GetErrorMessage(PCRE2_ERROR_NULL));
        return false;
    }
    uint32_t jitAvailable = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &jitAvailable);
    if (!jitAvailable)
        return false; // nothing to speed up; the interpreter matches
    const int rc = pcre2_jit_compile(m_pCompiled, PCRE2_JIT_COMPLETE);
    m_bJitCompiled = rc == 0;
    if (rc != 0)
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR,
                  L"Regular expression study error: " + GetErrorMessage(rc));
    return m_bJitCompiled;
}

pcre2_match_data* CCompiledPcrePattern::GetMatchData()
{
    if (!m_pMatchData)
        m_pMatchData = pcre2_match_data_create(kOvectorPairs, nullptr);
    return m_pMatchData;
}

void CCompiledPcrePattern::Free()
{
    if (m_pMatchData)
        pcre2_match_data_free(m_pMatchData);
    if (m_pCompiled)
        pcre2_code_free(m_pCompiled); // frees the JIT code with it
    if (m_pTables)
        pcre2_maketables_free(nullptr, m_pTables);
    m_pMatchData = nullptr;
    m_pCompiled = nullptr;
    m_pTables = nullptr;
    m_strPattern.clear();
    m_strError.clear();
    m_nCompileOptions = 0;
    m_nStudyOptions = 0;
    m_bJitCompiled = false;
    m_bStudied = false;
}

} // namespace Tavi
