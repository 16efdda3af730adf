// How the CMS extension calls turn what their helpers throw into an OpenSSL error.
#pragma once

#include "platform/cmsext/ber_walker.h"

#include <exception>
#include <new>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>

#include <openssl/cms.h>
#include <openssl/err.h>

namespace velmora::cmsext {

// A failure of the CMS layer itself (library CMS, an OpenSSL CMS reason).
class CmsError : public std::runtime_error {
public:
    CmsError(int reason, const std::string& text) : std::runtime_error(text), m_reason(reason) {}
    int Reason() const { return m_reason; }

private:
    int m_reason;
};

// Puts the exception being handled on the OpenSSL error queue. Called in a catch block.
inline void RaiseCurrentException() {
    try {
        throw;
    } catch (const BerError& e) {
        ERR_raise_data(ERR_LIB_ASN1, e.Reason() ? e.Reason() : ASN1_R_BAD_OBJECT_HEADER, "%s", e.what());
    } catch (const CmsError& e) {
        ERR_raise_data(ERR_LIB_CMS, e.Reason(), "%s", e.what());
    } catch (const std::bad_alloc&) {
        ERR_raise(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
    } catch (const std::exception& e) {
        ERR_raise_data(ERR_LIB_CMS, ERR_R_INTERNAL_ERROR, "%s", e.what());
    } catch (...) {
        ERR_raise(ERR_LIB_CMS, ERR_R_INTERNAL_ERROR);
    }
}

// Writes all n bytes to the BIO or throws.
void WriteAll(BIO* bio, const unsigned char* p, std::size_t n);

// The head of a ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT }
// of the expected type (else CmsError with notTypeReason), read up to the header of the content,
// which must be a SEQUENCE. The frames stay open for the caller's reads inside the content.
class ContentInfoHead {
public:
    ContentInfoHead(BerSource& src, int nid, int notTypeReason);
    const std::vector<unsigned char>& TypeDer() const { return m_type; }
    const BerHeader& Content() const { return m_content; }
    // After the content has been read: nothing may follow it.
    void ExpectEnd();

private:
    BerHeader m_outerHeader;
    std::optional<BerFrame> m_outer;
    std::vector<unsigned char> m_type;
    BerHeader m_explicitHeader;
    std::optional<BerFrame> m_explicit;
    BerHeader m_content;
};

} // namespace velmora::cmsext
