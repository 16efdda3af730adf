#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_LowLevelMessageState.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/cmsext/cmsext.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <stdexcept>

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi {

namespace {

constexpr int kInvalidIndex = static_cast<int>(0x80091008); // CRYPT_E_INVALID_INDEX
constexpr int kInvalidArg = static_cast<int>(0x80070057);   // E_INVALIDARG
constexpr int kMessageTooLarge = 8;                          // ERROR_NOT_ENOUGH_MEMORY

CBlob Dword(std::uint32_t value)
{
    CBlob out(4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

template <class F>
CBlob Der(F&& encode)
{
    unsigned char* der = nullptr;
    const int n = encode(&der);
    if (n <= 0)
        TAVI_THROW(CLowLevelMessage, CErrorIdSpec(GetOpenSSLErrorText(), 4));
    CBlob out(static_cast<std::size_t>(n), der);
    OPENSSL_free(der);
    return out;
}

// The count of a list the message hands out (a new stack of new references), or the DER of one
// of its items; the list is freed either way.
template <class T>
CBlob ListParam(OPENSSL_STACK* list, void (*freeItem)(T*), int (*encode)(const T*, unsigned char**), bool countOnly,
                std::uint32_t index)
{
    struct Free {
        OPENSSL_STACK* list;
        void (*freeItem)(T*);
        ~Free()
        {
            for (int i = 0; list && i < OPENSSL_sk_num(list); ++i)
                freeItem(static_cast<T*>(OPENSSL_sk_value(list, i)));
            OPENSSL_sk_free(list);
        }
    } free{list, freeItem};
    const int count = list ? OPENSSL_sk_num(list) : 0;
    if (countOnly)
        return Dword(static_cast<std::uint32_t>(count));
    if (index >= static_cast<std::uint32_t>(count))
        TAVI_THROW(CLowLevelMessage, CErrorIdSpec(kInvalidIndex, 2));
    const T* item = static_cast<const T*>(OPENSSL_sk_value(list, static_cast<int>(index)));
    return Der([&](unsigned char** der) { return encode(item, der); });
}

} // namespace

namespace {

// Session handles: numbers in a locked table, each holding one reference to a session.
struct HandleTable {
    std::mutex lock;
    std::uintptr_t next = 0x1000;
    std::map<std::uintptr_t, std::shared_ptr<CLowLevelMessage::State>> sessions;

    static HandleTable& Get()
    {
        static HandleTable table;
        return table;
    }
    HCRYPTMSG Add(std::shared_ptr<CLowLevelMessage::State> state)
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::uintptr_t id = next++;
        sessions.emplace(id, std::move(state));
        return reinterpret_cast<HCRYPTMSG>(id);
    }
    std::shared_ptr<CLowLevelMessage::State> Find(HCRYPTMSG handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = sessions.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == sessions.end() ? nullptr : it->second;
    }
    bool Remove(HCRYPTMSG handle)
    {
        std::shared_ptr<CLowLevelMessage::State> released;
        std::lock_guard<std::mutex> guard(lock);
        auto it = sessions.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == sessions.end())
            return false;
        released = std::move(it->second); // freed after the lock is left
        sessions.erase(it);
        return true;
    }
};

} // namespace

CLowLevelMessage::CLowLevelMessage() = default;
CLowLevelMessage::CLowLevelMessage(const CLowLevelMessage& other) : m_state(other.m_state) {}
CLowLevelMessage& CLowLevelMessage::operator=(const CLowLevelMessage& other)
{
    m_state = other.m_state;
    return *this;
}
CLowLevelMessage::~CLowLevelMessage() = default;

CLowLevelMessage::CLowLevelMessage(HCRYPTMSG handle) { AssignHandle(handle); }

void CLowLevelMessage::AssignHandle(HCRYPTMSG handle) { m_state = handle ? HandleTable::Get().Find(handle) : nullptr; }

HCRYPTMSG CLowLevelMessage::DuplicateHandle() const { return m_state ? HandleTable::Get().Add(m_state) : nullptr; }

void CLowLevelMessage::CryptMsgDuplicate(HCRYPTMSG hSource, HCRYPTMSG& hCopy)
{
    TAVI_TRACE(L"CryptMsgDuplicate");
    TAVI_TRY
    {
        auto state = hSource ? HandleTable::Get().Find(hSource) : nullptr;
        if (!state)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(171, 0));
        hCopy = HandleTable::Get().Add(std::move(state));
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 183, std::wstring())
}

