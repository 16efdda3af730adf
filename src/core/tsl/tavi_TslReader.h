// The trust service list reader: the document's version and date read from the head of the file
// without parsing it, and the full read into one CTsl per pair of a CA and one of its
// certificates, kept for the whole process (behind a lock) after the first read.
//
// The document is parsed by the core's XML engine (no network, no DTD, no entity expansion).
// Failures of the file load, the parse, Base64 and certificate building reach the caller; a
// failure in the middle leaves the records of the CAs read before it in the kept list.
#pragma once

#include "core/tsl/tavi_Tsl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavi::Crypto {

using TslProgressCallback = void (*)(std::int32_t* percent, std::uintptr_t user);

// The text after the first "Версия" (or "Дата") among the parts of the first 300 (400) bytes split
// at '<' and '>'; empty when there is none.
std::wstring GetTslVersion(const std::wstring& path);
std::wstring GetTslDate(const std::wstring& path);
// Replaces the output with a copy of the kept list, reading the document only while the kept list
// is empty.
void LoadTslCAList(std::vector<CTsl>& out, const std::wstring& path, TslProgressCallback progress,
                   std::uintptr_t user);
void ClearTslCache();

} // namespace Tavi::Crypto
