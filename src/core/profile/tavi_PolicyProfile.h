// CPolicyProfile: the policy part of a settings profile. For each of four operations (decipher,
// encipher, new signature, verify signature) a parameter group names the certificate policy it
// uses (UsePolicy, a GUID text) or, with an empty UsePolicy, carries its own lists of allowed and
// restricted algorithms. Two certificate policies are built in: SignaturePolicyID (used by the
// signature groups) and EncryptionPolicyID (the cipher groups); for them only their required-OID
// dictionary is kept, any other GUID names a custom policy kept whole. GUID texts compare exactly.
//
// The registry form lies below "<ProfileStore>\<profile ID>\Policy" (CRegistryPolicyReader):
//   Dechipher Parameters / Enchipher Parameters / New Signature / Verify Signature, each with
//   "UsePolicy" (and the signing-time switches and comment), and, with an empty UsePolicy, the
//   lists as values "1", "2", ...; "Certificate Policies\<GUID>\EKU" holds a built-in policy's
//   required OIDs (name = OID, data = friendly name), "Certificate Policies\<GUID>" a custom one.
// Reading does not reset: missing values leave fields as they are and lists are appended to, so
// Read expects a policy as a new profile holds it. Writing raises CExceptionImplEx<
// CRegistryPolicyReader> with the Win32 code when a write fails, so that a store's save can undo
// the whole save.
//
// CUserOIDsDictionary: a user's OID dictionary kept as the values of one key below ProfileStore.
#pragma once

#include "core/crypto/tavi_Oid.h"

#include <list>
#include <string>

namespace Tavi {

using StringList = std::list<std::wstring>;

class CPolicyProfile {
public:
    static const std::wstring SignaturePolicyID;  // "{34F11A3A-737C-4567-AFB2-9718E48FF56E}"
    static const std::wstring EncryptionPolicyID; // "{9DD0C13A-4A68-43d9-BF5C-CEE99B44CAA3}"

    class CCertificatePolicyParams {
    public:
        virtual ~CCertificatePolicyParams();

        // The custom policy policyId of the profile: "EKU", "EKU_RegExp", the lists
        // "AllowedAlgs", "EKU" (RequiredEKUs), "RestrictedAlgs" and the seven "Key Usage" flags.
        void Load(const std::wstring& profileId, const std::wstring& policyId);
        void Save(const std::wstring& profileId, const std::wstring& policyId) const;
        // The required-OID dictionary of a built-in policy (replaced on loading; empty when its
        // key is missing).
        void LoadSignatureRequiredOIDs(const std::wstring& profileId);
        void SaveSignatureRequiredOIDs(const std::wstring& profileId) const;
        void LoadEncryptRequiredOIDs(const std::wstring& profileId);
        void SaveEncryptRequiredOIDs(const std::wstring& profileId) const;

        const Crypto::COids& GetSignatureRequiredOIDs() const { return SignatureRequiredOIDs; }
        const Crypto::COids& GetEncryptRequiredOIDs() const { return EncryptRequiredOIDs; }
        void SetSignatureRequiredOIDs(const Crypto::COids& oids) { SignatureRequiredOIDs = oids; }
        void SetEncryptRequiredOIDs(const Crypto::COids& oids) { EncryptRequiredOIDs = oids; }

        int EKUFlag = 0;
        std::wstring EKURegExp;
        StringList AllowedAlgs;
        StringList RequiredEKUs;
        int KU_CRLSign = 0;
        int KU_DataEncipherment = 0;
        int KU_DigitalSignature = 0;
        int KU_KeyAgreement = 0;
        int KU_KeyCertSign = 0;
        int KU_KeyEncipherment = 0;
        int KU_NonRepudiation = 0;
        StringList RestrictedAlgs;
        Crypto::COids SignatureRequiredOIDs;
        Crypto::COids EncryptRequiredOIDs;
    };

    // What the four groups share: the certificate policy in use and the group's own lists.
    // GetAllowedAlgs / GetRestrictedAlgs give the certificate policy's lists when UsePolicy is
    // set, else the group's own.
    class CParamsBase {
    public:
        virtual ~CParamsBase();
        std::wstring& GetUsePolicy() { return UsePolicy; }
        const std::wstring& GetUsePolicy() const { return UsePolicy; }
        StringList GetAllowedAlgs() const { return UsePolicy.empty() ? AllowedAlgs : CertificatePolicy.AllowedAlgs; }
        StringList GetRestrictedAlgs() const
        {
            return UsePolicy.empty() ? RestrictedAlgs : CertificatePolicy.RestrictedAlgs;
        }