bool CLowLevelMessage::CryptMsgClose(HCRYPTMSG handle) { return handle && HandleTable::Get().Remove(handle); }

void CLowLevelMessage::Assign(CMS_ContentInfo_st* cms)
{
    m_state.reset();
    if (cms) {
        m_state = std::make_shared<State>();
        m_state->cms = cms;
    }
}

CMS_ContentInfo_st* CLowLevelMessage::GetHandle() const { return m_state ? m_state->cms : nullptr; }

void CLowLevelMessage::Close()
{
    if (!m_state) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                     std::runtime_error("m_hCryptMsg already closed"));
        return;
    }
    m_state.reset();
}

CMS_ContentInfo_st* CLowLevelMessage::Message() const
{
    if (!m_state || !m_state->cms)
        TAVI_THROW(CLowLevelMessage, CErrorIdSpec(171, 0));
    return m_state->cms;
}

void CLowLevelMessage::OpenMsgToDecode(DWORD flags)
{
    TAVI_TRACE(L"OpenMsgToDecode");
    TAVI_TRY
    {
        if (m_state)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(172, 0));
        auto state = std::make_shared<State>();
        state->decoding = true;
        state->detachedInput = (flags & CMSG_DETACHED_FLAG) != 0;
        m_state = state;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 174, std::wstring())
}

void CLowLevelMessage::MsgUpdate(const unsigned char* data, std::size_t size, bool final)
{
    TAVI_TRACE(L"MsgUpdate");
    TAVI_TRY
    {
        if (!m_state)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(171, 0));
        State& s = *m_state;
        if (s.encoding) {
            EncodeUpdate(data, size, final);
            return;
        }
        if (s.contentPhase) {
            // The detached content of a decoded message: it only runs through the digests.
            s.digests.Update(data, size);
            if (final) {
                s.contentPhase = false;
                s.contentDone = true;
            }
            return;
        }
        if (!s.decoding)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(171, 0));
        if (!s.formKnown && size > 0) {
            // The first byte decides: a SEQUENCE is binary, anything else Base64 text.
            s.formKnown = true;
            s.base64 = data[0] != 0x30;
        }
        if (s.buffer.size() + size > kMaxMessage)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(kMessageTooLarge, 2));
        if (s.base64) {
            const std::size_t at = s.buffer.size();
            s.buffer.resize(at + size + 3);
            s.buffer.resize(at + s.decoder.Decode(data, size, s.buffer.data() + at));
        } else if (size > 0) {
            s.buffer.insert(s.buffer.end(), data, data + size);
        }
        if (!final)
            return;
        if (s.base64) {
            unsigned char tail[3];
            const std::size_t n = s.decoder.Finish(tail);
            s.buffer.insert(s.buffer.end(), tail, tail + n);
        }
        ERR_clear_error();
        const unsigned char* p = s.buffer.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.buffer.size()));
        if (!cms)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(GetOpenSSLErrorText(), 4));
        s.cms = cms;
        s.decoding = false;
        CBlob().swap(s.buffer);
        if (s.detachedInput) {
            // The content follows: digest it for every signer's digest algorithm.
            STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
            for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers); ++i) {
                X509_ALGOR* alg = nullptr;
                CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &alg, nullptr);
                if (alg)
                    s.digests.Add(msgsession::OidText(alg->algorithm));
            }
            s.contentPhase = true;
        }
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 176, std::wstring())
}

