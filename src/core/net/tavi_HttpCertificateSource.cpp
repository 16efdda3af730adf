#include "core/net/tavi_HttpCertificateSource.h"

#include "core/base/tavi_exception.h"

#include <mutex>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

std::mutex s_lock;

std::shared_ptr<CHttpCertificateSource>& Installed()
{
    static std::shared_ptr<CHttpCertificateSource> source;
    return source;
}

} // namespace

CHttpCertificateSource::~CHttpCertificateSource() = default;

std::vector<CBlob> CHttpCertificateSource::GetTrustedRoots() const { return {}; }

EVP_PKEY* CHttpCertificateSource::AcquireClientKey(const CBlob&, const std::string&) const
{
    TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(131, 0));
}

void CHttpCertificateSource::Install(std::shared_ptr<CHttpCertificateSource> source)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Installed() = std::move(source);
}

std::shared_ptr<CHttpCertificateSource> CHttpCertificateSource::Get()
{
    std::lock_guard<std::mutex> guard(s_lock);
    if (!Installed())
        Installed() = std::make_shared<CHttpCertificateSource>();
    return Installed();
}

} // namespace Tavi
