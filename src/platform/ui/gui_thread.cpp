#include "platform/ui/gui_thread.h"

#include "platform/win/platform_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <stdexcept>

namespace velmora::ui {

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnGuiThread(std::function<void()> fn, bool wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw std::logic_error("no application object: the GUI thread cannot be asked");
    if (IsGuiThread()) {
        fn();
        return;
    }
    if (wait) {
        std::exception_ptr failure;
        QMetaObject::invokeMethod(
            app,
            [&] {
                try {
                    fn();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                velmora::win::LogWarning("UI", std::string("queued GUI call failed: ") + e.what());
            } catch (...) {
                velmora::win::LogWarning("UI", "queued GUI call failed");
            }
        },
        Qt::QueuedConnection);
}

} // namespace velmora::ui
