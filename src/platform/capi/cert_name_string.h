// CertGetNameStringW: one display text of a certificate's subject (or issuer) name.
#pragma once

#include "platform/capi/cert_context.h"

constexpr DWORD CERT_NAME_EMAIL_TYPE = 1;
constexpr DWORD CERT_NAME_RDN_TYPE = 2;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
constexpr DWORD CERT_NAME_DNS_TYPE = 6;
constexpr DWORD CERT_NAME_URL_TYPE = 7;
constexpr DWORD CERT_NAME_UPN_TYPE = 8;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// The text of the type: EMAIL the first rfc822 alternative name, else the e-mail attribute; RDN
// CertNameToStrW with *(DWORD*)pvTypePara as string type; ATTR the first attribute whose OID is
// the string pvTypePara; SIMPLE_DISPLAY the first common name, unit, organization or e-mail, else
// the first attribute; FRIENDLY_DISPLAY the friendly-name property, else the simple display; DNS
// the first DNS alternative name (else the common name); URL the first URL alternative name; UPN the
// user principal name of the alternative names. CERT_NAME_ISSUER_FLAG reads the issuer and its
// alternative names instead. Returns the number of characters including the terminator (1 for no
// text); pszNameString null or cchNameString 0 only measures; a short buffer gets as much as fits,
// terminated.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);
