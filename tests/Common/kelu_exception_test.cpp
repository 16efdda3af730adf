// ctest-labels: unit
#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_log.h"
#include "Common/Kelu/kelu_method.h"
#include "Common/Kelu/kelu_msgbox.h"
#include "Common/Kelu/kelu_resstring.h"
#include "kelu_test_objects.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

TAVI_SOURCE_FILE("tests/Common/kelu_exception_test")

using namespace kelu_test;
using Kelu::CErrorIdSpec;
using Kelu::CExceptionImpl;
using velmora::test::LogCapture;

namespace {

class CSample {};

// A COM class whose one method runs a given body inside the COM method frame.
class CFramed : public CThing {
public:
    HRESULT Run(const std::function<void()>& body)
    {
        KELU_METHOD_BEGIN(L"CFramed::Run()")
        body();
        return S_OK;
        KELU_METHOD_END
    }
};

// The same without a descriptor.
class CNoDescriptor {
public:
    HRESULT Run(const std::function<void()>& body)
    {
        KELU_METHOD_BEGIN(L"CNoDescriptor::Run()")
        body();
        return S_OK;
        KELU_METHOD_END
    }
};

struct ThreadError {
    bool present = false;
    std::wstring description;
    GUID guid{};
    bool hasSource = false;
};

ThreadError TakeThreadError()
{
    ThreadError result;
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK)
        return result;
    result.present = true;
    CComBSTR description, source;
    info->GetDescription(&description);
    info->GetSource(&source);
    info->GetGUID(&result.guid);
    result.description = description.str();
    result.hasSource = source.m_str != nullptr;
    return result;
}

