#pragma once
// The contact panel as the main window holds it: the list and its buttons in an 800 by 288 frame.

#include "mail/ui/ContactList.h"

#include <QFrame>
#include <QWidget>

namespace velmora {

struct ContactPanel {
    QWidget window;
    QFrame* panel = new QFrame(&window);
    TContactList* list;
    ContactPanel() {
        window.resize(800, 288);
        panel->setGeometry(0, 0, 800, 288);
        list = new TContactList(panel, &window);
    }
};

}  // namespace velmora
