#include "FolderTree.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

namespace velmora {

FolderRootsModel::FolderRootsModel(const std::vector<Root>& roots, QObject* parent) : QAbstractItemModel(parent) {
    for (const Root& root : roots) {
        const int r = int(roots_.size());
        auto* model = new QFileSystemModel(this);
        model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        model->setReadOnly(true);
        model->setOption(QFileSystemModel::DontWatchForChanges);
        model->setRootPath(root.path);
        models_.push_back(model);
        roots_.push_back(root);
        const QModelIndex source = model->index(root.path);
        nodes_.push_back({r, -1, QPersistentModelIndex(source)});
        ids_.insert({r, source.internalPointer()}, r);

        auto began = std::make_shared<std::vector<bool>>();
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this, r, began](const QModelIndex& p, int first, int last) {
                    const int id = FindNode(r, p);
                    began->push_back(id >= 0);
                    if (id >= 0) beginInsertRows(IndexOfNode(id), first, last);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this, began] {
            if (began->empty()) return;
            const bool b = began->back();
            began->pop_back();
            if (b) endInsertRows();
        });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this, r, began](const QModelIndex& p, int first, int last) {
                    const int id = FindNode(r, p);
                    began->push_back(id >= 0);
                    if (id >= 0) beginRemoveRows(IndexOfNode(id), first, last);
                    Forget(r, p, first, last);
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this, began] {
            if (began->empty()) return;
            const bool b = began->back();
            began->pop_back();
            if (b) endRemoveRows();
        });
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
            emit layoutAboutToBeChanged();
            layoutProxies_.clear();
            layoutNodes_.clear();
            for (const QModelIndex& i : persistentIndexList()) {
                layoutProxies_.append(QPersistentModelIndex(i));
                layoutNodes_.append(int(i.internalId()));
            }
        });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
            QModelIndexList from, to;
            for (qsizetype k = 0; k < layoutProxies_.size(); ++k) {
                if (!layoutProxies_[k].isValid()) continue;
                from.append(layoutProxies_[k]);
                to.append(IndexOfNode(layoutNodes_[k]));
            }
            changePersistentIndexList(from, to);
            layoutProxies_.clear();
            layoutNodes_.clear();
            emit layoutChanged();
        });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this, r](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    if (topLeft.column() > 0) return;
                    const int id = FindNode(r, topLeft.parent());
                    if (id < 0) return;
                    const QModelIndex p = IndexOfNode(id);
                    emit dataChanged(index(topLeft.row(), 0, p), index(bottomRight.row(), 0, p));
                });
        connect(model, &QFileSystemModel::directoryLoaded, this, [this] { emit FolderLoaded(); });
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            // Only the roots survive a reset; everything below them is looked up again.
            nodes_.resize(roots_.size());
            ids_.clear();
            for (size_t k = 0; k < roots_.size(); ++k) {
                const QModelIndex source = models_[k]->index(roots_[k].path);
                nodes_[k] = {int(k), -1, QPersistentModelIndex(source)};
                ids_.insert({int(k), source.internalPointer()}, int(k));
            }
            endResetModel();
        });
    }
}

int FolderRootsModel::FindNode(int root, const QModelIndex& source) const {
    if (!source.isValid()) return -1;
    return ids_.value({root, source.internalPointer()}, -1);
}

int FolderRootsModel::NodeFor(int root, const QModelIndex& source) {
    const int known = FindNode(root, source);
    if (known >= 0) return known;
    const int parent = FindNode(root, source.parent());
    if (parent < 0) return -1;
    const int id = int(nodes_.size());
    nodes_.push_back({root, parent, QPersistentModelIndex(source)});
    ids_.insert({root, source.internalPointer()}, id);
    return id;
}

void FolderRootsModel::Forget(int root, const QModelIndex& sourceParent, int first, int last) {
    // Nodes in the removed rows (and below them) are dropped before their model frees them, so
    // that a new folder that happens to reuse the memory is never taken for an old one.
    for (size_t id = roots_.size(); id < nodes_.size(); ++id) {
        Node& n = nodes_[id];
        if (!n.alive || n.root != root) continue;
        for (QModelIndex s = n.source; s.isValid(); s = s.parent()) {
            if (s.parent() == sourceParent && s.row() >= first && s.row() <= last) {
                ids_.remove({root, n.source.internalPointer()});
                n.alive = false;
                break;
            }
        }
    }
}

QModelIndex FolderRootsModel::IndexOfNode(int id) const {
    if (id < 0 || id >= int(nodes_.size())) return {};
    const Node& n = nodes_[size_t(id)];
    if (!n.alive) return {};
    if (n.parent < 0) return createIndex(n.root, 0, quintptr(id));
    if (!n.source.isValid()) return {};
    return createIndex(n.source.row(), 0, quintptr(id));
}

