#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_Base64LineWriter.h"
#include "core/cms/tavi_ContentReader.h"
#include "core/cms/tavi_MessageBio.h"
#include "core/cms/tavi_MessageSource.h"
#include "core/cms/tavi_SignedMessageReader.h"
#include "core/crypto/tavi_Asn1.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/errno_map.h"
#include "platform/win/output_file.h"
#include "platform/win/unicode.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <ostream>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

namespace {

std::string Narrow(const std::wstring& path) { return velmora::win::WideToUtf8(path); }

[[noreturn]] void ThrowErrno(int err, const std::wstring& extra = {})
{
    TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

using ReadFd = CContentReader;

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// 04, the definite length in its shortest form.
std::size_t OctetHeader(unsigned char* out, std::size_t length)
{
    out[0] = 0x04;
    if (length < 0x80) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    int bytes = 0;
    for (std::size_t l = length; l; l >>= 8)
        ++bytes;
    out[1] = static_cast<unsigned char>(0x80 | bytes);
    for (int i = 0; i < bytes; ++i)
        out[2 + i] = static_cast<unsigned char>(length >> (8 * (bytes - 1 - i)));
    return 2 + static_cast<std::size_t>(bytes);
}

// The elements of a signed message up to its eContentType: the constructed ones (ContentInfo, [0],
// SignedData, encapContentInfo) are emitted with indefinite lengths, the others (contentType,
// version, digestAlgorithms, eContentType) as they stand. Gives whether each constructed one had a
// definite length, and where the rest of the message begins.
struct MessagePrefix {
    bool definite[4] = {};
    std::size_t restOffset = 0;
};

MessagePrefix WalkMessagePrefix(const CBlob& encoding, const std::function<void(const unsigned char*, std::size_t)>& emit)
{
    MessagePrefix prefix;
    const unsigned char* const begin = encoding.data();
    const unsigned char* const end = begin + encoding.size();
    const unsigned char* p = begin;
    int constructed = 0;
    auto header = [&](unsigned char tag, bool enter) {
        const unsigned char* content = nullptr;
        std::uint64_t length = 0, total = 0;
        if (p >= end || *p != tag)
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
        CAsnUtils::ParseHeader(p, static_cast<std::size_t>(end - p), &content, &length, &total);
        if (enter) {
            prefix.definite[constructed++] = length != CAsnUtils::kIndefiniteLength;
            const unsigned char open[2] = {tag, 0x80};
            emit(open, 2);
            p = content;
        } else {
            if (total > static_cast<std::uint64_t>(end - p))
                TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
            emit(p, static_cast<std::size_t>(total));
            p += total;
        }
    };
    header(0x30, true);  // ContentInfo
    header(0x06, false); // contentType
    header(0xA0, true);  // [0]
    header(0x30, true);  // SignedData
    header(0x02, false); // version
    header(0x31, false); // digestAlgorithms
    header(0x30, true);  // encapContentInfo
    header(0x06, false); // eContentType
    prefix.restOffset = static_cast<std::size_t>(p - begin);
    return prefix;
}

} // namespace

CSignedData::CSignedData() = default;
CSignedData::~CSignedData() = default;

void CSignedData::SetTempFileSettings(int wipePasses, const std::wstring& folder)
{
    m_tempFiles.SetWipeMode(wipePasses);
    m_tempFolder = folder;
}

void CSignedData::ReportProgress(double percent)
{
    if (m_pProgress)
        m_pProgress->percent.store(percent);
}

void CSignedData::CheckCancel() const
{
    if (m_cancel.load() != 0)
        TAVI_THROW(CSignedData, CErrorIdSpec(1223, 2)); // ERROR_CANCELLED
}

bool CSignedData::SetDetachOnSave(bool detach)
{
    const bool previous = m_attachOnSave == 0;
    m_attachOnSave = detach ? 0 : 1;
    return previous;
}

int CSignedData::IsDetachedFile(const std::wstring& path)
{
    CMessageSource source(path);
    return CSignedMessageReader::Probe(source).detached;
}

int CSignedData::LoadFromFile(const std::wstring& signedFile, const std::wstring& detachedContentFile)
{
    TAVI_TRACE(L"CSignedData::LoadFromFile()");
    TAVI_TRY
    {
        if (signedFile.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(200, 0));
        m_message.Assign(nullptr);
        m_contentDigests.Clear();
        ResetSigning();
        m_detached = IsDetachedFile(signedFile);
        m_signedFile = signedFile;
        m_loaded = 1;
        m_detachedContentFile.clear();
        m_detachedContentSize = 0;
        if (!m_detached)
            return 1;
        if (detachedContentFile.empty())
            return 0;
        ReadFd content(detachedContentFile);
        m_detachedContentFile = detachedContentFile;
        m_detachedContentSize = content.Size();
        return 1;
    }
    TAVI_CATCH_WRAP(CSignedData, 199, std::wstring())
}

void CSignedData::DecodeMessage()
{
    TAVI_TRACE(L"CSignedData::DecodeMessage()");
    std::wstring tempName;
    TAVI_TRY
    {
        if (m_message.IsOpen())
            return;
        if (!m_loaded)
            TAVI_THROW(CSignedData, CErrorIdSpec(207, 0));
        if (m_pProgress)
            m_pProgress->stage.store(4);
        CMessageSource source(m_signedFile);
        source.SetCancel(&m_cancel);

        int out = -1;
        if (!m_detached) {
            tempName = m_tempFiles.GetTempFileNameIn(m_tempFolder.empty() ? nullptr : m_tempFolder.c_str(), nullptr, 0);
            out = ::open(Narrow(tempName).c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            if (out < 0)
                ThrowErrno(errno, tempName);
        }
        struct CloseFd {
            int fd;
            ~CloseFd()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } closer{out};

        // The survey names the digests before any content passes.
        {
            CMessageSource head(m_signedFile);
            const CSignedMessageReader::Survey survey = CSignedMessageReader::Probe(head);
            if (survey.detached != m_detached)
                TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
            for (const auto& oid : survey.digestOids)
                if (!m_contentDigests.Add(oid))
                    LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                            FormatString(L"No digest for %hs", oid.c_str()).c_str());
        }

        const double size = static_cast<double>(source.FileSize());
        CMessageBio context;
        context.source = &source;
        context.writer = [&](const char* bytes, std::size_t n) {
            const auto* data = reinterpret_cast<const unsigned char*>(bytes);
            CheckCancel();
            m_contentDigests.Update(data, n);
            for (std::size_t done = 0; done < n;) {
                ssize_t w = ::write(out, data + done, n - done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    ThrowErrno(errno, tempName);
                }
                done += static_cast<std::size_t>(w);
            }
            ReportProgress(static_cast<double>(source.FileOffset()) * 100.0 / size);
            return true;
        };
        velmora::ossl::BioPtr in = context.NewBio();
        velmora::ossl::BioPtr sink = out >= 0 ? context.NewBio() : velmora::ossl::BioPtr();
        if (!in || (out >= 0 && !sink))
            TAVI_THROW(CSignedData, CErrorIdSpec(GetOpenSSLErrorText(), 4));
        ERR_clear_error();
        velmora::ossl::BioChainPtr structure(d2i_CMS_streamInitEx(in.get(), sink.get(), nullptr));
        context.RethrowIfFailed();
        if (!structure)
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0), GetOpenSSLErrorText());
        std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> held(d2i_CMS_bio(structure.get(), nullptr),
                                                                         CMS_ContentInfo_free);
        if (!held)
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0), GetOpenSSLErrorText());
        if (OBJ_obj2nid(CMS_get0_type(held.get())) != NID_pkcs7_signed)
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));

        if (m_detached) {
            FeedDetachedContent();
            m_attachOnSave = 0;
        } else {
            if (::fsync(out) != 0)
                ThrowErrno(errno, tempName);
            m_contentFile = tempName;
            m_attachOnSave = 1;
        }
        if (m_pProgress)
            m_pProgress->stage.store(8);
        ReportProgress(100);
        m_message.Assign(held.release());
    }
    catch (const std::exception& e)
    {
        // Extracted content of a failed or cancelled read goes at once.
        if (!tempName.empty())
            m_tempFiles.DeleteFile(tempName);
        m_contentDigests.Clear();
        WrapAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(199, 0));
    }
    catch (...)
    {
        if (!tempName.empty())
            m_tempFiles.DeleteFile(tempName);
        WrapUnknownAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__);
    }
}

