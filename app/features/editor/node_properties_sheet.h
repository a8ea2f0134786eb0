#pragma once

#include <vector>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

#include "core/models/local_date_time.h"
#include "core/models/mind_map_node.h"
#include "core/storage/ai_contribution_records.h"
#include "platform/state/async_value.h"
#include "platform/state/subscription.h"

class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace idealoom {

namespace platform {
class OverlayHost;
}

class ScrollEdgesNotifier;

// A node's AI contribution rows, newest first: the value of aiContributionsForNodeProvider.
using AiContributionRows = std::vector<DbAiContribution>;
using AiContributionsHolder = platform::AsyncHolder<AiContributionRows>;

// The read-only sheet of everything a node carries besides its title: link (`properties_link`),
// tags, attributes, details, note and its AI contributions. It shows the node as it was given
// and follows only the contribution rows. Without a research entry (`onResearch` empty) the
// "AI Research" and "Generate first note with AI" buttons are left out.
class NodePropertiesSheet : public QWidget {
    Q_OBJECT
public:
    NodePropertiesSheet(MindMapNode node, bool focusAiSection, AiContributionsHolder* contributions = nullptr,
                        std::function<void()> onResearch = {}, QWidget* parent = nullptr);
    ~NodePropertiesSheet() override;

    // Opens the sheet as a dialog that a click outside closes; resolves when it has closed.
    static QCoro::Task<void> show(platform::OverlayHost* host, MindMapNode node, bool focusAiSection,
                                  AiContributionsHolder* contributions = nullptr,
                                  std::function<void()> onResearch = {});
    using QWidget::show;

    bool isEmptyForm() const { return emptyForm_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    ScrollEdgesNotifier* scrollEdges() const { return edges_; }

private:
    void rebuild();
    void buildEmptyForm(QVBoxLayout* column);
    void buildFullForm(QVBoxLayout* column, const AiContributionRows& rows);
    QHBoxLayout* buildHeader();
    void addLinkSection(QVBoxLayout* sections, QWidget* list);
    void addTagsSection(QVBoxLayout* sections, QWidget* list);
    void addAttributesSection(QVBoxLayout* sections, QWidget* list);
    void addContentSections(QVBoxLayout* sections, QWidget* list);
    void addAiSection(QVBoxLayout* sections, QWidget* list, const AiContributionRows& rows);
    void applyLimits();
    void research();
    void closeSheet();
    void focusAi();

    MindMapNode node_;
    bool focusAiSection_;
    QPointer<AiContributionsHolder> contributions_;
    std::function<void()> onResearch_;
    ScrollEdgesNotifier* edges_;
    platform::Subscription watch_;
    QWidget* body_ = nullptr;
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> aiSection_;
    bool emptyForm_ = true;
    bool expanded_ = false;
};

// The age of a contribution: "just now", "5m ago", "3h ago", "6d ago", else "2024-05-01".
QString formatContributionAge(const LocalDateTime& addedAt, const LocalDateTime& now);

// Opens a node's link. http, https and mailto go straight to the system's handler; any other
// scheme (file:, a program's own scheme) shows the full address and asks first, so that a link
// from an imported file or a model reply cannot start a program with one click. A text that
// is no URL does nothing. True when the link was handed over.
QCoro::Task<bool> openNodeLink(platform::OverlayHost* host, QString link);

}  // namespace idealoom
