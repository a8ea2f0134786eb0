#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <gmock/gmock.h>
#include <stdexcept>

#include "features/embeddings/embedding_assets.h"
#include "features/embeddings/onnx_embedding_engine.h"
#include "platform/plugins/plugin_registry.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace idealoom::testing {

// A small vocabulary: the line number is the id. "map" appears twice (the later id wins) and one
// line carries spaces and a carriage return.
inline QByteArray smallVocabulary() {
    return QByteArray("[PAD]\n"         // 0
                      "[UNK]\n"         // 1
                      "[CLS]\n"         // 2
                      "[SEP]\n"         // 3
                      "mind\n"          // 4
                      "map\n"           // 5
                      "##s\n"           // 6
                      "un\n"            // 7
                      "##believ\n"      // 8
                      "##able\n"        // 9
                      "hello,\n"        // 10
                      "\n"              // 11
                      "a\n"             // 12
                      "##b\n"           // 13
                      "x\n"             // 14
                      "  spaced  \r\n"  // 15
                      "map\n");         // 16
}

class MockOnnxInference : public platform::OnnxInference {
public:
    MOCK_METHOD(bool, isAvailable, (), (const, override));
    MOCK_METHOD(int, createSession, (const QString& modelPath), (override));
    MOCK_METHOD(std::vector<platform::OnnxTensorFloat>, run,
                (int session, const std::vector<platform::OnnxTensorInt64>& inputs, const QStringList& outputNames),
                (override));
    MOCK_METHOD(void, closeSession, (int session), (override));
};

// Assets served from memory; a missing key fails like a missing file.
struct FakeAssets {
    QHash<QString, QByteArray> files{{kVocabularyAsset, smallVocabulary()}, {kModelAsset, QByteArray("model-bytes")}};

    std::function<QByteArray(const QString&)> reader() const {
        return [files = files](const QString& key) {
            if (!files.contains(key))
                throw EmbeddingAssetError("Asset not found: " + key.toStdString());
            return files.value(key);
        };
    }
};

}  // namespace idealoom::testing