void CSignedData::FeedDetachedContent()
{
    if (m_detachedContentFile.empty())
        return;
    ReadFd content(m_detachedContentFile);
    CBlob buffer(kPieceSize);
    std::uint64_t offset = 0;
    for (;;) {
        CheckCancel();
        std::size_t n = content.Read(buffer, offset);
        if (n == 0)
            break;
        m_contentDigests.Update(buffer.data(), n);
        offset += n;
        if (content.Size() > 0)
            ReportProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(content.Size()));
    }
    m_detachedContentSize = offset;
}

CBlob CSignedData::Encode() const
{
    if (!m_message.IsOpen())
        TAVI_THROW(CSignedData, CErrorIdSpec(207, 0));
    CBlob out;
    m_message.MsgGetParam(CLowLevelMessage::kEncodedMessage, 0, out);
    return out;
}

void CSignedData::Write(velmora::win::OutputFile& out, const unsigned char* data, std::size_t size, bool final)
{
    if (!m_base64Out) {
        if (size)
            if (int err = out.Write(data, size))
                ThrowErrno(err);
        return;
    }
    // Base64 lines of 64 characters with CR LF; fewer than 48 bytes wait for the next call.
    int err = 0;
    CBase64LineWriter& writer = *m_base64Out;
    if (!writer.Write(data, size) || (final && !writer.Finish())) {
        err = m_base64Error ? m_base64Error : EIO;
        ThrowErrno(err);
    }
}

