// Serialized certificate stores inside profiles and request records.
//
// A profile keeps its certificates (SignCertificate, DecryptCertificate, EncryptCertificate,
// RecipientsCertificates) and its trust lists (Ctls) as serialized certificate stores: the bytes
// of the system's serialized-store (SST) format, which the profile stores move as they are. The
// two operations below are all the profile code asks of the certificate-store layer; this file is
// the one place that layer plugs into.
#pragma once

#include "core/base/tavi_blob.h"

namespace Tavi::TaviProfile {

// The serialized form of a new, empty in-memory certificate store.
CBlob CreateEmptySerializedStore();

// The encoded first certificate of a serialized store (an empty blob when the store holds none).
// Bytes that are no serialized store raise 13 (kind 2, CExceptionImplEx<CSerializedStore>).
CBlob FirstCertificateInStore(const CBlob& serializedStore);
class CSerializedStore {
};

// Brings the trust lists of a profile up to date after they were read from a store: each stored
// list is replaced by a newer one of the current user's "CA" store with the same list identifier
// and signer. Raises when the bytes are no serialized store or the "CA" store cannot be read.
void UpdateCtlsFromCAStore(CBlob& ctls);

} // namespace Tavi::TaviProfile
