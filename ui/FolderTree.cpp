#include "FolderTree.h"

#include "Platform.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace velmora {

// Names as a file manager orders them: runs of digits by their value, letters without regard
// to case; names that still compare equal get a fixed order, so that every listing orders alike.
bool FolderNameLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit()) ++ie;
            while (je < b.size() && b[je].isDigit()) ++je;
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0')) ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0')) ++js;
            if (ie - is != je - js) return ie - is < je - js;
            for (qsizetype k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
            i = ie;
            j = je;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

namespace {

// The visible sub-folders of a folder, in order. Runs on a worker.
QStringList ListFolders(const QString& path) {
    QStringList names;
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    std::sort(names.begin(), names.end(), FolderNameLess);
    return names;
}

QString ChildPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Looked up once for the whole run. Kept past the application's end on purpose: an icon's
// pixmaps must not be freed after the window system has gone.
const QIcon& StyleIcon(QStyle::StandardPixmap which) {
    static auto* icons = new QHash<int, QIcon>;
    auto it = icons->find(int(which));
    if (it == icons->end()) it = icons->insert(int(which), QApplication::style()->standardIcon(which));
    return *it;
}

}  // namespace

struct FolderModel::Node {
    QString name;
    QString path;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    bool listed = false;  // a listing has been merged at least once
    quint64 ticket = 0;   // the listing under way, 0 when none
    // Asked for by path: kept while the folder exists, even where a listing leaves it out (a
    // hidden folder, or one that was made after the listing began).
    bool pinned = false;

    void Renumber(size_t from = 0) {
        for (size_t i = from; i < children.size(); ++i) children[i]->row = int(i);
    }
};

FolderModel::FolderModel(const std::vector<Root>& roots, QObject* parent)
    : QAbstractItemModel(parent), mailbox_(std::make_shared<PostBox>(this)) {
    for (const Root& r : roots) {
        auto node = std::make_unique<Node>();
        node->name = r.name;
        node->path = QDir::cleanPath(r.path);
        node->row = int(roots_.size());
        roots_.push_back(std::move(node));
        rootIcons_.push_back(r.icon);
    }
}

FolderModel::~FolderModel() { mailbox_->Close(); }

const QIcon& FolderModel::FolderIcon() { return StyleIcon(QStyle::SP_DirIcon); }

bool FolderModel::before(const QString& a, const QString& b) const { return FolderNameLess(a, b); }

FolderModel::Node* FolderModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderModel::indexOf(const Node* node) const {
    return node ? createIndex(node->row, 0, const_cast<Node*>(node)) : QModelIndex();
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    const Node* p = nodeOf(parent);
    const auto& list = p ? p->children : roots_;
    if (row >= int(list.size())) return {};
    return createIndex(row, 0, list[size_t(row)].get());
}

QModelIndex FolderModel::parent(const QModelIndex& child) const {
    const Node* n = nodeOf(child);
    return n ? indexOf(n->parent) : QModelIndex();
}

int FolderModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const Node* p = nodeOf(parent);
    return int(p ? p->children.size() : roots_.size());
}

int FolderModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderModel::hasChildren(const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    if (!p) return !roots_.empty();
    // Until it has been listed, a folder may hold others.
    return !p->listed || !p->children.empty();
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    const Node* n = nodeOf(index);
    if (!n) return {};
    switch (role) {
    case Qt::DisplayRole:
        return n->name;
    case Qt::ToolTipRole:
    case FilePathRole:
        return n->path;
    case Qt::DecorationRole:
        return n->parent ? FolderIcon() : rootIcons_[size_t(n->row)];
    default:
        return {};
    }
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool FolderModel::canFetchMore(const QModelIndex& parent) const {
    const Node* n = nodeOf(parent);
    return n && !n->listed && !n->ticket;
}

void FolderModel::fetchMore(const QModelIndex& parent) {
    if (Node* n = nodeOf(parent); n && !n->listed) startListing(n);
}

void FolderModel::Refresh(const QModelIndex& index) {
    if (Node* n = nodeOf(index)) startListing(n);
}

QString FolderModel::FilePath(const QModelIndex& index) const {
    const Node* n = nodeOf(index);
    return n ? n->path : QString();
}

void FolderModel::startListing(Node* node) {
    if (node->ticket) return;
    node->ticket = ++lastTicket_;
    pending_.insert(node->ticket, node);
    // A folder on a slow or dead disk holds up only its own worker.
    std::thread([box = mailbox_, path = node->path, ticket = node->ticket, this] {
        // The listing is handed over on the model's thread, and dropped once the model has gone.
        box->Call([this, ticket, names = ListFolders(path)] { listed(ticket, names); });
    })
        .detach();
}

void FolderModel::listed(quint64 ticket, const QStringList& names) {
    Node* node = pending_.take(ticket);
    if (!node) return;  // its node has gone meanwhile
    node->ticket = 0;
    node->listed = true;
    merge(node, names);
    emit FolderListed(indexOf(node));
}

void FolderModel::forgetListings(Node* node) {
    if (node->ticket) pending_.remove(node->ticket);
    for (auto& c : node->children) forgetListings(c.get());
}

// Brings the node's rows in line with a listing: rows that went are removed and new ones
// inserted, each run of them in one step; rows that stay keep their nodes (and what is known
// below them), so an open branch stays open.
void FolderModel::merge(Node* node, QStringList names) {
    for (const auto& c : node->children) {
        if (!c->pinned || names.contains(c->name) || !QFileInfo(c->path).isDir()) continue;
        const auto at = std::lower_bound(names.begin(), names.end(), c->name,
                                         [this](const QString& a, const QString& b) { return before(a, b); });
        names.insert(at, c->name);
    }
    const QSet<QString> present(names.begin(), names.end());
    const QModelIndex parentIndex = indexOf(node);
    auto& children = node->children;
    for (int i = int(children.size()) - 1; i >= 0; --i) {
        if (present.contains(children[size_t(i)]->name)) continue;
        const int last = i;
        while (i > 0 && !present.contains(children[size_t(i - 1)]->name)) --i;
        beginRemoveRows(parentIndex, i, last);
        for (int k = i; k <= last; ++k) forgetListings(children[size_t(k)].get());
        children.erase(children.begin() + i, children.begin() + last + 1);
        node->Renumber(size_t(i));
        endRemoveRows();
    }
    QSet<QString> existing;
    for (const auto& c : children) existing.insert(c->name);
    size_t k = 0;
    for (qsizetype j = 0; j < names.size();) {
        if (existing.contains(names[j])) {
            while (k < children.size() && children[k]->name != names[j]) ++k;
            if (k < children.size()) ++k;
            ++j;
            continue;
        }
        const qsizetype start = j;
        while (j < names.size() && !existing.contains(names[j])) ++j;
        const int count = int(j - start);
        beginInsertRows(parentIndex, int(k), int(k) + count - 1);
        std::vector<std::unique_ptr<Node>> run;
        run.reserve(size_t(count));
        for (qsizetype s = start; s < j; ++s) {
            auto n = std::make_unique<Node>();
            n->name = names[s];
            n->path = ChildPath(node->path, names[s]);
            n->parent = node;
            run.push_back(std::move(n));
        }
        children.insert(children.begin() + qsizetype(k), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
        node->Renumber(k);
        endInsertRows();
        k += size_t(count);
    }
}

QModelIndex FolderModel::IndexOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) return {};
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    Node* best = nullptr;
    for (const auto& r : roots_) {
        const QString& root = r->path;
        const bool inside = clean == root || root == QLatin1String("/") || clean.startsWith(root + QLatin1Char('/'));
        if (inside && (!best || root.size() > best->path.size())) best = r.get();
    }
    if (!best) return {};
    Node* node = best;
    const QStringList parts = clean.mid(best->path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : parts) {
        auto& children = node->children;
        auto found = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c->name == name; });
        if (found == children.end()) {
            // Not listed yet (or made since): its node goes where the listing will put it.
            found = std::lower_bound(children.begin(), children.end(), name,
                                     [this](const std::unique_ptr<Node>& c, const QString& n) { return before(c->name, n); });
            const int row = int(found - children.begin());
            beginInsertRows(indexOf(node), row, row);
            auto n = std::make_unique<Node>();
            n->name = name;
            n->path = ChildPath(node->path, name);
            n->parent = node;
            found = children.insert(found, std::move(n));
            node->Renumber(size_t(row));
            endInsertRows();
        }
        (*found)->pinned = true;
        node = found->get();
    }
    return indexOf(node);
}

