#include "platform/cades/cades_internal.h"

#include "platform/tsp/tsp_request.h"

#include <openssl/err.h>
#include <openssl/ts.h>

namespace velmora::cades {

using CryptoPro::PKI::TSP::Client::CRequest;
using CryptoPro::PKI::TSP::Client::CStamp;

namespace {

const wchar_t* Text(const wchar_t* text)
{
    return text ? text : L"";
}

} // namespace

Bytes RequestTimeStamp(const CADES_SIGN_PARA& para, const std::string& hashOid, const Bytes& data)
{
    const CADES_SERVICE_CONNECTION_PARA* service = para.pTspConnectionPara;
    if (!service || !service->wszUri || !*service->wszUri)
        Fail(kInvalidArg);
    CRequest request;
    request.put_TSAAddress(service->wszUri);
    if (const CADES_AUTH_PARA* auth = service->pAuthPara) {
        request.put_TSAAuthType(auth->dwAuthType);
        request.put_TSAUserName(Text(auth->wszUsername));
        request.put_TSAPassword(Text(auth->wszPassword));
        if (auth->pClientCertificate)
            request.put_ClientCertificate(auth->pClientCertificate);
    }
    if (const CADES_PROXY_PARA* proxy = para.pProxyPara; proxy && proxy->wszProxyUri && *proxy->wszProxyUri) {
        request.put_ProxyAddress(proxy->wszProxyUri);
        if (const CADES_AUTH_PARA* auth = proxy->pProxyAuthPara) {
            request.put_ProxyAuthType(auth->dwAuthType);
            request.put_ProxyUserName(Text(auth->wszUsername));
            request.put_ProxyPassword(Text(auth->wszPassword));
        }
    }
    request.put_DataHashAlg(para.szHashAlgorithm && *para.szHashAlgorithm ? para.szHashAlgorithm : hashOid.c_str());
    request.put_CertReq(true);
    request.put_UseNonce(true);
    request.AddData(data.data(), static_cast<DWORD>(data.size()));
    const CStamp stamp = request.Send(false);
    if (stamp.get_Status() > 1)
        Fail(kTimeStampFailed);
    DWORD length = 0;
    stamp.Export(nullptr, &length);
    if (length == 0)
        Fail(kTimeStampFailed);
    Bytes token(length);
    stamp.Export(token.data(), &length);
    token.resize(length);
    return token;
}

bool CheckTimeStamp(const Bytes& token, const Bytes& data, std::time_t* time)
{
    try {
        CStamp stamp;
        stamp.Import(token.data(), static_cast<DWORD>(token.size()), nullptr);
        const std::optional<std::string> oid = stamp.get_DataHashAlgOID();
        if (!oid)
            return false;
        const Bytes digest = Digest(DigestOf(*oid), data);
        const std::vector<BYTE> imprint(digest.begin(), digest.end());
        if (stamp.Verify(nullptr, &imprint) != 0)
            return false;
        if (time) {
            const SYSTEMTIME st = stamp.get_Time().getSystemTime();
            std::tm tm{};
            tm.tm_year = st.wYear - 1900;
            tm.tm_mon = st.wMonth - 1;
            tm.tm_mday = st.wDay;
            tm.tm_hour = st.wHour;
            tm.tm_min = st.wMinute;
            tm.tm_sec = st.wSecond;
            *time = timegm(&tm);
        }
        return true;
    } catch (const velmora::pkiclient::ClientError&) {
        return false;
    } catch (const Failure&) {
        return false;
    }
}

} // namespace velmora::cades
