// The limits of XML reading, in one place: how large a document, how many nodes in it and how
// many attributes on one element. A document beyond any of them is refused (459) before libxml2
// builds anything, so outside documents cannot take minutes or gigabytes. Memory is then about
// 300 bytes per node, plus four bytes per character of text (values are wide strings).
//
// The limits are process-wide settings; tests lower them to show the refusal on small inputs.
#pragma once

#include <cstddef>
#include <string>

namespace Tavi {

struct CXMLLimits {
    size_t m_nMaxDocumentSize = 512u * 1024u * 1024u; // bytes
    size_t m_nMaxNodes = 1000000;                     // elements, comments, PIs, CDATA sections
    size_t m_nMaxAttributes = 1000;                   // per element
};

CXMLLimits GetXMLLimits();
void SetXMLLimits(const CXMLLimits& limits);

// Counts the markup of a document in one pass, without parsing it: an empty result when the
// document keeps within the limits, else why it does not. Text that is not well-formed is left
// to the parser.
std::string CheckXMLLimits(const char* data, size_t size, const CXMLLimits& limits);

} // namespace Tavi
