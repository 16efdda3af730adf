#include "platform/com/connpoint.h"

#include "platform/com/safearray.h"

#include <algorithm>

namespace velmora::com {

namespace {

// What an enumerator hands out: a copy with one added reference.
CONNECTDATA HandOut(const CONNECTDATA& item)
{
    item.pUnk->AddRef();
    return item;
}
IConnectionPoint* HandOut(const CComPtr<IConnectionPoint>& item)
{
    item->AddRef();
    return item;
}

// An enumerator over a snapshot of items; it holds a reference on each item it keeps.
template <class IEnum, class Item, class Kept> class CEnumSnapshot : public CComObjectImpl<IEnum> {
public:
    explicit CEnumSnapshot(std::vector<Kept> items, size_t position = 0)
        : m_items(std::move(items)), m_position(position)
    {
    }

    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override
    {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        for (; n < count && m_position < m_items.size(); ++n, ++m_position)
            out[n] = HandOut(m_items[m_position]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        size_t left = m_items.size() - m_position;
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** out) override
    {
        if (!out)
            return E_POINTER;
        CComPtr<CEnumSnapshot> copy;
        HRESULT hr = CreateComObject<CEnumSnapshot>(copy, m_items, m_position);
        *out = copy.Detach();
        return hr;
    }

private:
    std::vector<Kept> m_items;
    size_t m_position;
};

// A sink kept by the connection enumerator (its reference held by the CComPtr).
struct KeptConnection : CONNECTDATA {
    KeptConnection(IUnknown* sink, DWORD cookie) : CONNECTDATA{sink, cookie} { sink->AddRef(); }
    KeptConnection(const KeptConnection& other) : KeptConnection(other.pUnk, other.dwCookie) {}
    KeptConnection& operator=(const KeptConnection&) = delete;
    ~KeptConnection() { pUnk->Release(); }
};

using CEnumConnections = CEnumSnapshot<IEnumConnections, CONNECTDATA, KeptConnection>;
using CEnumConnectionPoints = CEnumSnapshot<IEnumConnectionPoints, IConnectionPoint*, CComPtr<IConnectionPoint>>;

} // namespace

CConnectionPoint::CConnectionPoint(const IID& events, IConnectionPointContainer* container)
    : m_events(events), m_container(container)
{
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = m_events;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    std::lock_guard lock(m_mutex);
    *ppCPC = m_container;
    if (!m_container)
        return E_UNEXPECTED;
    m_container->AddRef();
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    CComPtr<IDispatch> dispatch;
    if (FAILED(pUnkSink->QueryInterface(m_events, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_mutex);
    DWORD cookie = m_nextCookie++;
    m_connections.push_back(Connection{cookie, CComPtr<IUnknown>(pUnkSink), dispatch});
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie)
{
    Connection removed{}; // released after the lock is left
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [&](const Connection& c) { return c.cookie == dwCookie; });
        if (it == m_connections.end())
            return CONNECT_E_NOCONNECTION;
        removed = std::move(*it);
        m_connections.erase(it);
    }
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<KeptConnection> kept;
    {
        std::lock_guard lock(m_mutex);
        for (const Connection& c : m_connections)
            kept.emplace_back(c.sink.p, c.cookie);
    }
    CComPtr<CEnumConnections> e;
    HRESULT hr = CreateComObject<CEnumConnections>(e, std::move(kept));
    *ppEnum = e.Detach();
    return hr;
}

LONG CConnectionPoint::Fire(DISPID id, const VARIANT& argument)
{
    std::vector<CComPtr<IDispatch>> sinks; // a sink may disconnect while it is called
    {
        std::lock_guard lock(m_mutex);
        for (const Connection& c : m_connections)
            sinks.push_back(c.dispatch);
    }
    LONG answer = 0;
    for (const CComPtr<IDispatch>& sink : sinks) {
        VARIANT arg = argument; // by value: the sink must not keep or free it
        DISPPARAMS params{&arg, nullptr, 1, 0};
        CComVariant reply;
        HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &reply, nullptr,
                                  nullptr);
        if (FAILED(hr)) {
            answer = hr;
        } else if (reply.vt == VT_ERROR) {
            answer = reply.scode;
        } else {
            VARIANT number;
            VariantInit(&number);
            answer = SUCCEEDED(VariantChangeType(&number, &reply, 0, VT_I4)) ? number.lVal : hr;
            VariantClear(&number);
        }
    }
    return answer;
}

size_t CConnectionPoint::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

void CConnectionPoint::DetachContainer()
{
    std::lock_guard lock(m_mutex);
    m_container = nullptr;
}

CComVariant MakeVariantArray(std::initializer_list<CComVariant> items)
{
    CComVariant result;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    if (!array)
        ATL::AtlThrow(E_OUTOFMEMORY);
    LONG index = 0;
    for (const CComVariant& item : items) {
        HRESULT hr = SafeArrayPutElement(array, &index, const_cast<CComVariant*>(&item));
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            ATL::AtlThrow(hr);
        }
        ++index;
    }
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = array;
    return result;
}

HRESULT CreateConnectionPointEnum(IConnectionPoint* point, IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    std::vector<CComPtr<IConnectionPoint>> points;
    if (point)
        points.emplace_back(point);
    CComPtr<CEnumConnectionPoints> e;
    HRESULT hr = CreateComObject<CEnumConnectionPoints>(e, std::move(points));
    *out = e.Detach();
    return hr;
}

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID events, DWORD* cookie)
{
    if (!source || !cookie)
        return E_INVALIDARG;
    CComQIPtr<IConnectionPointContainer> container(source);
    if (!container)
        return E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    HRESULT hr = container->FindConnectionPoint(events, &point);
    return FAILED(hr) ? hr : point->Advise(sink, cookie);
}

HRESULT AtlUnadvise(IUnknown* source, REFIID events, DWORD cookie)
{
    if (!source)
        return E_INVALIDARG;
    CComQIPtr<IConnectionPointContainer> container(source);
    if (!container)
        return E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    HRESULT hr = container->FindConnectionPoint(events, &point);
    return FAILED(hr) ? hr : point->Unadvise(cookie);
}

CAdviseScope::CAdviseScope(IUnknown* source, IUnknown* sink, REFIID events)
    : m_source(source), m_events(events), m_status(AtlAdvise(source, sink, events, &m_cookie))
{
}

CAdviseScope::~CAdviseScope()
{
    if (SUCCEEDED(m_status))
        AtlUnadvise(m_source, m_events, m_cookie);
}

} // namespace velmora::com
