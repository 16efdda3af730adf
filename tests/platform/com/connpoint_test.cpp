// ctest-labels: unit
// Connection points: sinks connect, every sink is called in connection order with the one
// argument, the last sink's answer wins, 1223 asks for cancel; sinks may live in a stack frame.
#include "platform/com/com.h"
#include "platform/win/winerror.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora::com;

namespace {

// {2A4C6E80-1B3D-4F5A-9C7E-8D0F1A2B3C4D}
inline constexpr IID IID__IWidgetEvents{0x2A4C6E80, 0x1B3D, 0x4F5A, {0x9C, 0x7E, 0x8D, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};
struct _IWidgetEvents : IDispatch {
    VELMORA_COM_INTERFACE(_IWidgetEvents, IDispatch, IID__IWidgetEvents)
};

// {6E7F8091-A2B3-4C4D-8E5F-607182939A4B}
inline constexpr IID IID_IWidget{0x6E7F8091, 0xA2B3, 0x4C4D, {0x8E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0x9A, 0x4B}};
struct IWidget : IUnknown {
    VELMORA_COM_INTERFACE(IWidget, IUnknown, IID_IWidget)
    virtual LONG Progress(double percent) = 0;
};

class CWidget : public CComObjectImpl<IWidget, IConnectionPointContainerImpl<_IWidgetEvents>> {
public:
    using DefaultInterface = IWidget;
    // Fires event 3 with the progress block of four values.
    LONG Progress(double percent) override
    {
        return FireEvent(3, MakeVariantArray({CComVariant(percent), CComVariant(0.0), CComVariant(0), CComVariant(8)}));
    }
};

// A script-style sink: answers IDispatch only and replies with a given VARIANT.
class CSink : public CComObjectImpl<IDispatch> {
public:
    explicit CSink(std::function<HRESULT(const VARIANT& arg, VARIANT* reply)> answer) : m_answer(std::move(answer)) {}

    HRESULT GetTypeInfoCount(UINT* p) override
    {
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* reply, EXCEPINFO*,
                   UINT*) override
    {
        ++calls;
        lastId = id;
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cArgs, 1u);
        return m_answer(params->rgvarg[0], reply);
    }

    int calls = 0;
    DISPID lastId = 0;

private:
    std::function<HRESULT(const VARIANT&, VARIANT*)> m_answer;
};

HRESULT Reply(VARIANT* reply, const CComVariant& value)
{
    return VariantCopy(reply, &value);
}

CComVariant ErrorReply(SCODE code)
{
    CComVariant v;
    v.vt = VT_ERROR;
    v.scode = code;
    return v;
}

} // namespace