void CSignedData::WriteEncoding(velmora::win::OutputFile& out, const CBlob& encoding)
{
    for (std::size_t at = 0; at < encoding.size();) {
        CheckCancel();
        const std::size_t n = std::min(kPieceSize, encoding.size() - at);
        at += n;
        Write(out, encoding.data() + at - n, n, at == encoding.size());
    }
}

// Writes the message with the content of contentFile as its eContent: the elements up to the
// eContentType with indefinite lengths, the content as one primitive OCTET STRING per piece
// inside a constructed one, then the rest of the message as it stands.
void CSignedData::AttachContent(velmora::win::OutputFile& out, const CBlob& encoding, const std::wstring& contentFile)
{
    TAVI_TRY
    {
        // Signers of a new message are completed from the digests of the content as it passes.
        const bool signWhileStreaming = SignersWaitForContent();
        std::string fields; // the elements copied before the content
        const MessagePrefix prefix = WalkMessagePrefix(encoding, [&](const unsigned char* data, std::size_t n) {
            Write(out, data, n, false);
            fields.append(reinterpret_cast<const char*>(data), n);
        });

        if (m_pProgress) // a new message streams its content (4); a decoded one gets it put in
            m_pProgress->stage.store(signWhileStreaming ? 4 : 0x2000);
        const unsigned char open[4] = {0xA0, 0x80, 0x24, 0x80};
        Write(out, open, 4, false);
        ReadFd content(contentFile);
        CBlob buffer(kPieceSize);
        std::uint64_t offset = 0;
        for (;;) {
            CheckCancel();
            const std::size_t n = content.Read(buffer, offset);
            if (n == 0)
                break;
            unsigned char octets[12];
            Write(out, octets, OctetHeader(octets, n), false);
            Write(out, buffer.data(), n, false);
            if (signWhileStreaming)
                FeedSignDigests(buffer.data(), n);
            offset += n;
            if (content.Size() > 0)
                ReportProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(content.Size()));
        }
        const CBlob* rest = &encoding;
        MessagePrefix restPrefix = prefix;
        CBlob completed;
        if (signWhileStreaming) {
            // The signatures change only what follows the eContentType (and the outer lengths).
            completed = CompleteWhileStreaming();
            std::string again;
            restPrefix = WalkMessagePrefix(completed, [&](const unsigned char* data, std::size_t n) {
                again.append(reinterpret_cast<const char*>(data), n);
            });
            if (again != fields || std::memcmp(restPrefix.definite, prefix.definite, sizeof prefix.definite) != 0)
                TAVI_THROW(CSignedData, CErrorIdSpec(528, 0), L"The signed message changed before its content");
            rest = &completed;
        }
        const unsigned char close[4] = {0, 0, 0, 0};
        Write(out, close, 4, false);
        if (restPrefix.definite[3])
            Write(out, close, 2, false); // an indefinite encapContentInfo brings its own end with the rest
        Write(out, rest->data() + restPrefix.restOffset, rest->size() - restPrefix.restOffset, false);
        for (int i = 2; i >= 0; --i)
            if (restPrefix.definite[i])
                Write(out, close, 2, false);
        Write(out, nullptr, 0, true);
    }
    TAVI_CATCH_WRAP(CSignedData, 529, std::wstring())
}

void CSignedData::RefuseInput(const std::wstring& path) const
{
    const std::string target = Narrow(path);
    for (const std::wstring* input : {&m_signedFile, &m_contentFile, &m_detachedContentFile})
        if (!input->empty() && SameFile(target, Narrow(*input)))
            TAVI_THROW(CSignedData, CErrorIdSpec(87, 2), L"The output file is an input file of the message");
}

