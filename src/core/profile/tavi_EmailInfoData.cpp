#include "core/profile/tavi_EmailInfoData.h"

namespace Tavi {

CEmailInfoData::~CEmailInfoData() = default;

} // namespace Tavi
