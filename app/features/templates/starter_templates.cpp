/*
 * Turns nested literals into complete mind maps that can be saved like a map made by hand. Each
 * builder writes a tree of T values and hands it to mapFrom, which creates the ids and the
 * timestamp and lets Walk flatten the tree into a list of nodes linked by parent id. The table at
 * the end pairs the builders with the texts shown for them, and a map comes into being when its
 * `build` is called. A tree holds just titles, notes and child order, so ids and times belong in
 * mapFrom and Walk, not in the builders.
 */
#include "features/templates/starter_templates.h"

#include <QUuid>

#include "core/util/rich_html.h"

namespace idealoom {
namespace {

// A random UUID in its 36-character form with hyphens. Map, sheet and node ids come from here, so
// building the same template twice gives two maps that share no id.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Collects the flat node list during one traversal. The map id, sheet id and time are set once by
// mapFrom and stamped on each node, which keeps the nodes consistent with the map and sheet that
// are built around them afterwards.
struct Walk {
    QString mapId;
    QString sheetId;
    LocalDateTime time;
    std::vector<MindMapNode> nodes;

    // Appends the node first and then recurses, so a parent stands before its descendants in the
    // list. For study() the order starts Topic, Key concepts, Concept 1, Definitions. The id is
    // chosen by the caller because the children need it as their parent id, and for the root the
    // sheet needs it too.
    void visit(const T& node, QString id, std::optional<QString> parentId) {
        // A template note given as {} stays an absent optional, so the node gets no note at all
        // rather than an empty paragraph.
        std::optional<QString> note;
        // Stored HTML: a note is text, so it is escaped like every other text placed there.
        if (node.note)
            note = QStringLiteral("<p>") + escape(*node.note) + QStringLiteral("</p>");
        // The id is copied because the loop below still passes it to the children, while the
        // parent id is moved since this is its last use. The node reference points into the
        // template tree and not into this vector, so growth of the vector during the recursion
        // can't invalidate it.
        nodes.push_back(MindMapNode({
            .id = id,
            .mapId = mapId,
            .sheetId = sheetId,
            .parentId = std::move(parentId),
            .text = node.title,
            .noteHtml = std::move(note),
            .createdAt = time,
            .modifiedAt = time,
        }));
        // Siblings keep the order in which the template lists them. A leaf has no children, which
        // ends the recursion.
        for (const T& child : node.children)
            visit(child, newId(), id);
    }
};

// Flattens to eight nodes: the root, its five branches and one grandchild each under "Key
// concepts" and "Questions to answer".
MindMap study() {
    return mapFrom(QStringLiteral("Topic"),
                   T{"Topic",
                     "Rename this to whatever you are studying, then ask this node a question to get started.",
                     {
                         T{"Key concepts", "The handful of ideas everything else hangs off.", {T{"Concept 1", {}, {}}}},
                         T{"Definitions", "Terms you must be able to state precisely.", {}},
                         T{"Examples", "Concrete cases. If you cannot give one, you do not know it yet.", {}},
                         T{"Questions to answer",
                           "Park what you do not understand here. Ask the node.",
                           {T{"What am I still unsure about?", {}, {}}}},
                         T{"Sources", QString::fromUtf8("Where this came from \u2014 lectures, papers, links."), {}},
                     }});
}

// The texts tell the user how the program behaves, for example that undo is a single step, so they
// have to be kept in line with that behaviour. Literals with an escaped dash go through fromUtf8,
// which expects the compiler to store narrow strings as UTF-8.
MindMap tour() {
    return mapFrom(
        QStringLiteral("How Idealoom works"),
        T{"How Idealoom works",
          QString::fromUtf8("A short tour. Select any node below and open its AI chat \u2014 the answer will be about "
                            "that node, not the whole map."),
          {
              T{"Every node is an AI context",
                {},
                {
                    T{"Ask about one idea", "Chat scoped to a single node: no noise from the rest of the map.", {}},
                    T{"Notes stay attached",
                      "Generated explanations are pinned to the node they explain, instead of scrolling away in a "
                      "transcript.",
                      {}},
                }},
              T{"AI can restructure the map",
                {},
                {T{"Review before it lands",
                   QString::fromUtf8("Suggested edits are shown first. Apply or discard them as one batch \u2014 and "
                                     "undo is a single step."),
                   {}}}},
              T{"It works offline",
                {},
                {
                    T{"Local model", "Point the app at Ollama or LM Studio and nothing leaves your machine.", {}},
                    T{"Search by meaning", "Semantic search runs on-device, so it works with the network off.", {}},
                }},
              T{"Your data is yours",
                {},
                {
                    T{"Encrypted at rest", "The database is AES-256 encrypted with your passphrase.", {}},
                    T{"Stored on your device",
                      QString::fromUtf8("Maps live in a local database \u2014 no account, no cloud sync."),
                      {}},
                }},
          }});
}

// The deepest of the templates, with four levels along Book / paper, Arguments, Argument 1,
// Evidence.
MindMap reading() {
    return mapFrom(
        QStringLiteral("Book / paper"),
        T{"Book / paper",
          "Rename to the title. Read actively: fill Arguments and Counterpoints as you go.",
          {
              T{"Thesis", "What is the author actually claiming? One sentence.", {}},
              T{"Arguments",
                "The steps that support the thesis.",
                {T{"Argument 1",
                   {},
                   {T{"Evidence", QString::fromUtf8("What backs this up \u2014 and how strong is it really?"), {}}}}}},
              T{"Counterpoints", "Where it is weak, or what it ignores. The most valuable branch.", {}},
              T{"Key terms", "Vocabulary you need to follow the argument.", {}},
              T{"My takeaways", "What you would keep if you forgot everything else.", {}},
          }});
}

// One choice with its two empty branches. Each call adds three nodes, so the two calls in
// decision() put six nodes below "Options".
T option(const char* title) { return T{title, {}, {T{"Pros", {}, {}}, T{"Cons", {}, {}}}}; }

// The root and one of its branches are both titled "Decision". That is no conflict, since nodes
// are linked by id and a title is never used to find one.
MindMap decision() {
    return mapFrom(
        QStringLiteral("Decision"),
        T{"Decision",
          QString::fromUtf8("Rename to the decision you are making. Write the goal before the options \u2014 it stops "
                            "you rationalising a choice you already made."),
          {
              T{"Goal", "What does a good outcome actually look like?", {}},
              T{"Constraints", "Time, money, people, anything non-negotiable.", {}},
              T{"Options", {}, {option("Option A"), option("Option B")}},
              T{"Trade-offs", "What you are giving up whichever way you go.", {}},
              T{"Decision", QString::fromUtf8("The call, and the reason \u2014 so future-you knows why."), {}},
              T{"Next steps", "The first concrete action.", {}},
          }});
}

}  // namespace

// The title names the map and its sheet, while the root node takes its text from the tree. The
// builders therefore repeat the title in both places, and changing one of them alone makes the
// names differ.
MindMap mapFrom(const QString& title, const T& tree) {
    // The clock is read once, so the map and its nodes carry exactly the same created and modified
    // time.
    const LocalDateTime time = LocalDateTime::now();
    const QString mapId = newId();
    const QString sheetId = newId();
    // Made here rather than inside the walk because the sheet's rootNodeId below must equal the id
    // of the first node.
    const QString rootId = newId();
    Walk walk{mapId, sheetId, time, {}};
    // The missing parent marks the root. Each later visit passes a parent id, so the list holds
    // exactly one node without one.
    walk.visit(tree, rootId, std::nullopt);
    return MindMap({
        .id = mapId,
        .title = title,
        .sourceFormat = SourceFormat::native,
        .createdAt = time,
        .modifiedAt = time,
        .sheets = {Sheet({.id = sheetId, .mapId = mapId, .title = title, .rootNodeId = rootId, .displayOrder = 0})},
        .nodes = ModelList<MindMapNode>(std::move(walk.nodes)),
    });
}

// A const object at namespace scope would be private to this file; the extern declaration in the
// header is what makes it visible elsewhere. The picker shows the entries in this order, derives
// tile object names from the ids, such as template_study, and keeps references to the entries, so
// ids must stay unique and the vector must stay unchanged.
const std::vector<StarterTemplate> kStarterTemplates{
    {QStringLiteral("study"), QStringLiteral("Study / revision map"),
     QStringLiteral("Key concepts, definitions, examples, open questions"), QStringLiteral("school"), &study},
    {QStringLiteral("tour"), QStringLiteral("How Idealoom works"),
     QString::fromUtf8("A short tour \u2014 try asking one of its nodes a question"), QStringLiteral("explore"), &tour},
    {QStringLiteral("reading"), QStringLiteral("Book / paper notes"),
     QStringLiteral("Thesis, arguments, evidence, counterpoints, takeaways"), QStringLiteral("menu_book"), &reading},
    {QStringLiteral("decision"), QStringLiteral("Project / decision map"),
     QStringLiteral("Goal, options, trade-offs, decision, next steps"), QStringLiteral("fork_right"), &decision},
};

}  // namespace idealoom
