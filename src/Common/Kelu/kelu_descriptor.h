// Kelu::CDescriptor: names the interface whose error information a COM class reports. Every
// COM class derives from CDescriptorImpl<its main interface>; the COM method frame
// (kelu_method.h) gives failures that interface id.
#pragma once

#include "platform/com/unknown.h"

namespace Kelu {

class CDescriptor {
public:
    explicit CDescriptor(const GUID& guid) : m_guid(guid) {}
    virtual ~CDescriptor() = default;
    virtual GUID GetGuid() const { return m_guid; }

private:
    GUID m_guid;
};

template <class I> class CDescriptorImpl : public CDescriptor {
public:
    CDescriptorImpl() : CDescriptor(velmora::com::IidOf<I>()) {}
};

} // namespace Kelu