void CLowLevelMessage::MsgGetParam(std::uint32_t type, std::uint32_t index, CBlob& out) const
{
    TAVI_TRACE(L"MsgGetParam");
    TAVI_TRY
    {
        CMS_ContentInfo* cms = Message();
        CBlob value;
        switch (type) {
        case kTypeParam: {
            const int nid = OBJ_obj2nid(CMS_get0_type(cms));
            value = Dword(nid == NID_pkcs7_data ? 1 : nid == NID_pkcs7_signed ? 2 : nid == NID_pkcs7_enveloped ? 3 : 0);
            break;
        }
        case kContentParam: {
            if (m_state->encodeSession) {
                // The encoded message, once the final chunk has been fed and unless it streamed out.
                if (m_state->encoding || m_state->streamed)
                    TAVI_THROW(CLowLevelMessage, CErrorIdSpec(static_cast<int>(CRYPT_E_STREAM_MSG_NOT_READY), 2));
                value = msgsession::EncodeMessage(cms);
                break;
            }
            ASN1_OCTET_STRING** content = CMS_get0_content(cms);
            if (content && *content)
                value.assign((*content)->data, (*content)->data + (*content)->length);
            break;
        }
        case kSignerCountParam:
        case kSignerInfoParam: {
            STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
            const int count = signers ? sk_CMS_SignerInfo_num(signers) : 0;
            if (type == kSignerCountParam) {
                value = Dword(static_cast<std::uint32_t>(count));
                break;
            }
            if (index >= static_cast<std::uint32_t>(count))
                TAVI_THROW(CLowLevelMessage, CErrorIdSpec(kInvalidIndex, 2));
            CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
            value = Der([&](unsigned char** der) { return i2d_CMS_SignerInfoEx(si, der); });
            break;
        }
        case kCertCountParam:
        case kCertParam:
            value = ListParam<X509>(reinterpret_cast<OPENSSL_STACK*>(CMS_get1_certs(cms)), X509_free, i2d_X509,
                                    type == kCertCountParam, index);
            break;
        case kCrlCountParam:
        case kCrlParam:
            value = ListParam<X509_CRL>(reinterpret_cast<OPENSSL_STACK*>(CMS_get1_crls(cms)), X509_CRL_free,
                                        i2d_X509_CRL, type == kCrlCountParam, index);
            break;
        case kEncodedMessage:
            value = Der([&](unsigned char** der) { return i2d_CMS_ContentInfo(cms, der); });
            break;
        default:
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(kInvalidArg, 2));
        }
        // Exactly the parameter's bytes: never a longer buffer with trailing garbage.
        out.swap(value);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 178, std::wstring())
}

namespace {

std::uint32_t FirstDword(const CBlob& blob)
{
    return blob.size() < 4 ? 0
                           : static_cast<std::uint32_t>(blob[0] | (blob[1] << 8) | (blob[2] << 16) |
                                                        (static_cast<std::uint32_t>(blob[3]) << 24));
}

} // namespace

std::uint32_t CLowLevelMessage::CountParam(std::uint32_t type) const
{
    CBlob count;
    MsgGetParam(type, 0, count);
    return FirstDword(count);
}

std::uint32_t CLowLevelMessage::ReadList(std::uint32_t countType, std::uint32_t itemType, std::vector<CBlob>& out) const
{
    out.clear();
    const std::uint32_t count = CountParam(countType);
    for (std::uint32_t i = 0; i < count; ++i) {
        out.emplace_back();
        MsgGetParam(itemType, i, out.back());
    }
    return count;
}

std::uint32_t CLowLevelMessage::GetCertificatesCount() const
{
    TAVI_TRACE(L"GetCertificatesCount");
    TAVI_TRY { return CountParam(kCertCountParam); }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

std::uint32_t CLowLevelMessage::GetCertificates(std::vector<CBlob>& out) const
{
    TAVI_TRACE(L"GetCertificates");
    TAVI_TRY { return ReadList(kCertCountParam, kCertParam, out); }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

std::uint32_t CLowLevelMessage::GetCrlsCount() const
{
    TAVI_TRACE(L"GetCrlsCount");
    TAVI_TRY { return CountParam(kCrlCountParam); }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

std::uint32_t CLowLevelMessage::GetCrls(std::vector<CBlob>& out) const
{
    TAVI_TRACE(L"GetCrls");
    TAVI_TRY { return ReadList(kCrlCountParam, kCrlParam, out); }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

void CLowLevelMessage::GetSignerCount(std::uint32_t* count) const
{
    TAVI_TRY
    {
        CBlob value;
        MsgGetParam(kSignerCountParam, 0, value);
        if (count)
            *count = FirstDword(value);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 186, std::wstring())
}

void CLowLevelMessage::GetSignerInfo(std::uint32_t index, CBlob& out) const
{
    TAVI_TRY
    {
        MsgGetParam(kSignerInfoParam, index, out);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 184, std::wstring())
}

void CLowLevelMessage::GetContent(CBlob& out) const
{
    TAVI_TRY
    {
        MsgGetParam(kContentParam, 0, out);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 189, std::wstring())
}

} // namespace Tavi
