#pragma once
// Checks that run while a modal dialog is up.

#include <QDialog>
#include <QTimer>

#include <functional>

// Runs checks once the dialog's own event loop is running, and closes the dialog afterwards
// whatever they found: a check that fails returns early, before the click that would have
// closed it, and the test must then fail at once rather than wait for its time-out.
inline void WhileModal(QDialog* dialog, std::function<void()> checks) {
    QTimer::singleShot(0, dialog, [dialog, checks = std::move(checks)] {
        checks();
        if (dialog->isVisible()) dialog->reject();
    });
}
