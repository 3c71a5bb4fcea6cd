/*
 * Builds and runs the contact panel: a table of contacts with a checkable Use column and text
 * columns, and a column of command buttons to its right. The table itself holds the contacts;
 * every read (ContactAt, Contacts, TickedRows) goes back to its cells, and every row is filled
 * through setRow and setCell. Column widths are fitted once, at construction, to the panel's size
 * at that moment, and the buttons are centred in the space the list leaves. Imports run through
 * the attached importer, which appends rows in slices through AddContacts and shares the import
 * button's state with SetCommandsEnabled.
 */
#include "ContactList.h"

#include "ContactImporter.h"
#include "NewContact.h"
#include "core/Definition.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace velmora {

namespace {

// The default caption and width in pixels of one column, indexed by the column constants.
struct ColumnInfo {
    const char* caption;
    int width;
};
constexpr ColumnInfo Columns[ContactColumnCount] = {
    {"Use", 36}, {"Name", 140}, {"Nick name", 100}, {"Addressee's email", 140}, {"Build time", 118}, {"Date of sending", 118},
};

// The buttons beside the list, with a margin on either side; the list takes the rest.
constexpr int ButtonWidth = 88;
constexpr int ButtonColumnWidth = ButtonWidth + 12;

}  // namespace

// Fills widths with one width per column for a list whose columns have room pixels: defaults
// first, then widened to fit their contents, then cut back in a fixed order only where their sum
// exceeds room. The result can still exceed room when the columns have nothing more to give.
void FitContactColumns(const QFontMetrics& fm, int room, int* widths) {
    // What a cell needs beyond its text: the item's margins on both sides and the grid line.
    const int pad = 8;
    auto fit = [&](const QString& text) { return fm.horizontalAdvance(text) + pad; };
    for (int c = 0; c < ContactColumnCount; ++c) widths[c] = Columns[c].width;
    // The two times as wide as a date and time of this locale (the widest month and hour), a
    // long everyday address in full.
    const int time = fit(NowText(QDateTime(QDate(2026, 12, 28), QTime(20, 58, 58))));
    widths[ColumnBuildTime] = std::max(widths[ColumnBuildTime], time);
    widths[ColumnDateSend] = std::max(widths[ColumnDateSend], time);
    widths[ColumnEmail] = std::max(widths[ColumnEmail], fit(QStringLiteral("firstname.lastname@example.com")));
    // Where that is more than the list has room for, the name columns give what they can
    // spare beyond their usual contents, then the address down to its old width: a list that
    // scrolls sideways would cut the last column instead.
    int over = -room;
    // over is how many pixels the columns exceed room by; zero or less means everything fits and
    // nothing is cut.
    for (int c = 0; c < ContactColumnCount; ++c) over += widths[c];
    const struct {
        int column;
        int least;
    } spare[] = {{ColumnNickName, std::max(fit(QLatin1String(Columns[ColumnNickName].caption)), fit(QStringLiteral("Nickname")))},
                 {ColumnName, fit(QStringLiteral("Firstname Lastname"))},
                 {ColumnEmail, Columns[ColumnEmail].width}};
    // Each column gives at most what lies above its least, so none shrinks below it. For example,
    // if the widths sum to 700 and room is 650, over is 50: a nickname column of 100 with a least
    // of 70 gives 30, and the remaining 20 come from the name column when it has that much above
    // its least.
    for (const auto& s : spare) {
        if (over <= 0) break;
        const int give = std::min(over, std::max(0, widths[s.column] - s.least));
        widths[s.column] -= give;
        over -= give;
    }
}

