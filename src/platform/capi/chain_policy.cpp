// CertVerifyCertificateChainPolicy: the base rules, in CryptoAPI's order of precedence.
#include "platform/capi/chain_api.h"

#include "platform/capi/cert_extension.h"
#include "platform/win/lasterror.h"

namespace {

struct Rule {
    DWORD bits;
    HRESULT error;
    DWORD ignoredBy; // policy flags that waive the rule
};

// The first rule an element breaks decides the verdict.
constexpr Rule kRules[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, 0},
    {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED, 0},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT, CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG},
    {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING, 0},
    {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED, CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG},
    {CERT_TRUST_IS_NOT_TIME_NESTED, CERT_E_VALIDITYPERIODNESTING, CERT_CHAIN_POLICY_IGNORE_NOT_TIME_NESTED_FLAG},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE, CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS,
     CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT | CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
     CERT_E_INVALID_NAME, CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY, CERT_E_INVALID_POLICY,
     CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG},
    {CERT_TRUST_INVALID_EXTENSION, CERT_E_INVALID_POLICY, 0},
};

// The revocation-unknown waiver for an element: the end certificate, a CA, or the root.
DWORD RevocationWaiver(DWORD index, DWORD count)
{
    if (index == 0) {
        return CERT_CHAIN_POLICY_IGNORE_END_REV_UNKNOWN_FLAG;
    }
    return index + 1 == count ? CERT_CHAIN_POLICY_IGNORE_ROOT_REV_UNKNOWN_FLAG : CERT_CHAIN_POLICY_IGNORE_CA_REV_UNKNOWN_FLAG;
}

} // namespace

BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara, PCERT_CHAIN_POLICY_STATUS pPolicyStatus)
{
    if (pszPolicyOID == nullptr || pChainContext == nullptr || pPolicyStatus == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    if (!IS_INTRESOURCE(pszPolicyOID)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }
    const DWORD flags = pPolicyPara != nullptr ? pPolicyPara->dwFlags : 0;
    pPolicyStatus->dwError = 0;
    pPolicyStatus->lChainIndex = -1;
    pPolicyStatus->lElementIndex = -1;
    auto verdict = [pPolicyStatus](HRESULT error, DWORD chain, DWORD element) {
        pPolicyStatus->dwError = static_cast<DWORD>(error);
        pPolicyStatus->lChainIndex = static_cast<LONG>(chain);
        pPolicyStatus->lElementIndex = static_cast<LONG>(element);
        return TRUE;
    };
    for (const Rule& rule : kRules) {
        if ((flags & rule.ignoredBy) != 0 && rule.ignoredBy != 0) {
            continue;
        }
        for (DWORD c = 0; c < pChainContext->cChain; ++c) {
            const CERT_SIMPLE_CHAIN* simple = pChainContext->rgpChain[c];
            for (DWORD e = 0; e < simple->cElement; ++e) {
                if ((simple->rgpElement[e]->TrustStatus.dwErrorStatus & rule.bits) != 0) {
                    return verdict(rule.error, c, e);
                }
            }
        }
    }
    for (DWORD c = 0; c < pChainContext->cChain; ++c) {
        const CERT_SIMPLE_CHAIN* simple = pChainContext->rgpChain[c];
        for (DWORD e = 0; e < simple->cElement; ++e) {
            const DWORD status = simple->rgpElement[e]->TrustStatus.dwErrorStatus;
            if ((status & (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)) == 0 ||
                (flags & RevocationWaiver(e, simple->cElement)) != 0) {
                continue;
            }
            return verdict((status & CERT_TRUST_IS_OFFLINE_REVOCATION) != 0 ? CRYPT_E_REVOCATION_OFFLINE
                                                                            : CRYPT_E_NO_REVOCATION_CHECK,
                           c, e);
        }
    }
    return TRUE;
}