std::wstring Suffix(HRESULT hr)
{
    return Tavi::FormatString(L" (0x%08X)", static_cast<unsigned>(hr));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The module's string table

TEST(KeluResString, BuiltInRegisteredAndMissingStrings)
{
    std::wstring text = L"old";
    EXPECT_EQ(Kelu::LoadResString(text, 32370), 16);
    EXPECT_EQ(text, L"Invalid argument");
    EXPECT_EQ(std::wstring(Kelu::CResString(32768)), L"Unknown internal error");
    EXPECT_EQ(Kelu::LoadResString(text, 4242), 0);
    EXPECT_TRUE(text.empty());

    Kelu::RegisterResStrings({{4242, L"Registered later"}, {4243, std::wstring(2000, L'x')}});
    EXPECT_EQ(std::wstring(Kelu::CResString(4242)), L"Registered later");
    EXPECT_EQ(Kelu::LoadResString(text, 4243), 1024); // at most 1024 characters
}

// ---------------------------------------------------------------------------------------------
// Kelu::CException

TEST(KeluException, ImplTakesItsTextFromTheModuleAndAppendsTheHResult)
{
    CExceptionImpl<CSample> e("Common/Kelu/kelu_sample", 10, E_INVALIDARG, CErrorIdSpec(32370));
    EXPECT_EQ(e.GetHResult(), E_INVALIDARG);
    EXPECT_EQ(Kelu::GetHResult(e), E_INVALIDARG);
    ASSERT_EQ(e.GetInfos().size(), 1u);
    EXPECT_EQ(e.GetInfo().m_strMessage, L"Invalid argument (0x80070057)");
    EXPECT_EQ(e.GetInfo().m_strCode, L"32370 (0x00007E72)");
    EXPECT_EQ(e.GetInfo().m_strTypeName, L"(anonymous namespace)::CSample");
    EXPECT_STREQ(e.what(), "Invalid argument (0x80070057)");

    // A string the module does not have leaves the suffix alone, with its blank.
    CExceptionImpl<CSample> missing("f", 1, E_FAIL, CErrorIdSpec(4711));
    EXPECT_EQ(missing.GetInfo().m_strMessage, L" (0x80004005)");
    // Other kinds are the core's.
    CExceptionImpl<CSample> literal("f", 1, E_FAIL, CErrorIdSpec(L"literal", 3));
    EXPECT_EQ(literal.GetInfo().m_strMessage, L"literal (0x80004005)");

    EXPECT_EQ(Kelu::GetHResult(std::runtime_error("x")), E_FAIL);
    EXPECT_EQ(Kelu::GetHResult(Tavi::CExceptionImplEx<CSample>("f", 1, Tavi::CErrorIdSpec(L"core", 3))), E_FAIL);
}

TEST(KeluException, PassThroughLevelAddsNoRecord)
{
    CExceptionImpl<CSample> inner("f", 1, E_ACCESSDENIED, CErrorIdSpec(554));
    // Negative code, no message: only the HRESULT passes; hr -1 takes the inner one's.
    Kelu::CException passed("g", 2, inner, -1, "Outer", -1, L"");
    EXPECT_EQ(passed.GetInfos(), inner.GetInfos());
    EXPECT_EQ(passed.GetDescription(), inner.GetDescription());
    EXPECT_EQ(passed.GetHResult(), E_ACCESSDENIED);

    // A message of its own, or a code of 0, keeps the level.
    Kelu::CException withMessage("g", 2, inner, E_FAIL, "Outer", -1, L"outer text");
    ASSERT_EQ(withMessage.GetInfos().size(), 2u);
    EXPECT_EQ(withMessage.GetInfo().m_strMessage, L"outer text (0x80004005)");
    EXPECT_EQ(withMessage.GetInfo().m_strCode, L"-1");
    Kelu::CException codeZero("g", 2, inner, E_FAIL, "Outer", 0, L"");
    EXPECT_EQ(codeZero.GetInfos().size(), 2u);

    // hr -1 over an exception that carries no HRESULT gives E_FAIL, not 0xFFFFFFFF.
    Kelu::CException overCore("g", 2, std::runtime_error("plain"), -1, "Outer", -1, L"");
    EXPECT_EQ(overCore.GetHResult(), E_FAIL);
}

TEST(KeluException, FromComErrorWithoutErrorInformation)
{
    _com_error e(E_FAIL);
    CExceptionImpl<CSample> k("f", 3, e, E_UNEXPECTED, CErrorIdSpec(554));
    EXPECT_EQ(k.GetHResult(), E_UNEXPECTED);
    ASSERT_EQ(k.GetInfos().size(), 2u);
    const Tavi::CExceptionInfo& outer = k.GetInfos()[0];
    const Tavi::CExceptionInfo& inner = k.GetInfos()[1];
    EXPECT_EQ(outer.m_strMessage, L"Internal error (0x8000FFFF)");
    EXPECT_EQ(inner.m_strFile, L"getSafeString : undefined string");
    EXPECT_EQ(inner.m_strLine, L"0");
    EXPECT_EQ(inner.m_strTypeName, L"_com_error");
    EXPECT_EQ(inner.m_strMessage, Tavi::GetSystemErrorText(static_cast<DWORD>(E_FAIL), true));
    EXPECT_NE(inner.m_strMessage.find(L"(0x80004005)"), std::wstring::npos); // lower-case form
    EXPECT_EQ(inner.m_strCode, L"-2147467259 (0x80004005)");
}

TEST(KeluException, FromComErrorWithErrorInformationAndFromAtlException)
{
    LeaveErrorInfo(L"server said no", L"Server.Object.1");
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    _com_error e(E_ACCESSDENIED, info, true);
    CExceptionImpl<CSample> k("f", 3, e, -1, CErrorIdSpec(554));
    EXPECT_EQ(k.GetHResult(), E_ACCESSDENIED);
    EXPECT_EQ(k.GetInfos()[1].m_strFile, L"Server.Object.1");
    EXPECT_EQ(k.GetInfos()[1].m_strMessage, L"server said no");

    CExceptionImpl<CSample> atl("f", 4, ATL::CAtlException(E_OUTOFMEMORY), E_FAIL, CErrorIdSpec(464));
    ASSERT_EQ(atl.GetInfos().size(), 2u);
    EXPECT_EQ(atl.GetInfos()[0].m_strMessage, L"There is not enough free memory to complete the operation");
    EXPECT_EQ(atl.GetInfos()[1].m_strFile, L"CAtlException");
    EXPECT_EQ(atl.GetInfos()[1].m_strTypeName, L"CAtlException");
    EXPECT_EQ(atl.GetInfos()[1].m_strMessage, Tavi::GetSystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY), true));
    EXPECT_EQ(atl.GetHResult(), E_FAIL);
}

