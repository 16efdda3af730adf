// CLowLevelMessage: a message session over OpenSSL's CMS, in place of the system's low-level
// message handle. A session opened for decoding is fed the message in chunks (DER, bare or
// armoured Base64 alike: the first chunk decides) and holds the decoded CMS_ContentInfo after the
// final chunk; copies share that message. Parameters, certificates, CRLs and signer information
// are read from it with the usual error ids.
//
// Chunks are kept until the final one (up to kMaxMessage bytes): large attached messages are read
// by CSignedData, which streams their content to a file instead.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/cms/tavi_Base64TextDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CMS_ContentInfo_st;

namespace Tavi {

class CLowLevelMessage {
public:
    static constexpr std::size_t kMaxMessage = 64u << 20;

    // Parameter types (the values of the system's message parameters).
    static constexpr std::uint32_t kTypeParam = 1;
    static constexpr std::uint32_t kContentParam = 2;
    static constexpr std::uint32_t kSignerCountParam = 5;
    static constexpr std::uint32_t kSignerInfoParam = 6;
    static constexpr std::uint32_t kCertCountParam = 11;
    static constexpr std::uint32_t kCertParam = 12;
    static constexpr std::uint32_t kCrlCountParam = 13;
    static constexpr std::uint32_t kCrlParam = 14;
    static constexpr std::uint32_t kEncodedMessage = 29;

    CLowLevelMessage();
    // Shares the source's message (and its decoding state).
    CLowLevelMessage(const CLowLevelMessage& other);
    CLowLevelMessage& operator=(const CLowLevelMessage& other);
    virtual ~CLowLevelMessage();

    // Takes one more reference to a decoded message (null closes the session).
    void Assign(CMS_ContentInfo_st* cms);
    CMS_ContentInfo_st* GetHandle() const;
    bool IsOpen() const { return static_cast<bool>(m_state); }

    // Opens for decoding (174; 172 when a message is held).
    void OpenMsgToDecode();
    // Feeds a chunk; the final one decodes the message (176; 171 when nothing is open).
    void MsgUpdate(const unsigned char* data, std::size_t size, bool final);
    void MsgUpdate(const CBlob& data, bool final) { MsgUpdate(data.data(), data.size(), final); }
    // The parameter's bytes into out, exactly as many as it holds (178; 171 without a message).
    void MsgGetParam(std::uint32_t type, std::uint32_t index, CBlob& out) const;
    // Releases this session's reference; without a message it only logs.
    void Close();

    std::uint32_t GetCertificatesCount() const;              // 519
    std::uint32_t GetCertificates(std::vector<CBlob>& out) const; // 519
    std::uint32_t GetCrlsCount() const;                      // 519
    std::uint32_t GetCrls(std::vector<CBlob>& out) const;    // 519
    void GetSignerCount(std::uint32_t* count) const;         // 186
    void GetSignerInfo(std::uint32_t index, CBlob& out) const; // 184: the SignerInfo's DER
    void GetContent(CBlob& out) const;                       // 189

private:
    struct State;
    CMS_ContentInfo_st* Message() const; // 171 when none is decoded
    std::uint32_t CountParam(std::uint32_t type) const;
    std::uint32_t ReadList(std::uint32_t countType, std::uint32_t itemType, std::vector<CBlob>& out) const;

    std::shared_ptr<State> m_state;
};

} // namespace Tavi