TContactList::TContactList(QWidget* panel, QWidget* dialogParent) : QWidget(panel) {
    setObjectName(QStringLiteral("contactList"));
    setGeometry(panel->rect());

    listviewContactList = new QTableWidget(0, ContactColumnCount, this);
    listviewContactList->setObjectName(QStringLiteral("listviewContactList"));
    // A little smaller than the window's text, so that a date and time fit the narrow columns.
    QFont listFont = listviewContactList->font();
    listFont.setPointSizeF(listFont.pointSizeF() * 0.9);
    listviewContactList->setFont(listFont);
    listviewContactList->horizontalHeader()->setFont(listFont);
    // The frame on both sides plus a vertical scroll bar's width, so that the columns still fit
    // when the list scrolls.
    const int listChrome = 2 * listviewContactList->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int columnWidth[ContactColumnCount];
    FitContactColumns(QFontMetrics(listFont), width() - ButtonColumnWidth - listChrome, columnWidth);
    int listWidth = listChrome;
    for (int w : columnWidth) listWidth += w;
    // Capped so that the list never reaches into the button column, even when FitContactColumns
    // could not cut enough.
    listWidth = std::min(listWidth, width() - ButtonColumnWidth);
    listviewContactList->setGeometry(0, 0, listWidth, height());
    listviewContactList->setSelectionBehavior(QAbstractItemView::SelectRows);
    listviewContactList->setSelectionMode(QAbstractItemView::SingleSelection);
    // No editing in place: changes go through the New and Edit dialogs.
    listviewContactList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listviewContactList->setShowGrid(true);
    listviewContactList->setWordWrap(false);
    listviewContactList->setTabKeyNavigation(false);
    listviewContactList->verticalHeader()->hide();
    listviewContactList->verticalHeader()->setDefaultSectionSize(20);
    listviewContactList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = listviewContactList->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    // No stretching, so the fitted widths are kept as they are.
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    for (int c = 0; c < ContactColumnCount; ++c) {
        auto* h = new QTableWidgetItem(QLatin1String(Columns[c].caption));
        h->setTextAlignment(c == ColumnUse ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment(Qt::AlignCenter));
        listviewContactList->setHorizontalHeaderItem(c, h);
        listviewContactList->setColumnWidth(c, columnWidth[c]);
    }
    // A header click sorts by that column unless SortingAllowed refuses it.
    connect(header, &QHeaderView::sectionClicked, this, &TContactList::listviewContactListColumnClick);

    struct ButtonInfo {
        QPushButton** button;
        const char* name;
        const char* caption;
        const char* hint;
        void (TContactList::*click)();
    };
    const ButtonInfo buttons[] = {
        {&btnNew, "btnNew", "New", "Add new contact information", &TContactList::btnNewClick},
        {&btnEdit, "btnEdit", "Edit", "Edit contact information", &TContactList::btnEditClick},
        {&btnRemove, "btnRemove", "Remove", "Remove contact information", &TContactList::btnRemoveClick},
        {&btnClear, "btnClear", "Clear", "Remove all contact information", &TContactList::btnClearClick},
        {&btnImport, "btnImport", "Import", "Import contacts from a vCard or CSV file", &TContactList::btnImportClick},
        {&btnSelectAll, "btnSelectAll", "Select all", "Select all contact information", &TContactList::btnSelectAllClick},
        {&btnUnselectAll, "btnUnselectAll", "Unselect all", "Unselect all contact information",
         &TContactList::btnUnselectAllClick},
    };
    const int buttonWidth = ButtonWidth;
    // The buttons are centred in the space to the right of the list. With a width of 800 and a
    // list of 700, left is 700 + (800 - 700 - 88) / 2 = 706.
    const int left = listWidth + (width() - listWidth - buttonWidth) / 2;
    int y = 10;
    for (const ButtonInfo& b : buttons) {
        auto* button = new QPushButton(QLatin1String(b.caption), this);
        button->setObjectName(QLatin1String(b.name));
        button->setToolTip(QLatin1String(b.hint));
        button->setGeometry(left, y, buttonWidth, 28);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.click);
        *b.button = button;
        // The buttons are 28 pixels high and placed every 36 pixels from y = 10, leaving 8 between
        // them; the seventh starts at 226.
        y += 36;
    }

    frmNewContact = new TfrmNewContact(dialogParent);
    // The importer is a child of this panel and is destroyed with it.
    contactImporter = new TContactImporter(this);
}

void TContactList::LoadContacts() {
    // Appends to any rows already present rather than replacing them; the first row is selected
    // only when the file gave at least one contact.
    const QList<Contact> loaded = velmora::LoadContacts(SideFilePath(ContactFileName));
    AddContacts(loaded);
    if (!loaded.isEmpty()) SelectRow(0);
}