TEST(ConnectionPoints, EverySinkIsCalledAndTheLastAnswerWins)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    std::vector<double> seen;
    auto sinkA = MakeComObject<CSink>([&](const VARIANT& arg, VARIANT* reply) {
        // One VARIANT holding a SAFEARRAY of four VARIANTs.
        EXPECT_EQ(arg.vt, VT_ARRAY | VT_VARIANT);
        LONG lower = -1, upper = -1;
        SafeArrayGetLBound(arg.parray, 1, &lower);
        SafeArrayGetUBound(arg.parray, 1, &upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 3);
        CComVariant first;
        LONG index = 0;
        SafeArrayGetElement(arg.parray, &index, &first);
        seen.push_back(first.dblVal);
        return Reply(reply, CComVariant(1223)); // would cancel, but is not the last sink
    });
    auto sinkB = MakeComObject<CSink>([&](const VARIANT&, VARIANT* reply) { return Reply(reply, CComVariant(L"7")); });

    DWORD a = 0, b = 0;
    ASSERT_EQ(AtlAdvise(widget->GetUnknown(), static_cast<IDispatch*>(sinkA), IID__IWidgetEvents, &a), S_OK);
    ASSERT_EQ(AtlAdvise(widget->GetUnknown(), static_cast<IDispatch*>(sinkB), IID__IWidgetEvents, &b), S_OK);
    EXPECT_EQ(widget->Progress(12.5), 7); // converted to VT_I4
    EXPECT_EQ(sinkA->calls, 1);
    EXPECT_EQ(sinkB->calls, 1);
    EXPECT_EQ(sinkB->lastId, 3);
    EXPECT_EQ(seen, std::vector<double>{12.5});

    // Order reversed: now the cancelling sink is last.
    ASSERT_EQ(AtlUnadvise(widget->GetUnknown(), IID__IWidgetEvents, b), S_OK);
    ASSERT_EQ(AtlAdvise(widget->GetUnknown(), static_cast<IDispatch*>(sinkB), IID__IWidgetEvents, &b), S_OK);
    ASSERT_EQ(AtlUnadvise(widget->GetUnknown(), IID__IWidgetEvents, a), S_OK);
    ASSERT_EQ(AtlAdvise(widget->GetUnknown(), static_cast<IDispatch*>(sinkA), IID__IWidgetEvents, &a), S_OK);
    EXPECT_EQ(widget->Progress(50), static_cast<LONG>(ERROR_CANCELLED));

    EXPECT_EQ(AtlUnadvise(widget->GetUnknown(), IID__IWidgetEvents, 999), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPoints, AnswersFollowTheReplyRules)
{
    struct Case {
        const char* what;
        std::function<HRESULT(const VARIANT&, VARIANT*)> answer;
        LONG expected;
    };
    const std::vector<Case> cases = {
        {"empty reply", [](const VARIANT&, VARIANT*) { return S_OK; }, 0},
        {"VT_ERROR reply", [](const VARIANT&, VARIANT* r) { return Reply(r, ErrorReply(E_ABORT)); }, E_ABORT},
        {"failed Invoke", [](const VARIANT&, VARIANT*) { return E_NOTIMPL; }, E_NOTIMPL},
        {"boolean reply", [](const VARIANT&, VARIANT* r) { return Reply(r, CComVariant(true)); }, -1},
        {"text that is no number", [](const VARIANT&, VARIANT* r) { return Reply(r, CComVariant(L"cancel")); }, S_OK},
    };
    for (const Case& c : cases) {
        CComPtr<CWidget> widget = MakeComObject<CWidget>();
        auto sink = MakeComObject<CSink>(c.answer);
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(widget->GetUnknown(), static_cast<IDispatch*>(sink), IID__IWidgetEvents, &cookie), S_OK);
        EXPECT_EQ(widget->Progress(1), c.expected) << c.what;
    }
    CComPtr<CWidget> lonely = MakeComObject<CWidget>();
    EXPECT_EQ(lonely->Progress(1), 0); // no sink
}

TEST(ConnectionPoints, TheContainerHandsOutItsOnePointAndItsConnections)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    CComQIPtr<IConnectionPointContainer> container(widget->GetUnknown());
    ASSERT_TRUE(container);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(IID__IWidgetEvents, &point), S_OK);
    IID iid{};
    point->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID__IWidgetEvents);
    CComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_TRUE(back.IsEqualObject(widget->GetUnknown()));

    auto sink = MakeComObject<CSink>([](const VARIANT&, VARIANT*) { return S_OK; });
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[2]{};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    data[0].pUnk->Release();

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* first = nullptr;
    ASSERT_EQ(points->Next(1, &first, nullptr), S_OK);
    first->Release();

    // An object that answers neither the events nor IDispatch cannot connect.
    CComPtr<CWidget> other = MakeComObject<CWidget>();
    DWORD refused = 0;
    EXPECT_EQ(point->Advise(other->GetUnknown(), &refused), CONNECT_E_CANNOTCONNECT);

    // The point outlives its container without a dangling link.
    widget.Release();
    container.Release();
    back.Release();
    CComPtr<IConnectionPointContainer> gone;
    EXPECT_EQ(point->GetConnectionPointContainer(&gone), E_UNEXPECTED);
}

TEST(ConnectionPoints, AStackSinkIsConnectedForItsScope)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    {
        CComObjectStack<CSink> sink([](const VARIANT&, VARIANT* reply) { return Reply(reply, CComVariant(1223)); });
        CAdviseScope connection(widget->GetUnknown(), static_cast<IDispatch*>(&sink), IID__IWidgetEvents);
        ASSERT_EQ(connection.Status(), S_OK);
        EXPECT_EQ(widget->Progress(3), 1223);
        EXPECT_EQ(sink.calls, 1);
    } // the connection ends before the sink
    EXPECT_EQ(widget->Progress(4), 0);
}
