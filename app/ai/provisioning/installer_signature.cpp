#include "ai/provisioning/local_runtime_installer.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "platform/os/code_signature.h"

namespace idealoom {

namespace {

// A coroutine of its own, not a coroutine lambda: the verifier that calls it may be gone before the
// check ends, and a lambda's coroutine reads its captures through the lambda.
QCoro::Task<std::optional<QString>> checkSignature(QString path, QString expectedSigner) {
    // Revocation checks reach the network: off the interface thread. The future is named: awaiting
    // a temporary in `co_return co_await` made g++ 12 destroy this coroutine's parameters twice.
    QFuture<std::optional<QString>> checking = QtConcurrent::run(
        [path, expectedSigner] { return platform::codeSignatureRefusal(path, expectedSigner); });
    const std::optional<QString> refusal = co_await checking;
    co_return refusal;
}

}  // namespace

InstallerVerifier platformInstallerVerifier(QString expectedSigner) {
    return [expectedSigner](QString path) { return checkSignature(std::move(path), expectedSigner); };
}

}  // namespace idealoom
