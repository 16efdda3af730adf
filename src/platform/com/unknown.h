// IUnknown and the way an interface names its interface id.
//
// Every interface is an abstract class that names its IID and its base interface once:
//
//     inline constexpr IID IID_IThing{0x12345678, 0x1234, 0x1234, {...}};
//     struct IThing : IDispatch {
//         VELMORA_COM_INTERFACE(IThing, IDispatch, IID_IThing)
//         virtual HRESULT DoIt() = 0;
//     };
//
// velmora::com::IidOf<IThing>() then gives IID_IThing; an interface that forgot the macro does
// not compile where its id is asked for (it does not silently inherit its base's id).
#pragma once

#include "platform/com/comtypes.h"

#include <type_traits>

// Declares the IID and the base interface (void for IUnknown) of an interface, inside its body.
#define VELMORA_COM_INTERFACE(Interface, Base, iidObject)                                                              \
public:                                                                                                                \
    using ComInterfaceBase = Base;                                                                                     \
    [[maybe_unused]] friend constexpr const IID& ComInterfaceIdOf(std::type_identity<Interface>) noexcept              \
    {                                                                                                                  \
        return iidObject;                                                                                              \
    }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    VELMORA_COM_INTERFACE(IUnknown, void, IID_IUnknown)

    // S_OK and one added reference, or E_NOINTERFACE and null (E_POINTER when ppv is null).
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects end through Release, never through delete on an interface pointer.
    ~IUnknown() = default;
};

namespace velmora::com {

// The interface id of interface I.
template <class I> constexpr const IID& IidOf() noexcept
{
    return ComInterfaceIdOf(std::type_identity<std::remove_cv_t<I>>{});
}

// True when iid names I or one of the interfaces I derives from.
template <class I> constexpr bool InterfaceAnswers(REFIID iid) noexcept
{
    if (iid == IidOf<I>())
        return true;
    if constexpr (!std::is_void_v<typename I::ComInterfaceBase>)
        return InterfaceAnswers<typename I::ComInterfaceBase>(iid);
    else
        return false;
}

} // namespace velmora::com
