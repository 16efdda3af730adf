// The basic PKI value types of the core: octet and bit strings, algorithm identifiers, key-set
// settings, subject public key info, attributes and certificate extensions.
//
// Every class keeps its content in members it owns and, beside them, the matching CryptoAPI
// structure (the "view") whose pointers lead only into those members, so that the object can be
// handed to the CryptoAPI layer as it stands. Two ways of keeping the view:
// - kept in step (CCryptBlob, CBitBlob, CAlgId, CSubjectPublicKeyInfo): every setter refreshes
//   the view before it returns; the view is valid at all times;
// - built on demand (CCryptAttribute(s), CCertExtension(s)): setters change only the members,
//   BuildView makes the view, which stays valid until the next change.
// Accessors return the members for reading; a change made through a returned reference does not
// refresh the view. Copies own copies of the members and a view of their own.
//
// Failures are CExceptionImplEx<T> of the raising class.
#pragma once

#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <list>
#include <string>

namespace Tavi::Crypto {

// ---- CCryptBlob: an octet string (CRYPT_DATA_BLOB) ----------------------------------------------

class CCryptBlob : public CXMLSerialization {
public:
    // A null pointer gives the empty value.
    explicit CCryptBlob(const CRYPT_DATA_BLOB* blob = nullptr);
    explicit CCryptBlob(const CBlob& bytes);
    CCryptBlob(const CCryptBlob& other);
    CCryptBlob& operator=(const CCryptBlob& other);
    ~CCryptBlob() override;

    // Sets the bytes as the hexadecimal value of the node it is given; adds no element.
    void WriteToXMLTree(CXMLNode& node) const override;

    virtual void Assign(const CCryptBlob& other);
    virtual bool operator==(const CCryptBlob& other) const;
    virtual bool operator!=(const CCryptBlob& other) const;
    virtual void Clear();
    virtual bool IsEmpty() const;
    // Copies cbData bytes from pbData; null clears.
    virtual void Set(const CRYPT_DATA_BLOB* blob);
    virtual void SetBlob(const CBlob& bytes);
    virtual const CBlob& GetBlob() const;
    virtual CCryptBlob& operator=(const CBlob& bytes);
    // DER of an OCTET STRING (X509_OCTET_STRING).
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);

    const CRYPT_DATA_BLOB* GetCryptDataBlob() const { return &m_view; }

private:
    void RefreshView();

    CBlob m_blob;
    CRYPT_DATA_BLOB m_view{};
};

// ---- CBitBlob: a bit string (CRYPT_BIT_BLOB) -----------------------------------------------------

class CBitBlob : public CXMLSerialization {
public:
    explicit CBitBlob(const CRYPT_BIT_BLOB* blob = nullptr);
    CBitBlob(const CCryptBlob& bytes, DWORD unusedBits);
    CBitBlob(const CBitBlob& other);
    CBitBlob& operator=(const CBitBlob& other);
    ~CBitBlob() override;

    // Element "BitString": "UnusedBits", "Value".
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CBitBlob& other);
    // Equal when the unused-bit counts and the bytes are equal.
    virtual bool operator==(const CBitBlob& other) const;
    virtual bool operator!=(const CBitBlob& other) const;
    virtual void Clear();
    // No bytes, whatever the unused-bit count.
    virtual bool IsEmpty() const;
    virtual void Set(const CRYPT_BIT_BLOB* blob);
    virtual void Set(const CCryptBlob& bytes, DWORD unusedBits);
    virtual const CCryptBlob& GetCryptBlob() const;
    // Replaces the bytes; the unused-bit count stays.
    virtual void SetCryptBlob(const CCryptBlob& bytes);
    virtual DWORD GetUnusedBits() const;
    virtual void SetUnusedBits(DWORD unusedBits);
    // DER of a BIT STRING (X509_BITS).
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);

    const CRYPT_BIT_BLOB* GetCryptBitBlob() const { return &m_view; }

private:
    CCryptBlob m_bytes;
    CRYPT_BIT_BLOB m_view{};
};

// ---- CAlgId: an algorithm identifier (CRYPT_ALGORITHM_IDENTIFIER) -----------------------------------

