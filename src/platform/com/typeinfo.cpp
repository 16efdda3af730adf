#include "platform/com/typeinfo.h"

#include "platform/com/bstr.h"
#include "platform/com/objectimpl.h"

#include <new>

namespace velmora::com {

namespace {

class CTableTypeInfo : public CComObjectImpl<ITypeInfo> {
public:
    explicit CTableTypeInfo(const DispTable& table) : m_table(table) {}

    HRESULT GetTypeAttr(TYPEATTR** out) override
    {
        if (!out)
            return E_POINTER;
        *out = new (std::nothrow) TYPEATTR{m_table.Iid(), TKIND_DISPATCH, static_cast<WORD>(m_table.Members().size())};
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= m_table.Members().size())
            return DISP_E_BADINDEX;
        const DispMember& m = m_table.Members()[index];
        SHORT optional = 0;
        for (const DispArg& a : m.args)
            optional = static_cast<SHORT>(optional + (a.optional ? 1 : 0));
        *out = new (std::nothrow)
            FUNCDESC{m.id, static_cast<INVOKEKIND>(m.kind), static_cast<SHORT>(m.inCount), optional, m.result};
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override
    {
        if (!names || !count)
            return E_POINTER;
        *count = 0;
        const DispMember* member = nullptr;
        for (const DispMember& m : m_table.Members())
            if (m.id == memid) {
                member = &m;
                break;
            }
        if (!member)
            return TYPE_E_ELEMENTNOTFOUND;
        if (max > 0)
            names[(*count)++] = SysAllocString(member->name);
        for (const DispArg& a : member->args)
            if (*count < max)
                names[(*count)++] = SysAllocString(a.name);
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        return m_table.GetIDsOfNames(names, count, ids);
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override
    {
        const wchar_t* found = nullptr;
        if (memid == MEMBERID_NIL) {
            found = m_table.InterfaceName().c_str();
        } else {
            for (const DispMember& m : m_table.Members())
                if (m.id == memid) {
                    found = m.name;
                    break;
                }
        }
        if (!found)
            return TYPE_E_ELEMENTNOTFOUND;
        if (name)
            *name = SysAllocString(found);
        if (doc)
            *doc = nullptr;
        if (helpContext)
            *helpContext = 0;
        if (helpFile)
            *helpFile = nullptr;
        return S_OK;
    }

    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    void ReleaseFuncDesc(FUNCDESC* desc) override { delete desc; }

private:
    const DispTable& m_table;
};

} // namespace

HRESULT CreateTypeInfo(const DispTable& table, ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CComPtr<CTableTypeInfo> info;
    HRESULT hr = CreateComObject<CTableTypeInfo>(info, table);
    if (FAILED(hr))
        return hr;
    *out = info.Detach();
    return S_OK;
}

} // namespace velmora::com