bool TContactList::SaveContacts() const { return velmora::SaveContacts(SideFilePath(ContactFileName), Contacts()); }

int TContactList::Count() const { return listviewContactList->rowCount(); }

Contact TContactList::ContactAt(int row) const {
    Contact c;
    // A row out of range gives a default-constructed Contact. A missing cell reads as empty text,
    // and a missing Use item reads as unticked.
    if (row < 0 || row >= Count()) return c;
    auto text = [&](int column) {
        const QTableWidgetItem* item = listviewContactList->item(row, column);
        return item ? item->text() : QString();
    };
    const QTableWidgetItem* use = listviewContactList->item(row, ColumnUse);
    c.Use = use && use->checkState() == Qt::Checked;
    c.Name = text(ColumnName);
    c.NickName = text(ColumnNickName);
    c.Email = text(ColumnEmail);
    c.BuildTime = text(ColumnBuildTime);
    c.DateSend = text(ColumnDateSend);
    return c;
}

QList<Contact> TContactList::Contacts() const {
    QList<Contact> all;
    for (int row = 0; row < Count(); ++row) all.append(ContactAt(row));
    return all;
}

void TContactList::AddContact(const Contact& contact) {
    const int row = Count();
    listviewContactList->insertRow(row);
    setRow(row, contact);
}

void TContactList::AddContacts(const QList<Contact>& contacts) {
    if (contacts.isEmpty()) return;
    const int first = Count();
    // All rows for the batch are made with a single setRowCount, and painting is held off until
    // they are filled. A slice of 2000 imported contacts therefore costs one resize and one
    // repaint.
    listviewContactList->setUpdatesEnabled(false);
    listviewContactList->setRowCount(first + int(contacts.size()));
    for (int i = 0; i < contacts.size(); ++i) setRow(first + i, contacts[i]);
    listviewContactList->setUpdatesEnabled(true);
}

void TContactList::SetContactAt(int row, const Contact& contact) {
    if (row >= 0 && row < Count()) setRow(row, contact);
}

void TContactList::setRow(int row, const Contact& contact) {
    // The Use item is made anew on each call, and setItem replaces the row's previous one; the
    // text columns reuse their items through setCell.
    auto* use = new QTableWidgetItem;
    use->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    use->setCheckState(contact.Use ? Qt::Checked : Qt::Unchecked);
    listviewContactList->setItem(row, ColumnUse, use);
    // Every column after Use takes its text from ContactColumnText.
    for (int c = ColumnName; c < ContactColumnCount; ++c) setCell(row, c, ContactColumnText(contact, c));
}

void TContactList::setCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = listviewContactList->item(row, column);
    // The first write to a cell makes its item: selectable but not editable, and centred.
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setTextAlignment(Qt::AlignCenter);
        listviewContactList->setItem(row, column, item);
    }
    item->setText(text);
    // A text longer than its column is there in full under the pointer.
    item->setToolTip(text);
}

// Relies on every row having its Use item, which setRow gives to each row it fills.
QList<int> TContactList::TickedRows() const {
    QList<int> rows;
    for (int row = 0; row < Count(); ++row)
        if (listviewContactList->item(row, ColumnUse)->checkState() == Qt::Checked) rows.append(row);
    return rows;
}

bool TContactList::HasSelectedContact() const { return SelectedRow() >= 0; }

int TContactList::SelectedRow() const {
    const QModelIndexList rows = listviewContactList->selectionModel()->selectedRows();
    // With single selection there is at most one selected row; the result is -1 when there is
    // none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TContactList::SelectRow(int row) {
    if (row < 0 || row >= Count()) {
        listviewContactList->clearSelection();
        return;
    }
    listviewContactList->selectRow(row);
}

int TContactList::GetSelectedContact(QString* name, QString* nickName, QString* email) const {
    const int row = SelectedRow();
    if (row < 0) return -1;
    const Contact c = ContactAt(row);
    *name = c.Name;
    *nickName = c.NickName;
    *email = c.Email;
    return row;
}

