// The certified crypto-tool dictionary: which certified cryptographic tool (name and versions)
// a provider belongs to, found by keywords that occur in provider names. Read from
// "misc/SKZI.xml" in the suite's data folder; two built-in entries when the file yields none.
#pragma once

#include "comlib/QuorCryptoApi.h"

#include <filesystem>
#include <list>
#include <string>
#include <vector>

class QUORCRYPTO_API CSkziElement {
public:
    CSkziElement() = default;
    CSkziElement(std::wstring name, std::list<std::wstring> versions, std::list<std::wstring> keywords);

    const std::wstring& GetName() const { return m_name; }
    std::list<std::wstring> GetVersions() const { return m_versions; }
    std::list<std::wstring> GetKeywords() const { return m_keywords; }

    std::wstring m_name;
    std::list<std::wstring> m_versions;
    std::list<std::wstring> m_keywords;
};

class QUORCRYPTO_API CSkziDictionary : public std::vector<CSkziElement> {
public:
    // Loads the suite's file; when that gives no entry, the built-in entries. Never fails.
    CSkziDictionary();
    // The same from another file (tests, other installations).
    explicit CSkziDictionary(const std::filesystem::path& file);
    virtual ~CSkziDictionary();

    // Empties the list and appends one entry per "SKZI" element of the file ("KnownSKZI" root).
    // Failures raise core exceptions; entries appended before stay.
    void Load(const std::filesystem::path& file);

    // The first entry (in list order) with a keyword that occurs in the provider name
    // (case-sensitive); false, and found untouched, when none.
    bool Find(std::wstring providerName, CSkziElement& found) const;

    // The file the default constructor reads: <data folder>/misc/SKZI.xml.
    static std::filesystem::path DefaultFile();

private:
    void LoadOrBuiltIn(const std::filesystem::path& file);
};
