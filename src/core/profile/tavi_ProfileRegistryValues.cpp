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
ProfileValueSpec B(const wchar_t* name, int w, CBlob P::*field)
{
    ProfileValueSpec s{name, K::Binary, w};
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
        S(L"Description", 1, &P::Description).Xml(3),
        Special(L"IsNeedSendEmail", 2, K::SendEmail).Xml(4),
        Special(L"IsNeedOpenEmailClient", 3, K::OpenEmailClient).Xml(5),
        S(L"SignComment", 4, &P::SignComment).Xml(6),
        B(L"SignCertificate", 5, &P::SignCertificate).Xml(7),
        Pin(L"SignPIN", 6, &P::SignPIN).Xml(8),
        A(L"SignHashAlgorithm", 7, &P::SignHashAlgorithm).Xml(9),
        D(L"Detach", 8, &P::Detach).Xml(10, "SignDetach"),
        D(L"SignTSPWindow", 40, &P::SignTSPWindow).Xml(63),
        D(L"IncludeSignatureTime", 9, &P::IncludeSignatureTime).Xml(12, "SignIncludeTime"),
        S(L"SignResource", 10, &P::SignResource).Xml(13),
        D(L"SignResourceIsFile", 11, &P::SignResourceIsFile).Xml(14),
        D(L"IncludeTimeStampToken", 12, &P::IncludeTimeStampToken).Xml(16, "SignIncludeTimeStampToken"),
        D(L"TimeStampTypes", 13, &P::TimeStampTypes).Xml(17, "SignTimeStampTypes"),
        D(L"SignDeleteSourceFile", 14, &P::SignDeleteSourceFile).Xml(15),
        D(L"SignMessageType", 15, &P::SignMessageType).Xml(19),
        D(L"SignatureType", 16, &P::SignatureType).Xml(20, "SignSignatureType"),
        D(L"VerifyCertByOcsp", 17, &P::VerifyCertByOcsp).Xml(22, "VerifyCertByOCSP"),
        D(L"CheckByCTL", 18, &P::CheckByCTL).Xml(23),
        D(L"CTLVerificationLevel", 19, &P::CTLVerificationLevel).Xml(24),
        Special(L"Ctls", 20, K::Ctls).Xml(25),
        D(L"PrintSignInDoc", 21, &P::PrintSignInDoc).Xml(26),
        B(L"DecryptCertificate", 22, &P::DecryptCertificate).Xml(39),
        Pin(L"DecryptPIN", 23, &P::DecryptPIN).Xml(40),
        B(L"EncryptCertificate", 24, &P::EncryptCertificate).Xml(29),
        Pin(L"EncryptPIN", 25, &P::EncryptPIN).Xml(30),
        Special(L"EncryptCryptoProviderName", 26, K::ProviderName).Xml(31, "EncryptCryptoProvider"),
        D(L"EncryptSwitch", 29, &P::EncryptSwitch).Xml(34),
        D(L"EncryptToAddress", 30, &P::EncryptToAddress).Xml(36),
        D(L"EncryptDeleteSourceFile", 31, &P::EncryptDeleteSourceFile).Xml(37),
        A(L"EncryptAlgorithm", 27, &P::EncryptAlgorithm).Xml(32),
        D(L"EncryptKeyLength", 28, &P::EncryptKeyLength).Xml(33),
        B(L"RecipientsCertificates", 32, &P::RecipientsCertificates).Xml(35, "EncryptRecipientsCertificates"),
        D(L"EncryptMessageType", 33, &P::EncryptMessageType).Xml(38),
        D(L"DecryptStartWindow", 47, &P::DecryptStartWindow).Xml(70),
        D(L"DecryptFinalWindow", 48, &P::DecryptFinalWindow).Xml(71),
        D(L"EncryptStartWindow", 41, &P::EncryptStartWindow).Xml(64),
        D(L"EncryptInputFilesWindow", 42, &P::EncryptInputFilesWindow).Xml(65),
        D(L"EncryptFormatOptions", 43, &P::EncryptFormatOptions).Xml(66),
        D(L"EncryptPropsWindow", 44, &P::EncryptPropsWindow).Xml(67),
        D(L"EncryptRecipientsWindow", 45, &P::EncryptRecipientsWindow).Xml(68),
        D(L"EncryptFinalWindow", 46, &P::EncryptFinalWindow).Xml(69),
        D(L"SignStartWindow", 34, &P::SignStartWindow).Xml(57),
        D(L"SignInputFilesWindow", 35, &P::SignInputFilesWindow).Xml(58),
        D(L"SignFormatOptions", 36, &P::SignFormatOptions).Xml(59),
        D(L"SignPropertiesStep", 37, &P::SignPropertiesStep).Xml(60),
        D(L"SignCertificateStep", 38, &P::SignCertificateStep).Xml(61),
        D(L"SignFinalWindow", 39, &P::SignFinalWindow).Xml(62),
        D(L"SignAndEncryptStartWindow", 49, &P::SignAndEncryptStartWindow),
        D(L"SignAndEncryptFinalWindow", 50, &P::SignAndEncryptFinalWindow),
        D(L"SignAndEncryptFormatOptions", 51, &P::SignAndEncryptFormatOptions),
        S(L"DefaultPath", 52, &P::DefaultPath).Xml(41),
        D(L"ShowStatusReport", 53, &P::ShowStatusReport).Xml(72),
        S(L"InputFolder", 55, &P::InputFolder).Xml(54),
        S(L"OutputFolder", 56, &P::OutputFolder).Xml(55),
        S(L"TSPProfileID", 72, &P::TSPProfileID).Xml(18, "SignTSPProfileID"),
        D(L"ReadOnlyUI", 54, &P::ReadOnlyUI).Xml(73),
        D(L"SecurityControlMode", 57, &P::SecurityControlMode).Xml(56),
        S(L"OCSPProfileID", 73, &P::OCSPProfileID).Xml(21),
        D(L"SignCAPICOMSupport", 58, &P::SignCAPICOMSupport).Xml(42),
        D(L"EncryptCAPICOMSupport", 59, &P::EncryptCAPICOMSupport).Xml(45),
        D(L"SignP7S", 60, &P::SignP7S).Xml(43),
        D(L"SignPEM", 61, &P::SignPEM).Xml(44),
        D(L"EncryptP7M", 62, &P::EncryptP7M).Xml(46),
        D(L"EncryptPEM", 63, &P::EncryptPEM).Xml(47),
        D(L"SignAndEncryptP7M", 70, &P::SignAndEncryptP7M),
        D(L"SignAndEncryptPEM", 71, &P::SignAndEncryptPEM),
        S(L"SignatureExtensionDer", 76, &P::SignatureExtensionDer).Xml(48),
        S(L"SignatureExtensionBase64", 77, &P::SignatureExtensionBase64).Xml(49),
        D(L"SignArcFileTree", 64, &P::SignArcFileTree).Xml(76, "SignArchiveFileTree"),
        D(L"EncryptArcFileTree", 65, &P::EncryptArcFileTree).Xml(78),
        D(L"DecryptArcFileTree", 66, &P::DecryptArcFileTree).Xml(79),
        D(L"DropSign", 67, &P::DropSign).Xml(80),
        D(L"DeleteDropSignature", 68, &P::DeleteDropSignature).Xml(81),
        S(L"SignUsage", 69, &P::SignUsage).Xml(82, "SignType"),
        S(L"EncryptedExtensionDer", 78, &P::EncryptedExtensionDer).Xml(50),
        S(L"EncryptedExtensionBase64", 79, &P::EncryptedExtensionBase64).Xml(51),
        D(L"SecureDelLevel", 80, &P::SecureDelLevel).Xml(52),
        S(L"TempFolder", 81, &P::TempFolder).Xml(53),
        S(L"VerifiedCertificates", 74, &P::VerifiedCertificates).Xml(27),
        D(L"RevocationTimeout", 75, &P::RevocationTimeout).Xml(28, nullptr, true),
        D(L"SignArchiveFiles", 82, &P::SignArchiveFiles).Xml(75),
        D(L"EncryptArchiveFiles", 83, &P::EncryptArchiveFiles).Xml(77),
        D(L"CrlUpdateEngine", 84, &P::CrlUpdateEngine),
        D(L"SignIncludeCertificates", 85, &P::SignIncludeCertificates).Xml(11),
    };
    return table;
}

} // namespace Tavi::TaviProfile
