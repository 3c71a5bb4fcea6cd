#pragma once
// The contact list of steps 5 to 7: the list view with its check boxes and the buttons beside
// it. The rows live in the list view; the file and the rules are in Contacts.h.

#include "mail/Contacts.h"

#include <QWidget>
#include <functional>

class QFontMetrics;
class QPushButton;
class QTableWidget;

namespace velmora {

// The six column widths of the contact list in this font: the times and the address as wide as
// their usual contents, the name columns (then the address) narrower where room is short, down
// to their usual contents. room: the width the columns have together.
void FitContactColumns(const QFontMetrics& fm, int room, int* widths);

class TContactImporter;
class TfrmNewContact;

class TContactList : public QWidget {
    Q_OBJECT
public:
    // Fills panel; dialogParent owns the contact dialog (the main window).
    TContactList(QWidget* panel, QWidget* dialogParent);

    QTableWidget* listviewContactList = nullptr;
    QPushButton* btnNew = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnImport = nullptr;
    QPushButton* btnSelectAll = nullptr;
    QPushButton* btnUnselectAll = nullptr;
    TfrmNewContact* frmNewContact = nullptr;
    TContactImporter* contactImporter = nullptr;

    int SortColumn = 0;
    // The row whose mail is being transferred, or -1.
    int SendingRow = -1;
    // Whether a click on a column header sorts (the main window's command lock). Unset: always.
    std::function<bool()> SortingAllowed;

    // "Contact.ini" at SideFilePath: rows appended, the first selected when any were read. A file
    // that was refused at load (too large, not a regular file) is left as it is by the save.
    void LoadContacts();
    bool SaveContacts() const;

    int Count() const;
    Contact ContactAt(int row) const;
    QList<Contact> Contacts() const;
    void AddContact(const Contact& contact);
    // Appends many rows at once (an imported address book) without a redraw for each.
    void AddContacts(const QList<Contact>& contacts);
    void SetContactAt(int row, const Contact& contact);
    QList<int> TickedRows() const;

    bool HasSelectedContact() const;
    int SelectedRow() const;  // -1 when none
    void SelectRow(int row);
    // The selected row's name, nick name and address; returns its index (-1 when none).
    int GetSelectedContact(QString* name, QString* nickName, QString* email) const;

    void MarkContactBuilt(int row);
    void MarkContactSending(int row);
    // note, when given, follows the time (how the mail went).
    void MarkContactSent(int row, const QString& note = {});
    void ClearContactSent(int row);

    // Enables or disables the buttons (Import stays off while an import runs); header sorting
    // follows SortingAllowed.
    void SetCommandsEnabled(bool on);
    // Sorts ascending by column; the selected contact stays selected.
    void SortByColumn(int column);

public slots:
    void btnNewClick();
    void btnEditClick();
    void btnRemoveClick();
    void btnClearClick();
    void btnImportClick();
    void btnSelectAllClick();
    void btnUnselectAllClick();
    void listviewContactListColumnClick(int column);

private:
    void setRow(int row, const Contact& contact);
    void setCell(int row, int column, const QString& text);
    void setAllTicks(bool on);
};

}  // namespace velmora