TEST(KeluException, FromFailedObjectTakesItsErrorInformation)
{
    CComPtr<CThing> thing = velmora::com::MakeComObject<CThing>(true);
    ITestThing* object = thing;
    LeaveErrorInfo(L"thing failed", L"Thing.1");
    CExceptionImpl<CSample> k("f", 5, object, E_FAIL, CErrorIdSpec(513));
    ASSERT_EQ(k.GetInfos().size(), 2u);
    EXPECT_EQ(k.GetInfos()[0].m_strMessage, L"Error creating COM-object"); // as given
    const Tavi::CExceptionInfo& inner = k.GetInfos()[1];
    EXPECT_EQ(inner.m_strTypeName, L"ErrorInfo");
    EXPECT_EQ(inner.m_strFile, L"Thing.1");
    EXPECT_EQ(inner.m_strLine, L"-1");
    EXPECT_EQ(inner.m_strMessage, L"thing failed (0x80004005)");
    EXPECT_FALSE(TakeThreadError().present); // handed over

    // An object that does not provide error information: the system text, and the thread's
    // (unrelated) information stays where it is.
    CComPtr<CThing> silent = velmora::com::MakeComObject<CThing>(false);
    LeaveErrorInfo(L"older failure", nullptr);
    CExceptionImpl<CSample> s("f", 6, static_cast<ITestThing*>(silent), E_ACCESSDENIED, CErrorIdSpec(513));
    EXPECT_EQ(s.GetInfos()[1].m_strMessage,
              Tavi::GetSystemErrorText(static_cast<DWORD>(E_ACCESSDENIED), true) + Suffix(E_ACCESSDENIED));
    EXPECT_EQ(s.GetInfos()[1].m_strTypeName, L"");
    EXPECT_TRUE(TakeThreadError().present);
}

TEST(KeluException, ClearAssignAndCopy)
{
    CExceptionImpl<CSample> k("f", 1, E_INVALIDARG, CErrorIdSpec(32370));
    Kelu::CException copy(k);
    EXPECT_EQ(copy.GetHResult(), E_INVALIDARG);
    EXPECT_TRUE(copy.IsEqual(k));

    copy.Clear();
    EXPECT_EQ(copy.GetHResult(), S_FALSE);
    EXPECT_TRUE(copy.GetInfos().empty());

    copy.Assign(k);
    EXPECT_EQ(copy.GetHResult(), E_INVALIDARG);
    EXPECT_EQ(copy.GetInfos(), k.GetInfos());

    Tavi::CExceptionImplEx<CSample> core("f", 2, Tavi::CErrorIdSpec(L"core failure", 3));
    copy.Assign(core);
    EXPECT_EQ(copy.GetHResult(), E_FAIL);
    EXPECT_EQ(copy.GetInfos(), core.GetInfos());

    copy.Assign(std::runtime_error("foreign"));
    ASSERT_EQ(copy.GetInfos().size(), 1u);
    EXPECT_EQ(copy.GetInfo().m_strMessage, L"foreign");
    EXPECT_EQ(copy.GetInfo().m_strCode, L"-1");
}

TEST(KeluException, ThrowMacroRecordsFileAndLine)
{
    try {
        KELU_THROW(CSample, E_POINTER, 553, L"extra text");
    } catch (const Kelu::CException& e) {
        EXPECT_EQ(e.GetHResult(), E_POINTER);
        EXPECT_EQ(e.GetInfo().m_strFile, L"tests/Common/kelu_exception_test");
        EXPECT_EQ(e.GetInfo().m_strExtra, L"extra text");
        EXPECT_EQ(e.GetInfo().m_strMessage, L"Invalid interface (0x80004003)");
    }
}

