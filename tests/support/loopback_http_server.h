// A small HTTP/1.1 server on 127.0.0.1 for the network tests: one thread, one connection at a
// time, every answer closes its connection. A handler decides each answer; the server records
// every request it saw. It also serves as a forward proxy: a proxied request arrives with an
// absolute target ("GET http://host:port/path HTTP/1.1") and the handler answers it itself.
//
// Bounded: every read waits at most 5 s, a delayed answer ends early when the server stops, and
// the destructor stops the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

struct HttpServerRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const;
};

struct HttpServerResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waited before the answer is sent (ends early when the server stops).
    std::chrono::milliseconds delay{0};
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpServerResponse(const HttpServerRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;
    std::vector<HttpServerRequest> Requests() const;
    void Stop();

private:
    void Run();
    void Serve(int fd);

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    bool m_stop = false;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<HttpServerRequest> m_requests;
    std::thread m_thread;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false after the time-out.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout);

} // namespace velmora::test
