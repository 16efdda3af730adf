// The table of a profile's registry values (name, type, field, reading and writing order).
#include "core/profile/tavi_RegProfileStore.h"

namespace Tavi::TaviProfile {

namespace {

using K = ProfileValueKind;
using P = CTaviProfile;

ProfileValueSpec S(const wchar_t* name, int w, std::wstring P::*field)
{
    ProfileValueSpec s{name, K::String, w};
    s.wide = field;
    return s;
}
ProfileValueSpec A(const wchar_t* name, int w, std::string P::*field)
{
    ProfileValueSpec s{name, K::AnsiString, w};
    s.narrow = field;
    return s;
}
ProfileValueSpec Pin(const wchar_t* name, int w, std::string P::*field)
{
    ProfileValueSpec s{name, K::Pin, w};
    s.narrow = field;
    return s;
}
ProfileValueSpec D(const wchar_t* name, int w, int P::*field)
{
    ProfileValueSpec s{name, K::Dword, w};
    s.number = field;
    return s;
}
ProfileValueSpec B(const wchar_t* name, int w, CBlob P::*field, K kind = K::Binary)
{
    ProfileValueSpec s{name, kind, w};
    s.blob = field;
    return s;
}
ProfileValueSpec Special(const wchar_t* name, int w, K kind)
{
    return ProfileValueSpec{name, kind, w};
}

} // namespace

const std::vector<ProfileValueSpec>& ProfileRegistryValues()
{
    static const std::vector<ProfileValueSpec> table = {
        S(L"Description", 1, &P::Description),
        Special(L"IsNeedSendEmail", 2, K::SendEmail),
        Special(L"IsNeedOpenEmailClient", 3, K::OpenEmailClient),
        S(L"SignComment", 4, &P::SignComment),
        B(L"SignCertificate", 5, &P::SignCertificate),
        Pin(L"SignPIN", 6, &P::SignPIN),
        A(L"SignHashAlgorithm", 7, &P::SignHashAlgorithm),
        D(L"Detach", 8, &P::Detach),
        D(L"SignTSPWindow", 40, &P::SignTSPWindow),
        D(L"IncludeSignatureTime", 9, &P::IncludeSignatureTime),
        S(L"SignResource", 10, &P::SignResource),
        D(L"SignResourceIsFile", 11, &P::SignResourceIsFile),
        D(L"IncludeTimeStampToken", 12, &P::IncludeTimeStampToken),
        D(L"TimeStampTypes", 13, &P::TimeStampTypes),
        D(L"SignDeleteSourceFile", 14, &P::SignDeleteSourceFile),
        D(L"SignMessageType", 15, &P::SignMessageType),
        D(L"SignatureType", 16, &P::SignatureType),
        D(L"VerifyCertByOcsp", 17, &P::VerifyCertByOcsp),
        D(L"CheckByCTL", 18, &P::CheckByCTL),
        D(L"CTLVerificationLevel", 19, &P::CTLVerificationLevel),
        B(L"Ctls", 20, &P::Ctls, K::Ctls),
        D(L"PrintSignInDoc", 21, &P::PrintSignInDoc),
        B(L"DecryptCertificate", 22, &P::DecryptCertificate),
        Pin(L"DecryptPIN", 23, &P::DecryptPIN),
        B(L"EncryptCertificate", 24, &P::EncryptCertificate),
        Pin(L"EncryptPIN", 25, &P::EncryptPIN),
        Special(L"EncryptCryptoProviderName", 26, K::ProviderName),
        D(L"EncryptSwitch", 29, &P::EncryptSwitch),
        D(L"EncryptToAddress", 30, &P::EncryptToAddress),
        D(L"EncryptDeleteSourceFile", 31, &P::EncryptDeleteSourceFile),
        A(L"EncryptAlgorithm", 27, &P::EncryptAlgorithm),
        D(L"EncryptKeyLength", 28, &P::EncryptKeyLength),
        B(L"RecipientsCertificates", 32, &P::RecipientsCertificates),
        D(L"EncryptMessageType", 33, &P::EncryptMessageType),
        D(L"DecryptStartWindow", 47, &P::DecryptStartWindow),
        D(L"DecryptFinalWindow", 48, &P::DecryptFinalWindow),
        D(L"EncryptStartWindow", 41, &P::EncryptStartWindow),
        D(L"EncryptInputFilesWindow", 42, &P::EncryptInputFilesWindow),
        D(L"EncryptFormatOptions", 43, &P::EncryptFormatOptions),
        D(L"EncryptPropsWindow", 44, &P::EncryptPropsWindow),
        D(L"EncryptRecipientsWindow", 45, &P::EncryptRecipientsWindow),
        D(L"EncryptFinalWindow", 46, &P::EncryptFinalWindow),
        D(L"SignStartWindow", 34, &P::SignStartWindow),
        D(L"SignInputFilesWindow", 35, &P::SignInputFilesWindow),
        D(L"SignFormatOptions", 36, &P::SignFormatOptions),
        D(L"SignPropertiesStep", 37, &P::SignPropertiesStep),
        D(L"SignCertificateStep", 38, &P::SignCertificateStep),
        D(L"SignFinalWindow", 39, &P::SignFinalWindow),
        D(L"SignAndEncryptStartWindow", 49, &P::SignAndEncryptStartWindow),
        D(L"SignAndEncryptFinalWindow", 50, &P::SignAndEncryptFinalWindow),
        D(L"SignAndEncryptFormatOptions", 51, &P::SignAndEncryptFormatOptions),
        S(L"DefaultPath", 52, &P::DefaultPath),
        D(L"ShowStatusReport", 53, &P::ShowStatusReport),
        S(L"InputFolder", 55, &P::InputFolder),
        S(L"OutputFolder", 56, &P::OutputFolder),
        S(L"TSPProfileID", 72, &P::TSPProfileID),
        D(L"ReadOnlyUI", 54, &P::ReadOnlyUI),
        D(L"SecurityControlMode", 57, &P::SecurityControlMode),
        S(L"OCSPProfileID", 73, &P::OCSPProfileID),
        D(L"SignCAPICOMSupport", 58, &P::SignCAPICOMSupport),
        D(L"EncryptCAPICOMSupport", 59, &P::EncryptCAPICOMSupport),
        D(L"SignP7S", 60, &P::SignP7S),
        D(L"SignPEM", 61, &P::SignPEM),
        D(L"EncryptP7M", 62, &P::EncryptP7M),
        D(L"EncryptPEM", 63, &P::EncryptPEM),
        D(L"SignAndEncryptP7M", 70, &P::SignAndEncryptP7M),
        D(L"SignAndEncryptPEM", 71, &P::SignAndEncryptPEM),
        S(L"SignatureExtensionDer", 76, &P::SignatureExtensionDer),
        S(L"SignatureExtensionBase64", 77, &P::SignatureExtensionBase64),
        D(L"SignArcFileTree", 64, &P::SignArcFileTree),
        D(L"EncryptArcFileTree", 65, &P::EncryptArcFileTree),
        D(L"DecryptArcFileTree", 66, &P::DecryptArcFileTree),
        D(L"DropSign", 67, &P::DropSign),
        D(L"DeleteDropSignature", 68, &P::DeleteDropSignature),
        S(L"SignUsage", 69, &P::SignUsage),
        S(L"EncryptedExtensionDer", 78, &P::EncryptedExtensionDer),
        S(L"EncryptedExtensionBase64", 79, &P::EncryptedExtensionBase64),
        D(L"SecureDelLevel", 80, &P::SecureDelLevel),
        S(L"TempFolder", 81, &P::TempFolder),
        S(L"VerifiedCertificates", 74, &P::VerifiedCertificates),
        D(L"RevocationTimeout", 75, &P::RevocationTimeout),
        D(L"SignArchiveFiles", 82, &P::SignArchiveFiles),
        D(L"EncryptArchiveFiles", 83, &P::EncryptArchiveFiles),
        D(L"CrlUpdateEngine", 84, &P::CrlUpdateEngine),
        D(L"SignIncludeCertificates", 85, &P::SignIncludeCertificates),
    };
    return table;
}

} // namespace Tavi::TaviProfile
