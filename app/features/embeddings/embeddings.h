#pragma once

// What the embeddings feature offers the canvas and the settings screen:
// - semanticSearchProvider(mapId, sheetId): the sheet's SemanticSearchNotifier (updateQuery,
//   cancelBackgroundTask, clearQuery, nextResult, previousResult, selectResult,
//   retainOnlyExistingResults) and
//   its SemanticSearchState;
// - embeddingTaskProvider(): the program-wide EmbeddingTaskNotifier and its EmbeddingTaskState
//   (phase, counts, messages, etaLabel);
// - createEmbeddingEngine, canonicalQueryText, encodeEmbedding, decodeEmbedding,
//   cosineSimilarity for callers that store or compare vectors themselves.

#include "features/embeddings/embedding_core.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/embeddings/vector_codec.h"
#include "features/embeddings/embedding_task_state.h"
