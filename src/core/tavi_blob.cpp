#include "core/tavi_blob.h"

#include "core/tavi_exception.h"
#include "core/tavi_log.h"
#include "platform/win/unicode.h"

#include <algorithm>
#include <cstring>

TAVI_SOURCE_FILE("src/tavi_blob")

namespace Tavi {

CBlob::CBlob(size_t size, const void* source) : Base(size, 0)
{
    if (source && size)
        std::memcpy(Base::data(), source, size);
}

CBlob::CBlob(const void* source, size_t size) : CBlob(size, source) {}

CBlob::CBlob(const CBlob& other) : Base(other) {}

CBlob::~CBlob() = default;

void CBlob::Assign(const void* data, size_t size)
{
    if (!data || !size) {
        Base::clear();
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    // The source may lie inside this blob: copy before resizing.
    Base tmp(p, p + size);
    Base::swap(tmp);
}

void CBlob::Assign(const std::wstring& text, bool withTerminator)
{
    auto bytes = velmora::win::WideToUtf16LeBytes(text, withTerminator);
    Base::assign(bytes.begin(), bytes.end());
}

void CBlob::Assign(const std::string& text, bool withTerminator)
{
    Base::assign(text.begin(), text.end());
    if (withTerminator)
        Base::push_back(0);
}

CBlob& CBlob::Append(const void* data, size_t size)
{
    if (!data || !size)
        return *this;
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t old = Base::size();
    if (Base::capacity() < old + size) {
        // Exactly the new size, built from the old bytes and the appended ones, then swapped in:
        // appending a range of our own bytes stays valid.
        Base grown;
        grown.reserve(old + size);
        grown.insert(grown.end(), Base::begin(), Base::end());
        grown.insert(grown.end(), p, p + size);
        Base::swap(grown);
    } else {
        Base::resize(old + size);
        std::memmove(Base::data() + old, p, size);
    }
    return *this;
}

CBlob& CBlob::Append(const CBlob& other) { return Append(other.GetData(), other.GetSize()); }

void CBlob::Reverse()
{
    CBlob tmp;
    ReverseTo(tmp);
    Base::swap(tmp);
}

void CBlob::ReverseTo(CBlob& target) const
{
    if (&target == this) {
        std::reverse(target.Base::begin(), target.Base::end());
        return;
    }
    target.Base::assign(Base::rbegin(), Base::rend());
}

void CBlob::Resize(size_t size) { Base::resize(size, 0); }

void CBlob::Clear() { Base::clear(); }

CBlob& CBlob::operator=(const CBlob& other)
{
    if (this != &other)
        Assign(other.GetData(), other.GetSize());
    return *this;
}

CBlob& CBlob::operator+=(const CBlob& other) { return Append(other); }

CBlob CBlob::operator+(const CBlob& other) const
{
    CBlob result(*this);
    result.Append(other);
    return result;
}

namespace {
int Compare(const CBlob& a, const CBlob& b)
{
    if (a.GetSize() != b.GetSize())
        return a.GetSize() < b.GetSize() ? -1 : 1;
    if (a.GetSize() == 0)
        return 0;
    return std::memcmp(a.GetData(), b.GetData(), a.GetSize());
}
} // namespace

bool CBlob::operator==(const CBlob& other) const { return Compare(*this, other) == 0; }
bool CBlob::operator!=(const CBlob& other) const { return Compare(*this, other) != 0; }
bool CBlob::operator<(const CBlob& other) const { return Compare(*this, other) < 0; }
bool CBlob::operator>(const CBlob& other) const { return Compare(*this, other) > 0; }
bool CBlob::operator<=(const CBlob& other) const { return Compare(*this, other) <= 0; }
bool CBlob::operator>=(const CBlob& other) const { return Compare(*this, other) >= 0; }

unsigned char* CBlob::GetBuffer(size_t size)
{
    Base::resize(size, 0);
    return GetData();
}

unsigned char* CBlob::GetData() { return Base::empty() ? nullptr : Base::data(); }
const unsigned char* CBlob::GetData() const { return Base::empty() ? nullptr : Base::data(); }
size_t CBlob::GetSize() const { return Base::size(); }

std::string CBlob::ToString() const { return std::string(Base::begin(), Base::end()); }

std::wstring CBlob::ToWString() const { return velmora::win::Utf16LeBytesToWide(GetData(), GetSize()); }

// The file, Base64 and hex operations live below.

} // namespace Tavi
