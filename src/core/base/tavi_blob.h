// CBlob: the owned, growable byte buffer in which every encoded object travels (certificates,
// CRLs, CMS messages, hashes, key blobs, file contents), with file I/O and the text forms
// Base64/PEM and hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tavi {

class CBlob : public std::vector<unsigned char> {
public:
    using Base = std::vector<unsigned char>;

    // size zero bytes, then (when given) size bytes copied from source.
    explicit CBlob(size_t size = 0, const void* source = nullptr);
    CBlob(const void* source, size_t size);
    CBlob(const CBlob& other);
    CBlob(CBlob&& other) noexcept = default;
    virtual ~CBlob();

    // Content. A null pointer or a size of 0 empties the blob.
    virtual void Assign(const void* data, size_t size);
    // The UTF-16LE code units of the text, low byte first; plus a 16-bit terminator when asked.
    virtual void Assign(const std::wstring& text, bool withTerminator);
    virtual void Assign(const std::string& text, bool withTerminator);
    // Appending a range of the blob's own bytes is safe.
    virtual CBlob& Append(const void* data, size_t size);
    virtual CBlob& Append(const CBlob& other);
    virtual void Reverse();
    virtual void ReverseTo(CBlob& target) const;
    virtual void Resize(size_t size);
    virtual void Clear();

    // Files. maxSize (size_t)-1 means no maximum; minSize is the least acceptable file size.
    virtual void LoadFromFile(const std::wstring& path, size_t minSize = 0, size_t maxSize = size_t(-1));
    virtual void LoadFromFile(const wchar_t* path, size_t minSize = 0, size_t maxSize = size_t(-1));
    virtual void SaveToFile(const std::wstring& path, bool removeOnError = true) const;
    virtual void SaveToFile(const wchar_t* path, bool removeOnError = true) const;

    CBlob& operator=(const CBlob& other);
    CBlob& operator=(CBlob&& other) noexcept = default;
    virtual CBlob& operator+=(const CBlob& other);
    virtual CBlob operator+(const CBlob& other) const;
    // Ordered by size first, then byte by byte as unsigned bytes.
    virtual bool operator==(const CBlob& other) const;
    virtual bool operator!=(const CBlob& other) const;
    virtual bool operator<(const CBlob& other) const;
    virtual bool operator>(const CBlob& other) const;
    virtual bool operator<=(const CBlob& other) const;
    virtual bool operator>=(const CBlob& other) const;

    // Resizes and returns the writable bytes (null for size 0).
    virtual unsigned char* GetBuffer(size_t size);
    // The first byte, or null when the blob is empty.
    virtual unsigned char* GetData();
    virtual const unsigned char* GetData() const;
    virtual size_t GetSize() const;

    // Exactly the blob's bytes (NULs included).
    virtual std::string ToString() const;
    // size/2 UTF-16LE code units; an odd last byte is ignored.
    virtual std::wstring ToWString() const;

    // Base64 with optional armour lines; lineLength 64 breaks lines, 0 or negative does not.
    virtual std::string ToBase64(const char* header = nullptr, const char* footer = nullptr, int lineLength = 64) const;
    virtual std::string ToBase64(int lineLength, const char* header, const char* footer) const;
    // Base64 text, after blanks and an optional armour line; decoding stops at an armour line
    // that follows the body (a '-' opening a line, or "-----"), so a whole PEM text decodes.
    virtual CBlob& FromBase64(const char* text, size_t length, bool tolerant = false);
    virtual CBlob& FromBase64(const std::string& text, bool tolerant = false);
    // Takes DER, Base64 or PEM, narrow or UTF-16, and leaves the raw content in the blob.
    virtual CBlob& Decode(const void* data, size_t length, bool tolerant = false, bool* wasBase64 = nullptr);

    // Hexadecimal dump: ("%02x ", 16, " ") gives lower-case pairs, 16 to a line, trimmed.
    virtual std::string ToHex(int bytesPerLine = 16, const char* byteFormat = "%02x ", const char* trim = " ") const;
    // Hex digits with separators (space, tab, CR, LF, '-') and an optional leading "0x".
    virtual CBlob& FromHex(const std::string& text);
};

} // namespace Tavi
