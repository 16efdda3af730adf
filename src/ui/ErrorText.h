// The text a dialog shows for a caught failure: a core exception's short description, else what().
#pragma once

#include "core/base/tavi_exception.h"

#include <exception>
#include <string>

namespace velmora::dialogs {

inline std::wstring ErrorText(const std::exception& e)
{
    if (auto* core = dynamic_cast<const Tavi::CException*>(&e))
        return core->GetShortDescription();
    return Tavi::ToWide(e.what());
}

} // namespace velmora::dialogs
