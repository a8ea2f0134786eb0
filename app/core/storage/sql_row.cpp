/*
 * Lets rows find values by column name through an index held in a layout that rows can share.
 */
#include "core/storage/sql_row.h"

namespace idealoom {

SqlRowLayout::SqlRowLayout(QStringList names) : names_(std::move(names)) {
    indexByName_.reserve(names_.size());
    // Of two columns with the same name, the later position replaces the earlier.
    for (int i = 0; i < names_.size(); ++i) indexByName_.insert(names_[i], i);
}

std::optional<int> SqlRowLayout::indexOf(const QString& name) const {
    const auto found = indexByName_.constFind(name);
    if (found == indexByName_.constEnd())
        return std::nullopt;
    return *found;
}

const SqlValue& SqlRow::value(const QString& name) const {
    // An unknown name yields this shared default value.
    static const SqlValue null;
    const std::optional<int> index = layout_->indexOf(name);
    return index ? values_[static_cast<std::size_t>(*index)] : null;
}

}  // namespace idealoom
