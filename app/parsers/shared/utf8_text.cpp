#include "parsers/shared/utf8_text.h"

#include <QStringDecoder>

#include "parsers/shared/import_error.h"

namespace idealoom {

QString decodeUtf8Strict(const QByteArray& bytes, const QString& what) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ImportError(ImportError::Kind::malformedText, what + QStringLiteral(" is not valid UTF-8 text"));
    return text;
}

}  // namespace idealoom
