#include "core/cms/tavi_MessageBio.h"

#include "core/cms/tavi_MessageSource.h"

#include <openssl/bio.h>

namespace Tavi {

namespace {

int MessageRead(BIO* bio, char* buffer, size_t size, size_t* done)
{
    auto* context = static_cast<CMessageBio*>(BIO_get_data(bio));
    *done = 0;
    if (context->error || context->source == nullptr)
        return 0;
    try {
        *done = context->source->Read(buffer, size);
        return *done > 0 ? 1 : 0;
    } catch (...) {
        context->error = std::current_exception();
        return 0;
    }
}

int MessageWrite(BIO* bio, const char* data, size_t size, size_t* done)
{
    auto* context = static_cast<CMessageBio*>(BIO_get_data(bio));
    *done = 0;
    if (context->error || !context->writer)
        return 0;
    try {
        if (!context->writer(data, size))
            return 0;
        *done = size;
        return 1;
    } catch (...) {
        context->error = std::current_exception();
        return 0;
    }
}

long MessageCtrl(BIO* bio, int cmd, long, void*)
{
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF: {
        auto* context = static_cast<CMessageBio*>(BIO_get_data(bio));
        if (context->error || context->source == nullptr)
            return 1;
        try {
            return context->source->AtEnd() ? 1 : 0;
        } catch (...) {
            return 1;
        }
    }
    default:
        return 0;
    }
}

} // namespace

velmora::ossl::BioPtr CMessageBio::NewBio()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "message stream");
        BIO_meth_set_read_ex(m, MessageRead);
        BIO_meth_set_write_ex(m, MessageWrite);
        BIO_meth_set_ctrl(m, MessageCtrl);
        return m;
    }();
    velmora::ossl::BioPtr bio(BIO_new(method));
    if (bio) {
        BIO_set_data(bio.get(), this);
        BIO_set_init(bio.get(), 1);
    }
    return bio;
}

} // namespace Tavi
