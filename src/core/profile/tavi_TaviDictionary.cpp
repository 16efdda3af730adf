#include "core/profile/tavi_TaviDictionary.h"

namespace Tavi::TaviProfile {

CTaviDictionary::~CTaviDictionary() = default;

} // namespace Tavi::TaviProfile