QModelIndex FolderRootsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) return row < int(roots_.size()) ? createIndex(row, 0, quintptr(row)) : QModelIndex();
    const int pid = int(parent.internalId());
    if (pid < 0 || pid >= int(nodes_.size())) return {};
    const Node& p = nodes_[size_t(pid)];
    if (!p.alive || !p.source.isValid()) return {};
    const QModelIndex source = models_[size_t(p.root)]->index(row, 0, p.source);
    if (!source.isValid()) return {};
    const int id = const_cast<FolderRootsModel*>(this)->NodeFor(p.root, source);
    return id < 0 ? QModelIndex() : createIndex(row, 0, quintptr(id));
}

QModelIndex FolderRootsModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const int id = int(child.internalId());
    if (id < 0 || id >= int(nodes_.size())) return {};
    return IndexOfNode(nodes_[size_t(id)].parent);
}

int FolderRootsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(roots_.size());
    if (parent.column() > 0) return 0;
    const Node& n = nodes_[size_t(parent.internalId())];
    if (!n.alive || !n.source.isValid()) return 0;
    return models_[size_t(n.root)]->rowCount(n.source);
}

int FolderRootsModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderRootsModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !roots_.empty();
    const Node& n = nodes_[size_t(parent.internalId())];
    if (!n.alive || !n.source.isValid()) return false;
    return models_[size_t(n.root)]->hasChildren(n.source);
}

QVariant FolderRootsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node& n = nodes_[size_t(index.internalId())];
    if (!n.alive) return {};
    if (n.parent < 0) {
        if (role == Qt::DisplayRole) return roots_[size_t(n.root)].name;
        if (role == Qt::ToolTipRole) return roots_[size_t(n.root)].path;
        if (role == Qt::DecorationRole) {
            static const QFileIconProvider icons;
            return n.root == 0 ? icons.icon(QFileInfo(QDir::homePath())) : icons.icon(QFileIconProvider::Computer);
        }
    }
    if (!n.source.isValid()) return {};
    return models_[size_t(n.root)]->data(n.source, role);
}

Qt::ItemFlags FolderRootsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool FolderRootsModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid()) return false;
    const Node& n = nodes_[size_t(parent.internalId())];
    return n.alive && n.source.isValid() && models_[size_t(n.root)]->canFetchMore(n.source);
}

void FolderRootsModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) return;
    const Node& n = nodes_[size_t(parent.internalId())];
    if (n.alive && n.source.isValid()) models_[size_t(n.root)]->fetchMore(n.source);
}

QString FolderRootsModel::FilePath(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const Node& n = nodes_[size_t(index.internalId())];
    if (!n.alive) return {};
    if (n.parent < 0) return roots_[size_t(n.root)].path;
    if (!n.source.isValid()) return {};
    return models_[size_t(n.root)]->filePath(n.source);
}

QModelIndex FolderRootsModel::IndexOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) return {};
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    int best = -1;
    qsizetype bestLength = -1;
    for (size_t k = 0; k < roots_.size(); ++k) {
        const QString root = QDir::cleanPath(roots_[k].path);
        const bool inside = clean == root || root == QLatin1String("/") || clean.startsWith(root + QLatin1Char('/'));
        if (inside && root.size() > bestLength) {
            best = int(k);
            bestLength = root.size();
        }
    }
    if (best < 0) return {};
    if (clean == QDir::cleanPath(roots_[size_t(best)].path)) return IndexOfNode(best);
    QFileSystemModel* model = models_[size_t(best)];
    const QModelIndex source = model->index(clean);
    if (!source.isValid()) return {};
    // The chain from the root down, each node made on the way.
    QList<QModelIndex> chain;
    for (QModelIndex s = source; s.isValid() && FindNode(best, s) < 0; s = s.parent()) chain.prepend(s);
    if (chain.isEmpty() || FindNode(best, chain.first().parent()) < 0) return {};
    int id = -1;
    for (const QModelIndex& s : chain) id = NodeFor(best, s);
    return IndexOfNode(id);
}

FolderTree::FolderTree(QWidget* parent) : QTreeView(parent) {
    model_ = new FolderRootsModel({{QDir::homePath(), tr("Home")}, {QStringLiteral("/"), tr("File System")}}, this);
    setModel(model_);
    setHeaderHidden(true);
    setIndentation(19);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Deep folders scroll sideways instead of losing their names.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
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
    connect(model_, &FolderRootsModel::FolderLoaded, this, later);
    connect(model_, &QAbstractItemModel::layoutChanged, this, later);
    connect(model_, &QAbstractItemModel::rowsInserted, this, later);
    // A change of selection by keyboard chooses too; one by mouse waits for its click.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (selecting_) return;
        if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
        if (hasFocus()) emit FolderClicked(model_->FilePath(current));
    });
}

void FolderTree::ShowCurrent() {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    scrollTo(current, QAbstractItemView::PositionAtCenter);
    // Sideways, the folder's name starts near the left edge with a little of its parents.
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() + visualRect(current).left() - 2 * indentation());
}

void FolderTree::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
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