void CSignedData::SaveToFile(const std::wstring& path, int base64, int noArmour, bool)
{
    TAVI_TRACE(L"CSignedData::SaveToFile()");
    TAVI_TRY
    {
        if (path.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(200, 0));
        if (!m_message.IsOpen())
            TAVI_THROW(CSignedData, CErrorIdSpec(207, 0));
        RefuseInput(path);
        velmora::win::OutputFile out;
        if (int err = out.Open(Narrow(path)))
            ThrowErrno(err, path);
        m_base64Error = 0;
        if (base64)
            m_base64Out = std::make_unique<CBase64LineWriter>([this, &out](const char* text, std::size_t n) {
                m_base64Error = out.Write(text, n);
                return m_base64Error == 0;
            });
        struct ResetBase64 {
            CSignedData& self;
            ~ResetBase64() { self.m_base64Out.reset(); }
        } reset{*this};
        const bool armour = base64 && !noArmour;
        if (armour) {
            if (int err = out.Write(kArmourHeader, std::strlen(kArmourHeader)))
                ThrowErrno(err);
        }
        if (m_pProgress)
            m_pProgress->stage.store(8);
        PrepareSaveSigners(m_attachOnSave && !m_contentFile.empty());
        const CBlob encoding = Encode();
        if (m_attachOnSave && !m_contentFile.empty())
            AttachContent(out, encoding, m_contentFile);
        else if (m_attachOnSave && !m_detachedContentFile.empty())
            AttachContent(out, encoding, m_detachedContentFile);
        else
            WriteEncoding(out, encoding);
        if (armour) {
            if (int err = out.Write(kArmourFooter, std::strlen(kArmourFooter)))
                ThrowErrno(err);
        }
        CheckCancel();
        if (int err = out.Commit())
            ThrowErrno(err, path);
        ReportProgress(100);
    }
    TAVI_CATCH_WRAP(CSignedData, 204, std::wstring())
}

void CSignedData::WriteContent(std::ostream* out, double progressBase)
{
    TAVI_TRY
    {
        const std::wstring& file = GetContentFileName();
        if (!m_loaded || !m_message.IsOpen() || !out || file.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(207, 0));
        ReadFd content(file);
        CBlob buffer(kPieceSize);
        std::uint64_t offset = 0;
        for (;;) {
            const std::size_t n = content.Read(buffer, offset);
            if (n == 0)
                break;
            out->write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
            if (!*out)
                TAVI_THROW(CSignedData, CErrorIdSpec(29, 2)); // ERROR_WRITE_FAULT
            offset += n;
            if (content.Size() > 0)
                ReportProgress(progressBase +
                               (static_cast<double>(offset) * 100.0 / static_cast<double>(content.Size())) / 5);
        }
        out->flush();
    }
    TAVI_CATCH_WRAP(CSignedData, 206, std::wstring())
}

void CSignedData::SaveContentToFile(const std::wstring& path)
{
    TAVI_TRY
    {
        const std::wstring& file = GetContentFileName();
        if (!m_loaded || !m_message.IsOpen() || file.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(207, 0));
        RefuseInput(path);
        velmora::win::OutputFile out;
        if (int err = out.Open(Narrow(path)))
            ThrowErrno(err, path);
        ReadFd content(file);
        CBlob buffer(kPieceSize);
        std::uint64_t offset = 0;
        for (;;) {
            CheckCancel();
            const std::size_t n = content.Read(buffer, offset);
            if (n == 0)
                break;
            if (int err = out.Write(buffer.data(), n))
                ThrowErrno(err, path);
            offset += n;
            if (content.Size() > 0)
                ReportProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(content.Size()));
        }
        if (int err = out.Commit())
            ThrowErrno(err, path);
    }
    TAVI_CATCH_WRAP(CSignedData, 206, std::wstring())
}

std::size_t CSignedData::GetCertificates(std::vector<CBlob>& out) const { return m_message.GetCertificates(out); }

std::size_t CSignedData::GetCrls(std::vector<CBlob>& out) const { return m_message.GetCrls(out); }

std::uint32_t CSignedData::GetSignerCount() const
{
    TAVI_TRY
    {
        std::uint32_t count = 0;
        m_message.GetSignerCount(&count);
        return count;
    }
    TAVI_CATCH_WRAP(CSignedData, 209, std::wstring())
}

} // namespace Tavi
