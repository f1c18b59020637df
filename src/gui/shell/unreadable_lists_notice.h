#pragma once
// The box that tells the user at start-up which list files could not be read, where they were
// kept, and that campaigns wait for an OK. UI thread only.
#include <QString>
#include <functional>
#include <optional>

#include "model/suppression_lists.h"

class QMessageBox;
class QWidget;

namespace quorvel {

using ListProblem = std::optional<SuppressionLists::LoadProblem>;

// The box's text; empty when both lists were read.
QString unreadable_lists_text(const ListProblem& unsubscribed, const ListProblem& replied);

// Opens the warning box over `parent` without blocking (modal to the window) when a list was
// unreadable; `acknowledged` runs once it is closed, by OK or otherwise. Null when there was
// nothing to tell (and `acknowledged` is not called).
QMessageBox* open_unreadable_lists_notice(QWidget* parent, const ListProblem& unsubscribed,
                                          const ListProblem& replied, std::function<void()> acknowledged);

inline constexpr const char* kUnreadableListsNotice = "unreadable_lists";

}  // namespace quorvel