// A fresh build stamps its time and empties the sending column, so the row no longer shows an
// earlier send.
void TContactList::MarkContactBuilt(int row) {
    if (row < 0 || row >= Count()) return;
    setCell(row, ColumnBuildTime, NowText());
    setCell(row, ColumnDateSend, QString());
}

void TContactList::MarkContactSending(int row) {
    if (row < 0 || row >= Count()) return;
    // SendingRow records which row is now being sent.
    SendingRow = row;
    setCell(row, ColumnDateSend, SendingStatusText);
}

void TContactList::MarkContactSent(int row, const QString& note) {
    // When a note is given, it follows the time after one space.
    if (row >= 0 && row < Count()) setCell(row, ColumnDateSend, note.isEmpty() ? NowText() : NowText() + QLatin1Char(' ') + note);
}

void TContactList::ClearContactSent(int row) {
    if (row >= 0 && row < Count()) setCell(row, ColumnDateSend, QString());
}

void TContactList::SetCommandsEnabled(bool on) {
    for (QPushButton* b : {btnNew, btnEdit, btnRemove, btnClear, btnSelectAll, btnUnselectAll}) b->setEnabled(on);
    // Import stays off while an import runs, even when the other commands are enabled. When the
    // import finishes, the importer sets the button from btnNew's state.
    btnImport->setEnabled(on && !contactImporter->Running());
}

void TContactList::SortByColumn(int column) {
    if (column < 0 || column >= ContactColumnCount) return;
    // SortColumn records the column that was sorted last.
    SortColumn = column;
    const QList<Contact> rows = Contacts();
    const int selected = SelectedRow();
    // order[i] is the index, among the old rows, of the contact that goes to row i. Rows are
    // rewritten in place and never inserted or removed.
    const QList<int> order = SortedOrder(rows, column);
    int newSelected = -1;
    for (int i = 0; i < order.size(); ++i) {
        setRow(i, rows[order[i]]);
        // The selection follows its contact: with row 2 selected and order [2, 0, 1], that contact
        // lands at row 0, and row 0 is selected. With nothing selected, selected is -1 and matches
        // no index, so SelectRow(-1) clears the selection.
        if (order[i] == selected) newSelected = i;
    }
    SelectRow(newSelected);
}

void TContactList::listviewContactListColumnClick(int column) {
    // Without a SortingAllowed callback, every header click sorts.
    if (SortingAllowed && !SortingAllowed()) return;
    SortByColumn(column);
}

void TContactList::btnNewClick() {
    QString name, nickName, email;
    // Cancelling the dialog adds nothing. A new contact keeps Contact's default tick and times.
    if (!frmNewContact->ExecuteNew(&name, &nickName, &email)) return;
    Contact c;
    c.Name = name;
    c.NickName = nickName;
    c.Email = email;
    AddContact(c);
}

void TContactList::btnEditClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    Contact edited = ContactAt(row);
    // Only the three edited fields are taken from the dialog's copy.
    if (!frmNewContact->ExecuteEdit(&edited.Name, &edited.NickName, &edited.Email)) return;
    Contact c = ContactAt(row);  // the tick and both times as they are now
    c.Name = edited.Name;
    c.NickName = edited.NickName;
    c.Email = edited.Email;
    SetContactAt(row, c);
}

void TContactList::btnRemoveClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    listviewContactList->removeRow(row);
    // The selection is cleared so that no neighbouring row becomes the one that Edit and Remove
    // act on.
    listviewContactList->clearSelection();
}

// Removes every row at once, without asking the user.
void TContactList::btnClearClick() { listviewContactList->setRowCount(0); }
void TContactList::btnImportClick() { contactImporter->Start(); }

void TContactList::setAllTicks(bool on) {
    // Ticks or unticks every row and leaves the selection as it is.
    for (int row = 0; row < Count(); ++row) listviewContactList->item(row, ColumnUse)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void TContactList::btnSelectAllClick() { setAllTicks(true); }
void TContactList::btnUnselectAllClick() { setAllTicks(false); }

}  // namespace velmora
