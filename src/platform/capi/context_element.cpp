// Element records: a property map under a lock, and the owning store's weak reference.
#include "platform/capi/context_element.h"

#include "platform/capi/context_block.h"
#include "platform/capi/context_property.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

namespace capi {

bool ContextElement::GetProperty(DWORD id, std::vector<BYTE>& value) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_properties.find(id);
    if (it == m_properties.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool ContextElement::HasProperty(DWORD id) const
{
    const std::lock_guard lock(m_lock);
    return m_properties.count(id) != 0;
}

bool ContextElement::SetProperty(DWORD id, std::vector<BYTE> value)
{
    if (!CheckPropertyBytes(id, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::lock_guard lock(m_lock);
    m_properties[id] = std::move(value);
    return true;
}

bool ContextElement::RemoveProperty(DWORD id)
{
    const std::lock_guard lock(m_lock);
    return m_properties.erase(id) != 0;
}

DWORD ContextElement::NextPropertyId(DWORD after) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_properties.upper_bound(after);
    return it == m_properties.end() ? 0 : it->first;
}

std::map<DWORD, std::vector<BYTE>> ContextElement::Properties() const
{
    const std::lock_guard lock(m_lock);
    return m_properties;
}

void ContextElement::SetProperties(std::map<DWORD, std::vector<BYTE>> properties)
{
    const std::lock_guard lock(m_lock);
    m_properties = std::move(properties);
}

void ContextElement::SetOwner(std::weak_ptr<ElementOwner> owner)
{
    const std::lock_guard lock(m_lock);
    m_owner = std::move(owner);
}

std::shared_ptr<ElementOwner> ContextElement::Owner() const
{
    const std::lock_guard lock(m_lock);
    return m_owner.lock();
}

} // namespace capi

namespace {
template <class Ctx, class FreeFn>
BOOL DeleteFromStore(const Ctx* context, FreeFn freeContext)
{
    if (context == nullptr) {
        return TRUE;
    }
    const capi::ElementPtr element = capi::ElementOf(context);
    const auto owner = element ? element->Owner() : nullptr;
    bool ok = true;
    DWORD error = 0;
    if (owner) {
        ok = owner->RemoveElement(*element);
        error = GetLastError();
    }
    freeContext(context);
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
} // namespace

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext)
{
    return DeleteFromStore(pCertContext, CertFreeCertificateContext);
}

BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext)
{
    return DeleteFromStore(pCrlContext, CertFreeCRLContext);
}

BOOL CertDeleteCTLFromStore(PCCTL_CONTEXT pCtlContext)
{
    return DeleteFromStore(pCtlContext, CertFreeCTLContext);
}
