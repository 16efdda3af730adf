// CXMLEngine: an XML document whose root element is the engine itself (a CXMLNode), with the
// four operations that load, save, parse and write it. CXMLEngineLibXML2 implements them.
#pragma once

#include "core/xml/tavi_XMLNode.h"

#include <cstdint>
#include <string>

namespace Tavi {

// Progress of a parse: called with a pointer to the progress value (the source line reached,
// divided by 200) and the caller's context, passed back unchanged.
using XMLProgressCallback = void (*)(std::int32_t* progress, std::uintptr_t context);

class CXMLEngine : public CXMLNode {
public:
    CXMLEngine() = default;
    explicit CXMLEngine(const CXMLNode& root) : CXMLNode(root) {}
    CXMLEngine(const CXMLEngine&) = default;
    CXMLEngine& operator=(const CXMLEngine&) = default;
    // The root becomes a deep copy of the node.
    CXMLEngine& operator=(const CXMLNode& root) override
    {
        CXMLNode::operator=(root);
        return *this;
    }
    ~CXMLEngine() override = default;

    virtual void LoadFromFile(const std::wstring& path) = 0;
    virtual void SaveToFile(const std::wstring& path) = 0;
    virtual void Parse(const std::string& text) = 0;
    virtual void Serialize(std::string& output, const std::string& indent) = 0;
};

// printf-style formatting into a narrow string, of any length.
std::string FormatStringA(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Tavi
