// Certificate chains of the CryptoAPI-compatible layer: CertGetCertificateChain builds and checks
// the chain of a certificate with OpenSSL's verifier, CertVerifyCertificateChainPolicy judges a
// chain, CertDuplicateCertificateChain and CertFreeCertificateChain count references. CryptoAPI's
// names, values, layouts and calling conventions: BOOL results, the reason in GetLastError().
//
// Trust: the current user's "Root" system store. Issuers that are not trusted come from the
// current user's "CA" store, the additional store and the certificate's own store. CRLs come from
// "CA", the additional store and, when revocation is checked and the flags allow the network, from
// the certificates' CRL distribution points (see chain_crl_fetch.h), all within the URL retrieval
// time-out. The result always holds exactly one simple chain, the certificate first; each element
// carries its own error and info bits, the simple chain and the chain their union.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/win/filetime.h"
#include "platform/win/guid.h"

using HCERTCHAINENGINE = void*;
using LPFILETIME = FILETIME*;

// ---- Trust status bits ---------------------------------------------------------------------------------
constexpr DWORD CERT_TRUST_NO_ERROR = 0x00000000;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_NESTED = 0x00000002;
constexpr DWORD CERT_TRUST_IS_REVOKED = 0x00000004;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr DWORD CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x00000040;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x00000080;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x00000100;
constexpr DWORD CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 0x00000200;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x00000400;
constexpr DWORD CERT_TRUST_INVALID_NAME_CONSTRAINTS = 0x00000800;
constexpr DWORD CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT = 0x00001000;
constexpr DWORD CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT = 0x00002000;
constexpr DWORD CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT = 0x00004000;
constexpr DWORD CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT = 0x00008000;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;
constexpr DWORD CERT_TRUST_IS_OFFLINE_REVOCATION = 0x01000000;
constexpr DWORD CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY = 0x02000000;

constexpr DWORD CERT_TRUST_HAS_EXACT_MATCH_ISSUER = 0x00000001;
constexpr DWORD CERT_TRUST_HAS_KEY_MATCH_ISSUER = 0x00000002;
constexpr DWORD CERT_TRUST_HAS_NAME_MATCH_ISSUER = 0x00000004;
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x00000008;
constexpr DWORD CERT_TRUST_HAS_PREFERRED_ISSUER = 0x00000100;
constexpr DWORD CERT_TRUST_HAS_ISSUANCE_CHAIN_POLICY = 0x00000200;

// ---- Chain flags -----------------------------------------------------------------------------------------
constexpr DWORD CERT_CHAIN_CACHE_END_CERT = 0x00000001;
constexpr DWORD CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL = 0x00000004;
constexpr DWORD CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE = 0x00000100;
constexpr DWORD CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT = 0x08000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_END_CERT = 0x10000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN = 0x20000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT = 0x40000000;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY = 0x80000000;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

// ---- Structures ------------------------------------------------------------------------------------------
struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};
using PCERT_TRUST_STATUS = CERT_TRUST_STATUS*;

struct CERT_REVOCATION_INFO; // never filled: pRevocationInfo is always null
using PCERT_REVOCATION_INFO = CERT_REVOCATION_INFO*;
struct CERT_TRUST_LIST_INFO; // never filled: pTrustListInfo is always null
using PCERT_TRUST_LIST_INFO = CERT_TRUST_LIST_INFO*;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    PCERT_REVOCATION_INFO pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;    // the certificate's policy OIDs; null: any
    PCERT_ENHKEY_USAGE pApplicationUsage; // the certificate's enhanced key usage; null: any
    LPCWSTR pwszExtendedErrorInfo;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
    PCERT_TRUST_LIST_INFO pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    GUID ChainId;
};
using PCERT_CHAIN_CONTEXT = CERT_CHAIN_CONTEXT*;

struct CERT_USAGE_MATCH {
    DWORD dwType; // USAGE_MATCH_TYPE_AND or USAGE_MATCH_TYPE_OR
    CERT_ENHKEY_USAGE Usage;
};
using PCERT_USAGE_MATCH = CERT_USAGE_MATCH*;

struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
    CERT_USAGE_MATCH RequestedIssuancePolicy;
    DWORD dwUrlRetrievalTimeout; // milliseconds; 0: the default (15 s)
    BOOL fCheckRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    LPFILETIME pftCacheResync;
    void* pStrongSignPara;
    DWORD dwStrongSignFlags;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

