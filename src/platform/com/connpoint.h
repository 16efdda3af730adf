// Connection points: how an object raises events to its clients' sinks.
//
// A class with a source interface lists IConnectionPointContainerImpl<Events> among its
// interfaces; its one connection point takes sinks that answer Events or, as script sinks do,
// only IDispatch. Fire calls every sink, in the order they connected, with IDispatch::Invoke
// (DISPATCH_METHOD, one argument) and gives the last sink's answer:
//   Invoke's HRESULT when it failed; else the SCODE of a VT_ERROR reply; else the reply converted
//   to VT_I4 (an empty reply is 0); else Invoke's HRESULT. No sink: 0.
// By convention an answer of 1223 (ERROR_CANCELLED) asks the raising operation to cancel.
//
// Sinks written in C++ can live in a stack frame: CComObjectStack<CMySink> counts references
// without deleting, and CAdviseScope connects it for the frame's life.
#pragma once

#include "platform/com/ccomvariant.h"
#include "platform/com/dispatch.h"
#include "platform/com/objectimpl.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <vector>

// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer{
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B287-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnections{0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B285-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnectionPoints{
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};


struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
    VELMORA_COM_INTERFACE(IEnumConnections, IUnknown, IID_IEnumConnections)
    // Each CONNECTDATA handed out holds one reference on its sink.
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPoint : IUnknown {
    VELMORA_COM_INTERFACE(IConnectionPoint, IUnknown, IID_IConnectionPoint)
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    VELMORA_COM_INTERFACE(IEnumConnectionPoints, IUnknown, IID_IEnumConnectionPoints)
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    VELMORA_COM_INTERFACE(IConnectionPointContainer, IUnknown, IID_IConnectionPointContainer)
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

namespace velmora::com {

// The connection point of one source interface. It refers to its container without a reference;
// the container cuts that link when it ends.
class CConnectionPoint : public CComObjectImpl<IConnectionPoint> {
public:
    CConnectionPoint(const IID& events, IConnectionPointContainer* container);

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // The sinks' answer to one event, as described at the top of this file.
    LONG Fire(DISPID id, const VARIANT& argument);
    size_t Count() const;
    void DetachContainer();

private:
    struct Connection {
        DWORD cookie;
        CComPtr<IUnknown> sink;
        CComPtr<IDispatch> dispatch;
    };

    IID m_events;
    mutable std::mutex m_mutex;
    IConnectionPointContainer* m_container;
    std::vector<Connection> m_connections;
    DWORD m_nextCookie = 1;
};

// A VARIANT of type VT_ARRAY | VT_VARIANT holding copies of the items (lower bound 0).
CComVariant MakeVariantArray(std::initializer_list<CComVariant> items);

// The container half of an object with one source interface Events.
template <class Events> class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    using ComInterfaceBase = IConnectionPointContainer;
    friend constexpr const IID& ComInterfaceIdOf(std::type_identity<IConnectionPointContainerImpl>) noexcept
    {
        return IID_IConnectionPointContainer;
    }

    ~IConnectionPointContainerImpl()
    {
        if (m_point)
            m_point->DetachContainer();
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP)
            return E_POINTER;
        *ppCP = nullptr;
        if (riid != IidOf<Events>())
            return CONNECT_E_NOCONNECTION;
        return Point()->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(ppCP));
    }

    // Raises event id with one argument; the last sink's answer (0 without sinks).
    LONG FireEvent(DISPID id, const VARIANT& argument) { return m_point ? m_point->Fire(id, argument) : 0; }
    size_t SinkCount() const { return m_point ? m_point->Count() : 0; }

private:
    CConnectionPoint* Point()
    {
        std::lock_guard lock(m_mutex);
        if (!m_point)
            CreateComObject<CConnectionPoint>(m_point, IidOf<Events>(), static_cast<IConnectionPointContainer*>(this));
        return m_point;
    }

    std::mutex m_mutex;
    CComPtr<CConnectionPoint> m_point;
};

// The enumerator of connection points: one point or none.
HRESULT CreateConnectionPointEnum(IConnectionPoint* point, IEnumConnectionPoints** out);

template <class Events> HRESULT IConnectionPointContainerImpl<Events>::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    return CreateConnectionPointEnum(Point(), ppEnum);
}

// Connects sink to source's connection point for events, and disconnects it.
HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID events, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* source, REFIID events, DWORD cookie);

// A connection for the life of a scope.
class CAdviseScope {
public:
    CAdviseScope(IUnknown* source, IUnknown* sink, REFIID events);
    ~CAdviseScope();
    CAdviseScope(const CAdviseScope&) = delete;
    CAdviseScope& operator=(const CAdviseScope&) = delete;
    HRESULT Status() const { return m_status; }

private:
    CComPtr<IUnknown> m_source;
    IID m_events;
    DWORD m_cookie = 0;
    HRESULT m_status;
};

// An object of class T (a CComObjectImpl) that lives in a stack frame or as a member: its count
// never deletes it. Ending it while references remain (a sink still connected) would leave
// dangling pointers behind, so that aborts the process.
template <class T> class CComObjectStack final : public T {
public:
    template <class... Args> explicit CComObjectStack(Args&&... args) : T(std::forward<Args>(args)...) {}
    ~CComObjectStack() override
    {
        if (m_stackRefs.load() != 0) {
            std::fputs("CComObjectStack: object ended while still referenced\n", stderr);
            std::abort();
        }
    }
    ULONG AddRef() override { return ++m_stackRefs; }
    ULONG Release() override { return --m_stackRefs; }

private:
    std::atomic<ULONG> m_stackRefs{0};
};

} // namespace velmora::com
