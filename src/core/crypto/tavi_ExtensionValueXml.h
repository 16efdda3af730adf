// The readable "Value" of an extension's XML form: which extensions are shown decoded, by which
// value class, and which can be given in readable terms (key usage, enhanced key usage, policies,
// the certificate template name, the signing-tool extensions) and with which criticality.
//
// CCertExtension::WriteToXMLTree and CCertExtensions::ReadFromXML reach these functions through
// the handlers of tavi_PKITypes.h, which are these functions unless a caller installs others;
// InstallExtensionValueXml() puts them back.
#pragma once

#include "core/crypto/tavi_PKITypes.h"

#include <string>

namespace Tavi::Crypto {

// Writes the readable form of the extension value (its DER) into valueNode; other OIDs leave it
// empty. A value that does not decode raises the decoding class's error.
void WriteExtensionValueXml(const std::string& oid, const CBlob& value, CXMLNode& valueNode);

// Appends to target the extensions built from a readable "Value" element.
void ReadExtensionValueXml(const std::string& oid, const CXMLNode& valueNode, bool criticalGiven, bool critical,
                           CCertExtensions& target);

void InstallExtensionValueXml();

} // namespace Tavi::Crypto