class CAlgId : public CXMLSerialization {
public:
    CAlgId();
    // A null OID gives the empty OID.
    explicit CAlgId(const char* oid);
    explicit CAlgId(const std::string& oid, const CCryptBlob& parameters = CCryptBlob());
    // A null pointer gives the empty value.
    explicit CAlgId(const CRYPT_ALGORITHM_IDENTIFIER* algId);
    CAlgId(const CAlgId& other);
    CAlgId& operator=(const CAlgId& other);
    ~CAlgId() override;

    // Element "AlgorithmIdentifier": "Algorithm" (OID), "Parameters" (DER in hexadecimal).
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CAlgId& other);
    virtual void Clear();
    // The OID and the parameters are both empty.
    virtual bool IsEmpty() const;
    // OID (null: "") and parameters copied; null clears.
    virtual void Set(const CRYPT_ALGORITHM_IDENTIFIER* algId);
    virtual const std::string& GetObjId() const;
    virtual void SetObjId(const char* oid);
    virtual void SetObjId(const std::string& oid);
    // One complete DER element (tag, length, content); empty: no parameters.
    virtual const CCryptBlob& GetParameters() const;
    virtual void SetParameters(const CCryptBlob& parameters);
    // Reads an identifier (inside a SEQUENCE when inSequence) from at most length bytes; returns
    // the bytes read. Bytes after the parameters are neither read nor counted.
    virtual std::size_t DecodeDer(const BYTE* data, std::size_t length, bool inSequence);
    // The identifier as DER, wrapped in a SEQUENCE when asked. Empty parameters are written as
    // NULL (05 00), except for algorithms whose parameters are absent by definition (ECDSA,
    // EdDSA/X25519/X448, DSA signatures, GOST signature algorithms and GOST R 34.11-2012 digests)
    // and for an identifier that DecodeDer read without parameters: those stay absent.
    virtual CBlob EncodeDer(bool inSequence = true) const;

    // Content comparison (OID and parameter bytes).
    bool operator==(const CAlgId& other) const;
    bool operator!=(const CAlgId& other) const { return !(*this == other); }

    const CRYPT_ALGORITHM_IDENTIFIER* GetAlgorithmIdentifier() const { return &m_view; }

    // True for the algorithms whose AlgorithmIdentifier carries no parameters at all.
    static bool HasAbsentParameters(const std::string& oid);

private:
    void RefreshView();

    std::string m_strObjId;
    CCryptBlob m_parameters;
    bool m_bParametersAbsent = false; // DecodeDer found no parameters element
    CRYPT_ALGORITHM_IDENTIFIER m_view{};
};

// ---- CKeysetInfo: key-set settings of a certificate request (read from XML only) ---------------------

class CKeysetInfo : public CXMLSerialization {
public:
    CKeysetInfo();
    CKeysetInfo(const CKeysetInfo& other) = default;
    CKeysetInfo& operator=(const CKeysetInfo& other) = default;
    ~CKeysetInfo() override;

    // Element "Keyset": "ContainerName", "Keyspec", "KeyLength", "CreateNew", "MarkKeysExportable".
    void ReadFromXML(const CXMLNode& element) override;

    virtual void Clear();
    virtual void SetContainerName(const std::wstring& name);
    virtual const std::wstring& GetContainerName() const;
    virtual void SetKeySpec(DWORD keySpec);
    virtual DWORD GetKeySpec() const;
    virtual void SetKeyLength(DWORD bits);
    virtual DWORD GetKeyLength() const;
    virtual void SetNewKeyset(bool newKeyset);
    virtual bool GetNewKeyset() const;
    virtual void SetExportable(bool exportable);
    virtual bool GetExportable() const;

private:
    std::wstring m_strContainerName;
    DWORD m_dwKeySpec = 0;
    DWORD m_dwKeyLength = 0;
    bool m_bNewKeyset = false;
    bool m_bExportable = false;
};

// ---- CSubjectPublicKeyInfo (CERT_PUBLIC_KEY_INFO) ---------------------------------------------------

class CSubjectPublicKeyInfo : public CXMLSerialization {
public:
    explicit CSubjectPublicKeyInfo(const CERT_PUBLIC_KEY_INFO* info = nullptr);
    CSubjectPublicKeyInfo(const CAlgId& algorithm, const CBitBlob& publicKey);
    CSubjectPublicKeyInfo(const CSubjectPublicKeyInfo& other);
    CSubjectPublicKeyInfo& operator=(const CSubjectPublicKeyInfo& other);
    ~CSubjectPublicKeyInfo() override;