// ---------------------------------------------------------------------------------------------
// The COM method frame

namespace {

struct FrameCase {
    const char* name;
    std::function<void()> body;
    HRESULT hr;
    std::wstring text;
};

} // namespace

TEST(KeluMethodFrame, TurnsEachKindOfFailureIntoAnHResultAndErrorInformation)
{
    Tavi::CExceptionImplEx<CSample> coreInner("src/tavi_sample", 7, Tavi::CErrorIdSpec(L"disk on fire", 3));
    Tavi::CExceptionImplEx<CSample> core("src/tavi_sample", 9, coreInner, Tavi::CErrorIdSpec(L"cannot save", 3));
    ASSERT_NE(core.GetDescription().find(L"\r\n"), std::wstring::npos); // the full, multi-line text

    LeaveErrorInfo(L"from the server", nullptr);
    CComPtr<IErrorInfo> serverInfo;
    GetErrorInfo(0, &serverInfo);

    const FrameCase cases[] = {
        {"core exception", [&] { throw core; }, E_FAIL, core.GetDescription()},
        {"kelu exception", [] { KELU_THROW(CSample, E_INVALIDARG, 32370); }, E_INVALIDARG,
         L"Invalid argument (0x80070057)"},
        {"standard exception", [] { throw std::runtime_error("plain failure"); }, E_FAIL, L"plain failure"},
        {"_com_error without information", [] { throw _com_error(E_ACCESSDENIED); }, E_ACCESSDENIED,
         Tavi::GetSystemErrorText(static_cast<DWORD>(E_ACCESSDENIED), true)},
        {"_com_error with information", [&] { throw _com_error(E_ABORT, serverInfo, true); }, E_ABORT,
         L"from the server"},
        {"CAtlException", [] { AtlThrow(E_OUTOFMEMORY); }, E_OUTOFMEMORY,
         Tavi::GetSystemErrorText(static_cast<DWORD>(E_OUTOFMEMORY), true)},
        {"anything else", [] { throw 42; }, E_FAIL, L"Unknown internal error"},
        // A caught failure never reports success.
        {"kelu exception with a success code", [] { KELU_THROW(CSample, S_FALSE, 554); }, E_FAIL,
         L"Internal error (0x00000001)"},
    };
    CComPtr<CFramed> framed = velmora::com::MakeComObject<CFramed>();
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture("Tavi");
        EXPECT_EQ(framed->Run(c.body), c.hr);
        ThreadError error = TakeThreadError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, c.text);
        EXPECT_EQ(error.guid, IID_ITestThing);
        EXPECT_FALSE(error.hasSource);

        auto events = capture.Events();
        ASSERT_EQ(events.size(), 3u); // [in], [out], the failure
        EXPECT_EQ(events[0].message, "[in] CFramed::Run()");
        EXPECT_EQ(events[1].message, "[out] CFramed::Run()");
        EXPECT_EQ(events[2].level, Tavi::LOG_ERROR);
        EXPECT_EQ(events[2].file, "tests/Common/kelu_exception_test");
    }
    EXPECT_EQ(framed->Run([] {}), S_OK);
    EXPECT_FALSE(TakeThreadError().present);
}

