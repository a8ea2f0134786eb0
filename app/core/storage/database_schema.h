#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace idealoom {

class SqlConnection;
class SqlTable;

// The schema this program writes (version 8 in the user version) and the opening check that
// brings every file to it: creation of a new file, or the upgrade steps an older file lacks. Each
// step checks the file first, so a step that ran half-way before may run again.
class DatabaseSchema {
public:
    static constexpr int version = 8;

    static QString nodeChatIndexStatement();
    static QString mapChatIndexStatement();
    // The nodes that still lack a position, by map: few once every map is placed, so the position
    // migration finds its work without reading the nodes table. Made at every opening where the
    // nodes table exists; a file without it stays readable by any build.
    static QString unpositionedNodesIndexStatement();
    // The nine tables in their order of creation.
    static const std::vector<const SqlTable*>& tables();
    static const SqlTable& table(const QString& name);

    // Runs on every new connection before any caller's statement; it also makes, where their
    // tables exist, the placement index and the indexes by map or sheet id that every read of one
    // map goes through (without them each read walks every map's rows, and opening a small map
    // costs what the whole library holds); a failure leaves what was already made and the old
    // version, and goes to the caller.
    static void runOpeningCheck(SqlConnection& connection);

    static int storedVersion(SqlConnection& connection);
    static bool tableExists(SqlConnection& connection, const QString& table);
    static bool columnExists(SqlConnection& connection, const QString& table, const QString& column);
};

}  // namespace idealoom
