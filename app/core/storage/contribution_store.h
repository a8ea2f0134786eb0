#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/storage/ai_contribution_records.h"

namespace idealoom {

class StoreConnection;

// What the AI added to nodes, over the database's one connection; statements run as
// AppDatabase's do.
class ContributionStore {
public:
    explicit ContributionStore(StoreConnection& database) : database_(database) {}
    ContributionStore(const ContributionStore&) = delete;
    ContributionStore& operator=(const ContributionStore&) = delete;

    // Insert-or-update by id.
    QCoro::Task<void> insert(const AiContributionsCompanion& record);
    // The same for every record, in one transaction: all of them or none.
    QCoro::Task<void> insertAll(const std::vector<AiContributionsCompanion>& records);
    // In one transaction; an empty list runs no statement.
    QCoro::Task<void> remove(const QStringList& ids);
    // Newest first, of every map with that node id.
    QCoro::Task<std::vector<DbAiContribution>> forNode(const QString& nodeId);
    QCoro::Task<bool> nodeHasAny(const QString& nodeId);
    QCoro::Task<QSet<QString>> nodeIdsOfMap(const QString& mapId);

private:
    StoreConnection& database_;
};

}  // namespace idealoom
