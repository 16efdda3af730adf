// CTaviProfile: the settings profile, one identified, named set of everything a sign, co-sign,
// encrypt, decrypt or sign-and-encrypt operation and its wizard need. A plain value type with deep
// copy; the stores copy whole records in and out.
//
// The fields are public and carry the names under which the registry keeps them (see
// tavi_RegProfileStore.h). Texts are wide; PINs, hash and encryption algorithm names are narrow
// (UTF-8) text; flags and enumerations are 32-bit numbers. Certificate fields hold a serialized
// certificate store (the SST bytes) or nothing; Ctls is the ordered list of trust lists, which the
// stores keep as one serialized store (see tavi_ProfileCertStores.h). PINs are held in memory as
// they are; stores keep them only through ProtectStoredPassword.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/profile/tavi_EmailInfoData.h"
#include "core/profile/tavi_PolicyProfile.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

namespace Tavi::TaviProfile {

class CTaviProfile {
public:
    // Every field at its default, a new identity (a GUID text "{8-4-4-4-12}" in upper case) and
    // the default name (resource text 103). When no GUID can be made, ID and Name stay empty.
    CTaviProfile();
    CTaviProfile(const CTaviProfile&) = default;
    CTaviProfile& operator=(const CTaviProfile&) = default;
    virtual ~CTaviProfile();

    // Every field back to its default, ID and Name empty; Policy, AuthAttrs and UnauthAttrs stay.
    void Clear();

    std::wstring ID;
    std::wstring Name;
    std::wstring Description;
    std::wstring SignComment;
    std::string SignPIN;
    CBlob SignCertificate;
    std::string SignHashAlgorithm;
    int Detach = 0;
    std::wstring DefaultPath;
    int ShowStatusReport = 1;
    int IncludeSignatureTime = 1;
    std::wstring SignResource;
    int SignResourceIsFile = 1;
    int IncludeTimeStampToken = 0;
    int TimeStampTypes = 0;
    int SignDeleteSourceFile = 0;
    int SignMessageType = 1;
    int SignatureType = 1;
    int VerifyCertByOcsp = 0;
    int CheckByCTL = 0;
    int CTLVerificationLevel = 2;
    std::vector<Crypto::CCtl> Ctls;
    int PrintSignInDoc = 0;
    std::string DecryptPIN;
    CBlob DecryptCertificate;
    CBlob SenderCertificate;
    std::string EncryptPIN;
    CBlob EncryptCertificate;
    // The provider's name and number; the stores keep only the name.
    std::pair<std::wstring, int> EncryptCryptoProviderName{std::wstring(), 0};
    std::string EncryptAlgorithm;
    int EncryptKeyLength = 0;
    int EncryptSwitch = 0;
    int EncryptToAddress = 0;
    int EncryptDeleteSourceFile = 0;
    CBlob RecipientsCertificates;
    int EncryptMessageType = 1;
    // Wizard page switches.
    int EncryptStartWindow = 0;
    int EncryptInputFilesWindow = 0;
    int EncryptFormatOptions = 0;
    int EncryptPropsWindow = 0;
    int EncryptRecipientsWindow = 0;
    int EncryptFinalWindow = 0;
    int DecryptStartWindow = 0;
    int DecryptFinalWindow = 0;
    int SignStartWindow = 0;
    int SignInputFilesWindow = 0;
    int SignFormatOptions = 0;
    int SignPropertiesStep = 0;
    int SignCertificateStep = 0;
    int SignFinalWindow = 0;
    int SignTSPWindow = 0;
    int SignAndEncryptStartWindow = 0;
    int SignAndEncryptFinalWindow = 0;
    int SignAndEncryptFormatOptions = 0;
    int ReadOnlyUI = 0;
    // Output format switches.
    int SignCAPICOMSupport = 0;
    int EncryptCAPICOMSupport = 0;
    int SignP7S = 0;
    int SignPEM = 1;
    int EncryptP7M = 0;
    int EncryptPEM = 1;
    int SignAndEncryptP7M = 0;
    int SignAndEncryptPEM = 1;
    std::wstring TSPProfileID;
    std::wstring OCSPProfileID;
    std::wstring VerifiedCertificates;
    CPolicyProfile Policy;
    int RevocationTimeout = 60000;
    std::list<std::wstring> InputFiles;
    std::list<std::wstring> OutputFiles;
    std::list<std::wstring> DetachedFiles;
    std::wstring SignatureExtensionDer = L"sig";
    std::wstring SignatureExtensionBase64 = L"sig";
    std::wstring EncryptedExtensionDer = L"enc";
    std::wstring EncryptedExtensionBase64 = L"enc";
    int SignArchiveFiles = 0;
    int EncryptArchiveFiles = 0;
    int SignArcFileTree = 0;
    int EncryptArcFileTree = 0;
    int DecryptArcFileTree = 0;
    int DropSign = 0;
    int DeleteDropSignature = 0;
    std::list<std::wstring> AdditionalArchiveFilenames;
    std::wstring ArchiveFilename;
    std::wstring SignUsage;
    int SecureDelLevel = 0;
    std::wstring TempFolder;
    std::wstring InputFolder;
    std::wstring OutputFolder;
    int SecurityControlMode = 0;
    int CrlUpdateEngine = 1;
    CEmailInfoData EmailInfo;
    int SignIncludeCertificates = 2;
    Crypto::CCryptAttributes AuthAttrs;
    Crypto::CCryptAttributes UnauthAttrs;

private:
    struct NoIdentity {};
    explicit CTaviProfile(NoIdentity) {}
};

// True when two IDs name the same record: IDs compare without regard to case, as the registry
// keys they name do.
bool SameId(const std::wstring& a, const std::wstring& b);
// An ID that can name one registry key: not empty, no '\', at most 255 characters, no NUL.
bool IsUsableId(const std::wstring& id);

} // namespace Tavi::TaviProfile
