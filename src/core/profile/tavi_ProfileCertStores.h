// Serialized certificate stores inside profiles and request records.
//
// A profile keeps its certificates (SignCertificate, DecryptCertificate, EncryptCertificate,
// RecipientsCertificates) as serialized certificate stores: the bytes of the system's
// serialized-store (SST) format, which the profile stores move as they are. Its trust lists (Ctls)
// are a list of CTLs that the stores keep as one serialized store. The operations below are what
// the profile code asks of the certificate-store layer (CSST, CUtils' trust-list calls); this file
// is the one place that layer plugs into.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CTL.h"

#include <vector>

namespace Tavi::TaviProfile {

// The serialized form of a new, empty in-memory certificate store (CSST). Failures raise
// CSST's exception.
CBlob CreateEmptySerializedStore();

// The encoded first certificate of a serialized store (an empty blob when the store holds none).
// Bytes that are no serialized store raise CSST's exception (125).
CBlob FirstCertificateInStore(const CBlob& serializedStore);

// The stored form of a profile's trust lists: nothing for an empty list, else the serialized store
// of the lists (CUtils::SaveCtlsAsSST). Failures raise the certificate store's exception.
CBlob StoredCtls(const std::vector<Crypto::CCtl>& ctls);

// A profile's trust lists from their stored form: the lists of the serialized store
// (CUtils::LoadCtlsFromSST), each replaced by a newer one of the current user's "CA" store with the
// same list identifier and signer (CUtils::UpdateCtlsFromCAStore). Bytes that are no serialized
// store raise the certificate store's exception and leave ctls as it was. When the "CA" store
// cannot be read the stored lists are taken as they are (logged at WARN): a later save must not
// lose them.
void ReadStoredCtls(const CBlob& stored, std::vector<Crypto::CCtl>& ctls);

} // namespace Tavi::TaviProfile