FolderTree::FolderTree(QWidget* parent) : QTreeView(parent) {
    model_ = new FolderModel({{QDir::homePath(), tr("Home"), StyleIcon(QStyle::SP_DirHomeIcon)},
                              {QStringLiteral("/"), tr("File System"), StyleIcon(QStyle::SP_ComputerIcon)}},
                             this);
    setModel(model_);
    setHeaderHidden(true);
    setIndentation(19);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    KeepSelectionVisible(this);
    // The column is as wide as the widest row measured so far, and at least as wide as the
    // tree: deep folders scroll sideways instead of losing their names. Qt's own sizing to
    // contents would measure every row again at every change.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (!parent.isValid() || isExpanded(parent)) Measure(parent, first, last);
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        Measure(index, 0, model_->rowCount(index) - 1);
        // Opened again: read it again, so that a folder made meanwhile appears.
        model_->Refresh(index);
    });
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        emit FolderClicked(model_->FilePath(index));
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { keepCurrentInView_ = false; });
    // Neighbours of the chosen folder arrive in the background and push it about; it is put
    // back in view after each batch.
    auto* keep = new QTimer(this);
    keep->setSingleShot(true);
    keep->setInterval(0);
    connect(keep, &QTimer::timeout, this, [this] {
        if (keepCurrentInView_) ShowCurrent();
    });
    auto later = [this, keep] {
        if (keepCurrentInView_) keep->start();
    };
    connect(model_, &FolderModel::FolderListed, this, later);
    connect(model_, &QAbstractItemModel::rowsInserted, this, later);
    // A change of selection by keyboard chooses too; one by mouse waits for its click.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (selecting_) return;
        if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
        if (hasFocus()) emit FolderClicked(model_->FilePath(current));
    });
    Measure({}, 0, model_->rowCount() - 1);
}

void FolderTree::Measure(const QModelIndex& parent, int first, int last) {
    if (last < first) return;
    int depth = 0;
    for (QModelIndex p = parent; p.isValid(); p = p.parent()) ++depth;
    // Indentation of the level (with the branch sign), the icon, the text and the margins.
    const int icon = iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int fixed = indentation() * (depth + (rootIsDecorated() ? 1 : 0)) + icon + 2 * 6;
    const QFontMetrics fm(font());
    int widest = widest_;
    for (int row = first; row <= last; ++row)
        widest = std::max(widest, fixed + fm.horizontalAdvance(model_->index(row, 0, parent).data().toString()));
    if (widest == widest_) return;
    widest_ = widest;
    ApplyWidth();
}

void FolderTree::ApplyWidth() {
    const int w = std::max(viewport()->width(), widest_);
    if (header()->sectionSize(0) != w) header()->resizeSection(0, w);
}

void FolderTree::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    ApplyWidth();
}

void FolderTree::ShowCurrent() {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    scrollTo(current, QAbstractItemView::PositionAtCenter);
    // Sideways, the folder's name is brought into view as far as that cuts no name (nor the
    // branch sign) of the rows in view, the folders above it among them.
    QScrollBar* bar = horizontalScrollBar();
    const int offset = bar->value();
    int least = std::numeric_limits<int>::max();
    for (QModelIndex i = indexAt(QPoint(1, 1)); i.isValid(); i = indexBelow(i)) {
        const QRect r = visualRect(i);
        if (r.top() >= viewport()->height()) break;
        least = std::min(least, r.left() + offset - indentation());
    }
    const int icon = iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int right = visualRect(current).left() + offset + icon + 2 * 6 + fontMetrics().horizontalAdvance(current.data().toString());
    const int wanted = right - viewport()->width();
    bar->setValue(std::clamp(wanted, 0, std::max(0, least == std::numeric_limits<int>::max() ? 0 : least)));
}

void FolderTree::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    ApplyWidth();
    if (keepCurrentInView_) ShowCurrent();
}

void FolderTree::mousePressEvent(QMouseEvent* event) {
    keepCurrentInView_ = false;
    QTreeView::mousePressEvent(event);
}

void FolderTree::wheelEvent(QWheelEvent* event) {
    keepCurrentInView_ = false;
    QTreeView::wheelEvent(event);
}

bool FolderTree::SelectFolder(const QString& path) {
    const QModelIndex index = model_->IndexOf(path);
    if (!index.isValid()) return false;
    selecting_ = true;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
    setCurrentIndex(index);
    ShowCurrent();
    selecting_ = false;
    keepCurrentInView_ = true;
    return true;
}

QString FolderTree::SelectedFolder() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? model_->FilePath(current) : QString();
}

}  // namespace velmora
