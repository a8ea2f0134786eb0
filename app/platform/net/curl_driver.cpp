#include "platform/net/curl_driver.h"

#include <QSocketNotifier>
#include <QThread>
#include <mutex>
#include <stdexcept>

namespace idealoom::platform {

// The notifiers of one socket that libcurl watches.
class CurlDriver::SocketWatch : public QObject {
public:
    SocketWatch(curl_socket_t socket, CurlDriver* driver)
        : QObject(driver),
          read_(qintptr(socket), QSocketNotifier::Read, this),
          write_(qintptr(socket), QSocketNotifier::Write, this) {
        QObject::connect(&read_, &QSocketNotifier::activated, this,
                         [driver, socket] { driver->act(socket, CURL_CSELECT_IN); });
        QObject::connect(&write_, &QSocketNotifier::activated, this,
                         [driver, socket] { driver->act(socket, CURL_CSELECT_OUT); });
    }

    void want(int what) {
        read_.setEnabled(what & CURL_POLL_IN);
        write_.setEnabled(what & CURL_POLL_OUT);
    }

    // libcurl is done with the socket and may close it: deleted on a later turn, since this may run
    // inside one of the notifiers' own signals.
    void retire() {
        want(0);
        QObject::disconnect(&read_, nullptr, this, nullptr);
        QObject::disconnect(&write_, nullptr, this, nullptr);
        deleteLater();
    }

private:
    QSocketNotifier read_;
    QSocketNotifier write_;
};

CurlDriver& CurlDriver::instance() {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
    // Never deleted: transfers may still be let go of while the process exits.
    static CurlDriver* driver = new CurlDriver;
    Q_ASSERT(QThread::currentThread() == driver->thread());
    return *driver;
}

CurlDriver::CurlDriver() : multi_(curl_multi_init()) {
    if (!multi_)
        throw std::runtime_error("libcurl could not make its multi handle");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

void CurlDriver::attach(CURL* easy) {
    Q_ASSERT(!insideLibcurl());
    curl_multi_add_handle(multi_, easy);
}

void CurlDriver::detach(CURL* easy) {
    Q_ASSERT(!insideLibcurl());
    curl_multi_remove_handle(multi_, easy);
}

void CurlDriver::wakeAfterLibcurl(CurlTransfer* transfer) {
    if (transfer->wakeQueued_)
        return;
    transfer->wakeQueued_ = true;
    woken_.append(transfer);
}

int CurlDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void* watch) {
    auto* self = static_cast<CurlDriver*>(driver);
    auto* watched = static_cast<SocketWatch*>(watch);
    if (what == CURL_POLL_REMOVE) {
        if (watched)
            watched->retire();
        curl_multi_assign(self->multi_, socket, nullptr);
        return 0;
    }
    if (!watched) {
        watched = new SocketWatch(socket, self);
        curl_multi_assign(self->multi_, socket, watched);
    }
    watched->want(what);
    return 0;
}

int CurlDriver::onTimer(CURLM*, long timeoutMs, void* driver) {
    auto* self = static_cast<CurlDriver*>(driver);
    if (timeoutMs < 0)
        self->timer_.stop();
    else
        self->timer_.start(int(timeoutMs));
    return 0;
}

void CurlDriver::resume(CURL* easy) {
    Q_ASSERT(!insideLibcurl());
    ++depth_;
    curl_easy_pause(easy, CURLPAUSE_CONT);
    --depth_;
    settle();
}

void CurlDriver::act(curl_socket_t socket, int events) {
    int running = 0;
    ++depth_;
    curl_multi_socket_action(multi_, socket, events, &running);
    --depth_;
    if (depth_ > 0)
        return;
    settle();
}

void CurlDriver::settle() {
    int queued = 0;
    settling_ = true;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message belongs to the handle: read it before the transfer detaches.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        CurlTransfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        transfer->curlDone(result);
    }
    settling_ = false;
    // By index, and the list kept for the next turn: a wake may append to it, or run a nested turn
    // (an event loop of its own) that works through it and clears it.
    for (qsizetype i = 0; i < woken_.size(); ++i) {
        const QPointer<CurlTransfer> transfer = woken_.at(i);
        if (!transfer)
            continue;
        transfer->wakeQueued_ = false;
        transfer->curlWake();
    }
    woken_.clear();
}

}  // namespace idealoom::platform
