// Settings profiles filled and compared value by value, over the one table of a profile's values.
#pragma once

#include "core/profile/tavi_TaviProfile.h"

namespace velmora::test {

// Every value of the table set away from its default, differently for each seed: texts with
// non-ASCII and XML-reserved characters, numbers with -1 among them, blobs over a line of hex,
// two trust lists (one signed, one without signers).
void FillProfileValues(Tavi::TaviProfile::CTaviProfile& p, int seed);

// Every value of the table equal (a failure names the value); with keptInXml only the values the
// XML form keeps.
void ExpectSameProfileValues(const Tavi::TaviProfile::CTaviProfile& a, const Tavi::TaviProfile::CTaviProfile& b,
                             bool keptInXml = false);

} // namespace velmora::test
