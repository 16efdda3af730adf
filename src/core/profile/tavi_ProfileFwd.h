// Forward declarations of the profile records that other core headers name by reference.
#pragma once

#include "platform/registry/winreg.h"

namespace Tavi::TaviProfile {
class CServiceProfile;
class CWebServiceProfile;
class CTaviDictionary;
class COidsDictionaryStore;
} // namespace Tavi::TaviProfile
