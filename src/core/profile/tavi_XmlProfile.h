// CXmlProfile: a settings profile (CTaviProfile) in its XML form, the element "Profile" of the
// XML profile store. Its 82 children, in this order: "ID", "Name", the 79 values that
// ProfileRegistryValues() marks for XML (at their xmlOrder, under their XML names: "SignDetach"
// for Detach, "SignType" for SignUsage, ...), with "PolicyProfile" (CXmlPolicyProfile) at 74;
// an empty line follows the elements 5, 26, 28, 38, 40, 41, 51, 53, 56 and 73.
//
// Value forms: texts as they are (a text of white space only reads back empty); the two
// algorithm names as narrow text; numbers in decimal ("%d"; RevocationTimeout "%lu"); blobs in
// lower-case hexadecimal pairs, sixteen to a line; PINs sealed (ProtectStoredPassword) and
// written as blobs; the trust lists as their serialized store.
//
// The form does not keep SenderCertificate, the provider number, the file lists, ArchiveFilename,
// CrlUpdateEngine, the three sign-and-encrypt wizard switches and two format switches, nor, of
// EmailInfo, anything but its two switches: a profile read back holds their defaults. AuthAttrs
// and UnauthAttrs are neither written nor touched by reading.
//
// Reading checks the element's name (459), starts from the cleared profile (Policy kept) and
// applies known children in document order (a later duplicate wins; unknown ones are ignored).
// Numbers are unsigned 32-bit decimals ("-1" reads as -1, "" as 0); trailing characters or a
// value beyond 32 bits raise 602 (CStrFn), hexadecimal that is not raises 13 (CBlob). The record
// changes only when the whole element was read. After each child, an empty OutputFolder with a
// DefaultPath takes that path and sets SecurityControlMode 1 (older profiles had only the path).
// A trust-list refresh from the "CA" store that fails is logged and the stored lists are kept.
#pragma once

#include "core/profile/tavi_TaviProfile.h"
#include "core/xml/tavi_XMLSerialization.h"

namespace Tavi::TaviProfile {

class CXmlProfile : public CTaviProfile, public CXMLSerialization {
public:
    // A new profile (fresh identity).
    CXmlProfile() = default;
    explicit CXmlProfile(const CTaviProfile& profile) : CTaviProfile(profile) {}
    CXmlProfile(const CXmlProfile&) = default;
    CXmlProfile& operator=(const CXmlProfile&) = default;
    ~CXmlProfile() override;

    void ReadFromXML(const CXMLNode& element) override;
    void WriteToXMLTree(CXMLNode& parent) const override;
};

} // namespace Tavi::TaviProfile