TEST(KeluMethodFrame, ClassWithoutDescriptorSetsNoErrorInformation)
{
    LogCapture capture("Tavi");
    CNoDescriptor plain;
    EXPECT_EQ(plain.Run([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_TRUE(capture.Contains("COM class is not derived from Kelu::CDescriptor"));
}

TEST(KeluMethodFrame, FunctionFormTakesVoidBodies)
{
    CComPtr<CThing> thing = velmora::com::MakeComObject<CThing>();
    const Kelu::CDescriptor* descriptor = Kelu::DescriptorOf(static_cast<CThing*>(thing));
    EXPECT_EQ(descriptor->GetGuid(), IID_ITestThing);
    EXPECT_EQ(Kelu::InvokeComMethod("f", 1, descriptor, Tavi::GetLogger(), L"X::Y()", [] {}), S_OK);
    EXPECT_EQ(Kelu::InvokeComMethod("f", 1, descriptor, Tavi::GetLogger(), L"X::Y()", [] { return S_FALSE; }), S_FALSE);
}

// ---------------------------------------------------------------------------------------------
// Logging and message boxes

TEST(KeluLog, ComSideWriters)
{
    LogCapture capture("Tavi");
    log4cplus::Logger logger = Tavi::GetLogger();
    EXPECT_EQ(Kelu::LogComError("f", 1, logger, Tavi::LOG_ERROR, _com_error(E_FAIL)), 0);
    EXPECT_EQ(Kelu::LogAtlException("f", 2, logger, Tavi::LOG_ERROR, ATL::CAtlException(E_INVALIDARG)), 0);
    EXPECT_EQ(Kelu::LogComError("f", 1, static_cast<const log4cplus::Logger*>(nullptr), 0, _com_error(E_FAIL)), -1);
    EXPECT_EQ(Kelu::LogAtlException("f", 1, static_cast<const log4cplus::Logger*>(nullptr), 0, E_FAIL), -1);
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Tavi::ToAnsi(Tavi::GetSystemErrorText(static_cast<DWORD>(E_FAIL), true)));
    EXPECT_NE(messages[1].find("(0x00000057)"), std::string::npos); // Win32 facility: the code's low word
}

namespace {

class CFakeMessageBox : public Kelu::IMessageBoxService {
public:
    int Show(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) override
    {
        shown.push_back({owner, text, caption, style});
        return IDCANCEL;
    }
    struct Box {
        HWND owner;
        std::wstring text, caption;
        UINT style;
    };
    std::vector<Box> shown;
};

} // namespace

TEST(KeluMessageBox, ReportFrontsReachTheInstalledService)
{
    auto fake = std::make_shared<CFakeMessageBox>();
    auto previous = Kelu::SetMessageBoxService(fake);
    HWND owner = reinterpret_cast<HWND>(0x1234);
    Tavi::CExceptionImplEx<CSample> core("f", 1, Tavi::CErrorIdSpec(L"core text", 3));
    EXPECT_EQ(Kelu::ReportStdException(core, owner, MB_ICONWARNING, L"Velmora"), IDCANCEL);
    Kelu::ReportComError(_com_error(E_FAIL), nullptr, MB_ICONERROR, L"Error");
    Kelu::ReportAtlException(E_INVALIDARG, nullptr, MB_OK, L"");
    Kelu::ReportMessage(L"hello", owner, MB_OK, L"Caption");
    Kelu::SetMessageBoxService(previous);

    ASSERT_EQ(fake->shown.size(), 4u);
    EXPECT_EQ(fake->shown[0].owner, owner);
    EXPECT_EQ(fake->shown[0].text, L"core text");
    EXPECT_EQ(fake->shown[0].caption, L"Velmora");
    EXPECT_EQ(fake->shown[0].style, MB_ICONWARNING);
    EXPECT_EQ(fake->shown[1].text, Tavi::GetSystemErrorText(static_cast<DWORD>(E_FAIL), true));
    EXPECT_EQ(fake->shown[2].text, Tavi::GetSystemErrorText(static_cast<DWORD>(E_INVALIDARG), true));
    EXPECT_EQ(fake->shown[3].text, L"hello");

    // Without a user interface the text is logged and the answer is OK.
    Kelu::SetMessageBoxService(nullptr);
    LogCapture capture("Tavi");
    EXPECT_EQ(Kelu::ShowMessage(L"nobody sees this", nullptr, L"Velmora", MB_OK), IDOK);
    EXPECT_TRUE(capture.Contains("nobody sees this"));
    Kelu::SetMessageBoxService(previous);
}
