// Small helpers shared by tests: bytes from hexadecimal text and back, and the original error id
// of whatever a callable raises.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace velmora::test {

// "30 03 02 01 05" or "300302" → bytes (separators as CBlob::FromHex takes them).
inline Tavi::CBlob Hex(const char* text)
{
    Tavi::CBlob blob;
    blob.FromHex(text);
    return blob;
}

// Bytes → upper-case hexadecimal pairs without separators.
inline std::string HexText(const Tavi::CBlob& blob)
{
    std::string s;
    char buf[4];
    for (unsigned char x : blob) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

// The id of the oldest record of what f raises; -100 when it raises nothing, -1 for an exception
// that is not a core exception.
template <class F>
int OriginalCode(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return Tavi::GetOriginalErrorCode(e);
    }
    return -100;
}

// The ids of every record of what f raises, newest (outermost) first; empty when it raises
// nothing or something that is not a core exception.
template <class F>
std::vector<int> ErrorChain(F&& f)
{
    std::vector<int> ids;
    try {
        f();
    } catch (const Tavi::CException& e) {
        for (const auto& info : e.GetInfos())
            ids.push_back(static_cast<int>(std::wcstol(info.m_strCode.c_str(), nullptr, 10)));
    } catch (...) {
    }
    return ids;
}

// The id of the newest record (the outermost wrapper) of what f raises; -100 when it raises
// nothing, -1 for an exception that is not a core exception.
template <class F>
int OuterCode(F&& f)
{
    try {
        f();
    } catch (const Tavi::CException& e) {
        return std::stoi(e.GetInfo().m_strCode);
    } catch (...) {
        return -1;
    }
    return -100;
}

} // namespace velmora::test