    // Element "SubjectPublicKeyInfo": "Algorithm" (the identifier's element), "SubjectPublicKey"
    // (the bit string's element).
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CSubjectPublicKeyInfo& other);
    virtual const CERT_PUBLIC_KEY_INFO* GetPublicKeyInfo() const;
    virtual void Clear();
    virtual bool IsEmpty() const;
    // CertComparePublicKeyInfo with the view and the given structure.
    virtual bool IsEqual(const CERT_PUBLIC_KEY_INFO* other, DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING) const;
    // The key length in bits (CertGetPublicKeyLength); an empty key raises 508.
    virtual DWORD GetPublicKeyLength() const;
    virtual void Set(const CERT_PUBLIC_KEY_INFO* info);
    virtual void Set(const CAlgId& algorithm, const CBitBlob& publicKey);
    virtual const CAlgId& GetAlgorithm() const;
    virtual void SetAlgorithm(const CAlgId& algorithm);
    virtual const CBitBlob& GetPublicKey() const;
    virtual void SetPublicKey(const CBitBlob& publicKey);
    // DER (X509_PUBLIC_KEY_INFO).
    virtual CBlob Encode() const;
    // Clears, then decodes; a failure leaves the value empty.
    virtual void Decode(const CBlob& der);

private:
    CAlgId m_algorithm;
    CBitBlob m_publicKey;
    CERT_PUBLIC_KEY_INFO m_view{};
};

// ---- CCryptAttribute (CRYPT_ATTRIBUTE): an OID and the DER of each value, in order --------------------

class CCryptAttribute : public std::list<CCryptBlob>, public CXMLSerialization {
public:
    explicit CCryptAttribute(const CRYPT_ATTRIBUTE* attribute = nullptr);
    CCryptAttribute(const CCryptAttribute& other);
    CCryptAttribute& operator=(const CCryptAttribute& other);
    ~CCryptAttribute() override;

    // Element "Attribute": "OID", "Values" (a "Value" and a "DerValue" per value).
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCryptAttribute& other);
    virtual void BuildView();
    // Empties the values and the OID; the view stays as last built.
    virtual void Clear();
    virtual void Set(const CRYPT_ATTRIBUTE* attribute);
    virtual void SetObjId(const std::string& oid);
    virtual const std::string& GetObjId() const;
    // DER (PKCS_ATTRIBUTE) of the view as last built: call BuildView after the last change.
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);

    // The view as last built.
    const CRYPT_ATTRIBUTE* GetCryptAttribute() const { return &m_view; }

private:
    std::string m_strObjId;
    CRYPT_ATTRIBUTE m_view{};
    CBlob m_viewBuffer;
};

// ---- CCryptAttributes (CRYPT_ATTRIBUTES) -----------------------------------------------------------

class CCryptAttributes : public std::list<CCryptAttribute>, public CXMLSerialization {
public:
    // From count entries of attributes whose OID equals filter (null or empty: every entry);
    // builds the view when buildView.
    explicit CCryptAttributes(DWORD count = 0, const CRYPT_ATTRIBUTE* attributes = nullptr,
                              const char* filter = nullptr, bool buildView = false);
    CCryptAttributes(const CCryptAttributes& other);
    CCryptAttributes& operator=(const CCryptAttributes& other);
    ~CCryptAttributes() override;

    // Element "Attributes" holding each attribute's element.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCryptAttributes& other);
    // Builds every attribute's view, then the array.
    virtual void BuildView();
    virtual void Set(DWORD count, const CRYPT_ATTRIBUTE* attributes, const char* filter);

    // The view as last built.
    const CRYPT_ATTRIBUTES* GetCryptAttributes() const { return &m_view; }

private:
    CRYPT_ATTRIBUTES m_view{};
    CBlob m_viewBuffer;
};

// ---- CCertExtension (CERT_EXTENSION) --------------------------------------------------------------