        CCertificatePolicyParams CertificatePolicy;
        std::wstring UsePolicy;
        StringList AllowedAlgs;
        StringList RestrictedAlgs;

    protected:
        explicit CParamsBase(const std::wstring& usePolicy) : UsePolicy(usePolicy) {}
        CParamsBase(const CParamsBase&) = default;
        CParamsBase& operator=(const CParamsBase&) = default;
        // The registry key of the group, P + "\" + name.
        static std::wstring GroupKey(const std::wstring& profileId, const wchar_t* name);
        // After the group's own values: the built-in dictionary, the custom policy, or the
        // group's lists (allowedKey / restrictedKey; null: not kept).
        void LoadPolicyOrLists(const std::wstring& profileId, const std::wstring& builtInId,
                               const wchar_t* allowedKey, const wchar_t* restrictedKey);
        void SavePolicyOrLists(const std::wstring& profileId, const std::wstring& builtInId,
                               const wchar_t* allowedKey, const wchar_t* restrictedKey) const;
    };

    // The decipher group's own lists are kept in memory only.
    class CDecipherParams : public CParamsBase {
    public:
        CDecipherParams() : CParamsBase(EncryptionPolicyID) {}
        void Load(const std::wstring& profileId);
        void Save(const std::wstring& profileId) const;
    };

    class CEncipherParams : public CParamsBase {
    public:
        CEncipherParams() : CParamsBase(EncryptionPolicyID) {}
        void Load(const std::wstring& profileId);
        void Save(const std::wstring& profileId) const;
    };

    class CNewSignatureParams : public CParamsBase {
    public:
        CNewSignatureParams() : CParamsBase(SignaturePolicyID) {}
        void Load(const std::wstring& profileId);
        void Save(const std::wstring& profileId) const;
        int GetIncludeSignatureTime() const { return IncludeSignatureTime; }
        std::wstring GetSignComment() const { return SignComment; }

        int IncludeSignatureTime = 1;
        std::wstring SignComment;
    };

    class CVerifySignatureParams : public CParamsBase {
    public:
        CVerifySignatureParams() : CParamsBase(SignaturePolicyID) {}
        void Load(const std::wstring& profileId);
        void Save(const std::wstring& profileId) const;
        int GetVerifyIncludeSignatureTime() const { return VerifyIncludeSignatureTime; }

        int VerifyIncludeSignatureTime = 1;
    };

    // The user OID dictionary of a profile store ("<ProfileStore>\OIDsDictionary").
    class CUserOIDsDictionary {
    public:
        virtual ~CUserOIDsDictionary();
        // Reads the values of "<ProfileStore>\" + subKey; a key that cannot be opened changes
        // nothing. Values of any size are read; data under two bytes is an empty name.
        void Load(const std::wstring& subKey);
        // Writes every entry into "<ProfileStore>\OIDsDictionary" (values there are kept unless
        // overwritten). Raises the Win32 code on failure.
        void Save() const;
        // 1 when "<ProfileStore>\OIDsDictionary" can be opened for reading and writing.
        int KeyExists() const;
        size_t GetCount() const { return m_oids.size(); }
        Crypto::COids GetOids() const { return m_oids; }
        void SetOids(const Crypto::COids& oids) { m_oids = oids; }

    private:
        Crypto::COids m_oids;
    };

    virtual ~CPolicyProfile();

    CCertificatePolicyParams CertificatePolicy;
    CDecipherParams DecipherParams;
    CEncipherParams EncipherParams;
    CNewSignatureParams NewSignatureParams;
    CVerifySignatureParams VerifySignatureParams;
};

// Reads and writes a profile's policy part below the profile's key.
class CRegistryPolicyReader {
public:
    // The four groups in the order decipher, encipher, new signature, verify signature; the
    // policy's own CertificatePolicy is not touched.
    void Read(const std::wstring& profileId, CPolicyProfile& policy) const;
    void Write(const std::wstring& profileId, const CPolicyProfile& policy) const;
};

// "SOFTWARE\QUOR Fenwick\Harbinor\ProfileStore"
extern const wchar_t* const kProfileStoreKeyPath;

} // namespace Tavi
