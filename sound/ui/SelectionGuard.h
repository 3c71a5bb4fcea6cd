#pragma once
// A selection model that asks before every change of a list's selection or current row, so
// that one rule decides them all: mouse presses and drags, arrows, page keys, Home and End,
// type-ahead, Ctrl+Space, and calls from code. A refused change leaves the list as it was.

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <functional>

namespace velmora {

class TGuardedSelectionModel : public QItemSelectionModel {
public:
    using QItemSelectionModel::QItemSelectionModel;

    // Asked before each change; false refuses it. Unset: every change is allowed.
    std::function<bool()> Changing;

    // Changes the program makes itself (showing a decision already taken) skip the question.
    template <class Body>
    void Unguarded(Body body) {
        ++bypass_;
        body();
        --bypass_;
    }

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        if ((index != currentIndex() || command != NoUpdate) && !allowed()) return;
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    void select(const QModelIndex& index, SelectionFlags command) override {
        if (command != NoUpdate && !allowed()) return;
        QItemSelectionModel::select(index, command);
    }
    void select(const QItemSelection& selection, SelectionFlags command) override {
        if (command != NoUpdate && !allowed()) return;
        QItemSelectionModel::select(selection, command);
    }
    void clear() override {
        if (!allowed()) return;
        QItemSelectionModel::clear();
    }
    void clearCurrentIndex() override {
        if (!allowed()) return;
        QItemSelectionModel::clearCurrentIndex();
    }
    // A reset follows the model (its rows went), not the user: never refused.
    void reset() override {
        Unguarded([this] { QItemSelectionModel::reset(); });
    }

private:
    bool allowed() const { return bypass_ > 0 || !Changing || Changing(); }
    int bypass_ = 0;
};

// Home and End of a one-column-of-rows list go to its first and last row, as in a list view,
// rather than to the first and last cell of the row; the move still goes through the guard.
// True when the event was taken.
inline bool ListViewKey(QObject* list, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Home && key->key() != Qt::Key_End) || (key->modifiers() & Qt::ControlModifier)) return false;
    QKeyEvent rows(QEvent::KeyPress, key->key(), key->modifiers() | Qt::ControlModifier, key->text());
    QCoreApplication::sendEvent(list, &rows);
    return true;
}

}  // namespace velmora
