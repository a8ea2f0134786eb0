#pragma once

#include <curl/curl.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace idealoom::platform {

// One transfer of the driver: an easy handle whose CURLOPT_PRIVATE is this object.
class CurlTransfer : public QObject {
public:
    // libcurl has finished the transfer with `result`; it is still attached (detach it, or start anew).
    virtual void curlDone(CURLcode result) = 0;
    // A wake asked for from inside one of libcurl's callbacks, run once libcurl has returned.
    virtual void curlWake() = 0;

protected:
    bool wakeQueued_ = false;
    friend class CurlDriver;
};

// libcurl's multi interface on the interface thread's event loop, as its multi-socket API is meant to
// be used: a socket notifier for each socket libcurl watches and one timer for its time-outs, so that
// nothing blocks. Inside libcurl's callbacks no transfer may be added or removed, nor may the code
// that waits for one run: what a callback wakes runs once libcurl has returned (wakeAfterLibcurl).
class CurlDriver : public QObject {
public:
    // The driver of the interface thread, made at first use; it lives as long as the process.
    static CurlDriver& instance();

    void attach(CURL* easy);
    void detach(CURL* easy);
    // Lets a transfer paused by its write callback go on: libcurl may hand it what it held back at
    // once, as a callback of its own; finished transfers and wakes are handed on afterwards.
    void resume(CURL* easy);
    bool insideLibcurl() const { return depth_ > 0; }
    // Wakes are deferred inside libcurl's callbacks, and while finished transfers are handed on.
    bool defersWakes() const { return depth_ > 0 || settling_; }
    void wakeAfterLibcurl(CurlTransfer* transfer);

private:
    CurlDriver();
    class SocketWatch;

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* watch);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);
    // Lets libcurl act on `socket` (or on its time-outs), then hands finished transfers and wakes on.
    void act(curl_socket_t socket, int events);
    // Hands finished transfers and the wakes asked for inside libcurl on.
    void settle();

    CURLM* multi_;
    QTimer timer_;
    int depth_ = 0;
    bool settling_ = false;
    QList<QPointer<CurlTransfer>> woken_;
};

}  // namespace idealoom::platform