// ---- Policies ----------------------------------------------------------------------------------------------
inline constexpr CryptStructType CERT_CHAIN_POLICY_BASE{1};
inline constexpr CryptStructType CERT_CHAIN_POLICY_AUTHENTICODE{2};
inline constexpr CryptStructType CERT_CHAIN_POLICY_AUTHENTICODE_TS{3};
inline constexpr CryptStructType CERT_CHAIN_POLICY_SSL{4};
inline constexpr CryptStructType CERT_CHAIN_POLICY_BASIC_CONSTRAINTS{5};
inline constexpr CryptStructType CERT_CHAIN_POLICY_NT_AUTH{6};

constexpr DWORD CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG = 0x00000001;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_CTL_NOT_TIME_VALID_FLAG = 0x00000002;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_NOT_TIME_NESTED_FLAG = 0x00000004;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS = 0x00000007;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG = 0x00000008;
constexpr DWORD CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG = 0x00000010;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG = 0x00000020;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG = 0x00000040;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG = 0x00000080;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_END_REV_UNKNOWN_FLAG = 0x00000100;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_CTL_SIGNER_REV_UNKNOWN_FLAG = 0x00000200;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_CA_REV_UNKNOWN_FLAG = 0x00000400;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_ROOT_REV_UNKNOWN_FLAG = 0x00000800;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS = 0x00000F00;

struct CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void* pvExtraPolicyPara;
};
using PCERT_CHAIN_POLICY_PARA = CERT_CHAIN_POLICY_PARA*;

struct CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;
    LONG lChainIndex;   // -1 when dwError is 0
    LONG lElementIndex; // -1 when dwError is 0
    void* pvExtraPolicyStatus;
};
using PCERT_CHAIN_POLICY_STATUS = CERT_CHAIN_POLICY_STATUS*;

// ---- Policy errors ---------------------------------------------------------------------------------------
constexpr HRESULT CERT_E_EXPIRED = static_cast<HRESULT>(0x800B0101u);
constexpr HRESULT CERT_E_VALIDITYPERIODNESTING = static_cast<HRESULT>(0x800B0102u);
constexpr HRESULT CERT_E_UNTRUSTEDROOT = static_cast<HRESULT>(0x800B0109u);
constexpr HRESULT CERT_E_CHAINING = static_cast<HRESULT>(0x800B010Au);
constexpr HRESULT CERT_E_INVALID_POLICY = static_cast<HRESULT>(0x800B0113u);
constexpr HRESULT CERT_E_INVALID_NAME = static_cast<HRESULT>(0x800B0114u);
constexpr HRESULT CRYPT_E_REVOKED = static_cast<HRESULT>(0x80092010u);
constexpr HRESULT CRYPT_E_NO_REVOCATION_CHECK = static_cast<HRESULT>(0x80092012u);
constexpr HRESULT CRYPT_E_REVOCATION_OFFLINE = static_cast<HRESULT>(0x80092013u);
constexpr HRESULT TRUST_E_CERT_SIGNATURE = static_cast<HRESULT>(0x80096004u);
constexpr HRESULT TRUST_E_BASIC_CONSTRAINTS = static_cast<HRESULT>(0x80096019u);

// ---- Calls -------------------------------------------------------------------------------------------------
// Builds and checks the chain of pCertContext at pTime (null: now; given in UTC) with the usages,
// issuance policies and URL retrieval time-out of pChainPara (null: none) and the flags above.
// hChainEngine must be null (the default engine). The result is one reference to a new chain
// context: free it with CertFreeCertificateChain. FALSE with E_INVALIDARG for a null certificate
// or output, or a parameter record whose cbSize is too small for the usage fields.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
// Judges a chain by a policy (the base, basic-constraints, SSL, Authenticode and NT-auth policies
// are all judged by the base rules here). TRUE with the verdict in pPolicyStatus; FALSE with
// CRYPT_E_NOT_FOUND for a policy given by name, E_INVALIDARG for null arguments.
BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara, PCERT_CHAIN_POLICY_STATUS pPolicyStatus);
// One more reference to a chain context made by CertGetCertificateChain (null otherwise).
PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// Drops one reference; the last one frees the context and its certificate contexts. Null, and an
// address that is no chain context of this layer, are ignored.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