class CCertExtension : public CXMLSerialization {
public:
    explicit CCertExtension(const CERT_EXTENSION* extension = nullptr);
    // value: the DER of the extension value (the content of extnValue).
    CCertExtension(const std::string& oid, const CBlob& value, bool critical);
    CCertExtension(const CCertExtension& other);
    CCertExtension& operator=(const CCertExtension& other);
    ~CCertExtension() override;

    // Element "Extension": "OID", "Critical" (only when critical), "Value" (readable form of the
    // known extensions, else empty), "DerValue".
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void BuildView();
    virtual void Set(const CERT_EXTENSION& extension);
    // Clears; then, unless null, copies the OID (null: ""), fCritical (non-zero: true), the value.
    virtual void Set(const CERT_EXTENSION* extension);
    virtual void SetObjId(const std::string& oid);
    virtual const std::string& GetObjId() const;
    virtual void SetValue(const CBlob& value);
    virtual const CBlob& GetValue() const;
    virtual void SetCritical(bool critical);
    virtual bool GetCritical() const;
    // Empties OID and value, critical false; the view stays as last built.
    virtual void Clear();

    // The view as last built.
    const CERT_EXTENSION* GetCertExtension() const { return &m_view; }

private:
    std::string m_strObjId;
    CBlob m_value;
    bool m_bCritical = false;
    CERT_EXTENSION m_view{};
};

// ---- CCertExtensions (CERT_EXTENSIONS) -----------------------------------------------------------

class CCertExtensions : public std::list<CCertExtension>, public CXMLSerialization {
public:
    explicit CCertExtensions(DWORD count = 0, const CERT_EXTENSION* extensions = nullptr);
    CCertExtensions(const CCertExtensions& other);
    CCertExtensions& operator=(const CCertExtensions& other);
    ~CCertExtensions() override;

    // Element "Extensions": each "Extension" child; "DerValue" is taken first (with "Critical"),
    // else the readable "Value" of the known extensions.
    void ReadFromXML(const CXMLNode& element) override;
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCertExtensions& other);
    virtual void BuildView();
    virtual void Set(DWORD count, const CERT_EXTENSION* extensions);
    // DER (X509_EXTENSIONS) of the list as it is now (the view is not needed): 30 00 when empty.
    virtual CBlob Encode() const;
    // Appends one extension per entry, in order; returns count.
    virtual DWORD Append(DWORD count, const CERT_EXTENSION* extensions);
    virtual void Decode(const CBlob& der);
    // The extension-request attribute (1.3.6.1.4.1.311.2.1.14) holding Encode(); its view is not built.
    virtual CCryptAttribute ToCryptAttribute() const;

    // The first extension with the OID, or null.
    const CCertExtension* FindExtension(const std::string& oid) const;
    CCertExtension* FindExtension(const std::string& oid);
    // The view's array as last built.
    const CERT_EXTENSION* GetExtensionArray() const { return m_view.rgExtension; }
    const CERT_EXTENSIONS* GetCertExtensions() const { return &m_view; }

private:
    CERT_EXTENSIONS m_view{};
    CBlob m_viewBuffer;
};

// ---- The readable "Value" of an extension's XML form -------------------------------------------------
//
// CCertExtension::WriteToXMLTree and CCertExtensions::ReadFromXML show and read the values of the
// known extensions through these handlers: by default those of tavi_ExtensionValueXml.h; a caller
// may install others (SetExtensionValueXmlHandlers). Without handlers "Value" stays empty on
// writing and the "Value" road adds nothing on reading.
struct CExtensionValueXmlHandlers {
    // Writes the readable form of value (the extension value's DER) into valueNode; leaves it
    // empty for OIDs it does not show.
    void (*write)(const std::string& oid, const CBlob& value, CXMLNode& valueNode) = nullptr;
    // Appends to target the extensions built from the readable "Value" element; criticalGiven
    // tells whether the "Extension" element had a "Critical" child and critical its value.
    void (*read)(const std::string& oid, const CXMLNode& valueNode, bool criticalGiven, bool critical,
                 CCertExtensions& target) = nullptr;
};
// Installs the handlers (null members: none) and returns the previous ones.
CExtensionValueXmlHandlers SetExtensionValueXmlHandlers(const CExtensionValueXmlHandlers& handlers);
CExtensionValueXmlHandlers GetExtensionValueXmlHandlers();

} // namespace Tavi::Crypto
