// Object identifiers under their CryptoAPI names (szOID_*), for the ones the suite uses. Each can
// also be passed as a struct type where CryptoAPI accepts an OID string for one.
#pragma once

// Name attributes.
inline constexpr char szOID_COMMON_NAME[] = "2.5.4.3";
inline constexpr char szOID_SUR_NAME[] = "2.5.4.4";
inline constexpr char szOID_DEVICE_SERIAL_NUMBER[] = "2.5.4.5";
inline constexpr char szOID_COUNTRY_NAME[] = "2.5.4.6";
inline constexpr char szOID_LOCALITY_NAME[] = "2.5.4.7";
inline constexpr char szOID_STATE_OR_PROVINCE_NAME[] = "2.5.4.8";
inline constexpr char szOID_STREET_ADDRESS[] = "2.5.4.9";
inline constexpr char szOID_ORGANIZATION_NAME[] = "2.5.4.10";
inline constexpr char szOID_ORGANIZATIONAL_UNIT_NAME[] = "2.5.4.11";
inline constexpr char szOID_TITLE[] = "2.5.4.12";
inline constexpr char szOID_DESCRIPTION[] = "2.5.4.13";
inline constexpr char szOID_POSTAL_CODE[] = "2.5.4.17";
inline constexpr char szOID_POST_OFFICE_BOX[] = "2.5.4.18";
inline constexpr char szOID_TELEPHONE_NUMBER[] = "2.5.4.20";
inline constexpr char szOID_X21_ADDRESS[] = "2.5.4.24";
inline constexpr char szOID_GIVEN_NAME[] = "2.5.4.42";
inline constexpr char szOID_INITIALS[] = "2.5.4.43";
inline constexpr char szOID_DN_QUALIFIER[] = "2.5.4.46";
inline constexpr char szOID_PSEUDONYM[] = "2.5.4.65";
inline constexpr char szOID_DOMAIN_COMPONENT[] = "0.9.2342.19200300.100.1.25";
inline constexpr char szOID_RSA_emailAddr[] = "1.2.840.113549.1.9.1";
inline constexpr char szOID_RSA_unstructName[] = "1.2.840.113549.1.9.2";
inline constexpr char szOID_RSA_unstructAddr[] = "1.2.840.113549.1.9.8";
// Russian national identifiers.
inline constexpr char szOID_INN[] = "1.2.643.3.131.1.1";
inline constexpr char szOID_OGRN[] = "1.2.643.100.1";
inline constexpr char szOID_SNILS[] = "1.2.643.100.3";
inline constexpr char szOID_INNLE[] = "1.2.643.100.4";
inline constexpr char szOID_OGRNIP[] = "1.2.643.100.5";

// Extensions.
inline constexpr char szOID_AUTHORITY_KEY_IDENTIFIER[] = "2.5.29.1";
inline constexpr char szOID_SUBJECT_ALT_NAME[] = "2.5.29.7";
inline constexpr char szOID_ISSUER_ALT_NAME[] = "2.5.29.8";
inline constexpr char szOID_SUBJECT_KEY_IDENTIFIER[] = "2.5.29.14";
inline constexpr char szOID_KEY_USAGE[] = "2.5.29.15";
inline constexpr char szOID_SUBJECT_ALT_NAME2[] = "2.5.29.17";
inline constexpr char szOID_ISSUER_ALT_NAME2[] = "2.5.29.18";
inline constexpr char szOID_BASIC_CONSTRAINTS2[] = "2.5.29.19";
inline constexpr char szOID_CRL_NUMBER[] = "2.5.29.20";
inline constexpr char szOID_CRL_REASON_CODE[] = "2.5.29.21";
inline constexpr char szOID_CRL_DIST_POINTS[] = "2.5.29.31";
inline constexpr char szOID_CERT_POLICIES[] = "2.5.29.32";
inline constexpr char szOID_AUTHORITY_KEY_IDENTIFIER2[] = "2.5.29.35";
inline constexpr char szOID_ENHANCED_KEY_USAGE[] = "2.5.29.37";
inline constexpr char szOID_FRESHEST_CRL[] = "2.5.29.46";
inline constexpr char szOID_AUTHORITY_INFO_ACCESS[] = "1.3.6.1.5.5.7.1.1";
inline constexpr char szOID_SUBJECT_INFO_ACCESS[] = "1.3.6.1.5.5.7.1.11";
inline constexpr char szOID_CERT_EXTENSIONS[] = "1.3.6.1.4.1.311.2.1.14";
inline constexpr char szOID_RSA_certExtensions[] = "1.2.840.113549.1.9.14";
inline constexpr char szOID_ENROLL_CERTTYPE_EXTENSION[] = "1.3.6.1.4.1.311.20.2";
inline constexpr char szOID_CERTIFICATE_TEMPLATE[] = "1.3.6.1.4.1.311.21.7";
inline constexpr char szOID_APPLICATION_CERT_POLICIES[] = "1.3.6.1.4.1.311.21.10";
inline constexpr char szOID_RSA_SMIMECapabilities[] = "1.2.840.113549.1.9.15";
inline constexpr char szOID_RSA_signingTime[] = "1.2.840.113549.1.9.5";

// Policy qualifiers and access methods.
inline constexpr char szOID_PKIX_POLICY_QUALIFIER_CPS[] = "1.3.6.1.5.5.7.2.1";
inline constexpr char szOID_PKIX_POLICY_QUALIFIER_USERNOTICE[] = "1.3.6.1.5.5.7.2.2";
inline constexpr char szOID_PKIX_OCSP[] = "1.3.6.1.5.5.7.48.1";
inline constexpr char szOID_PKIX_CA_ISSUERS[] = "1.3.6.1.5.5.7.48.2";

// Extended key usages.
inline constexpr char szOID_PKIX_KP_SERVER_AUTH[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char szOID_PKIX_KP_CLIENT_AUTH[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char szOID_PKIX_KP_CODE_SIGNING[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char szOID_PKIX_KP_EMAIL_PROTECTION[] = "1.3.6.1.5.5.7.3.4";
inline constexpr char szOID_PKIX_KP_TIMESTAMP_SIGNING[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char szOID_PKIX_KP_OCSP_SIGNING[] = "1.3.6.1.5.5.7.3.9";

// Algorithms.
inline constexpr char szOID_RSA_RSA[] = "1.2.840.113549.1.1.1";
inline constexpr char szOID_RSA_SHA256RSA[] = "1.2.840.113549.1.1.11";
inline constexpr char szOID_ECC_PUBLIC_KEY[] = "1.2.840.10045.2.1";
