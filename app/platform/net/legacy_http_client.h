#pragma once

#include "platform/net/http_client.h"

namespace idealoom::platform {

// The hand-written HTTP/1.1 client (QTcpSocket and QSslSocket) that HttpClient's libcurl transfers
// replaced, kept only until the benchmarks have measured the two in the same run.
class LegacyHttpClient {
public:
    using Options = HttpClient::Options;

    LegacyHttpClient();
    explicit LegacyHttpClient(Options options);

    const Options& options() const;
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpStream> open(HttpRequest request);
    QCoro::Task<void> download(HttpRequest request, QString path, DownloadProgressFn progress = {});

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace idealoom::platform
