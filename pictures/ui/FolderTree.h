#pragma once
// The folder tree of the picture steps: folders only, with two top nodes, the user's home folder
// and the whole file system, each backed by a file-system model that lists folders in the
// background and keeps watching them.

#include <QAbstractItemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <vector>

class QFileSystemModel;

namespace velmora {

class FolderRootsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Each root is shown as one top node with the given name.
    struct Root {
        QString path;
        QString name;
    };
    explicit FolderRootsModel(const std::vector<Root>& roots, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The folder a node stands for ("" for none).
    QString FilePath(const QModelIndex& index) const;
    // The node of a folder, under the root that holds it most closely; invalid when no root does
    // or the folder does not exist.
    QModelIndex IndexOf(const QString& path);

signals:
    // A folder's listing has arrived from the background.
    void FolderLoaded();

private:
    struct Node {
        int root;
        int parent;  // node id, -1 for a root
        QPersistentModelIndex source;
        bool alive = true;
    };
    int NodeFor(int root, const QModelIndex& source);
    int FindNode(int root, const QModelIndex& source) const;
    QModelIndex IndexOfNode(int id) const;
    int RootOf(const QAbstractItemModel* model) const;
    void Forget(int root, const QModelIndex& sourceParent, int first, int last);

    std::vector<QFileSystemModel*> models_;
    std::vector<Root> roots_;
    std::vector<Node> nodes_;  // ids 0 .. roots-1 are the roots
    QHash<QPair<int, const void*>, int> ids_;
    QList<QPersistentModelIndex> layoutProxies_;
    QList<int> layoutNodes_;
};

class FolderTree : public QTreeView {
    Q_OBJECT
public:
    // Roots: the home folder and the file system.
    explicit FolderTree(QWidget* parent = nullptr);

    // Selects and shows a folder, opening the nodes above it; false when it is not in the tree.
    bool SelectFolder(const QString& path);
    // The selected node's folder; empty when nothing is selected.
    QString SelectedFolder() const;
    FolderRootsModel* Model() const { return model_; }

signals:
    // The user chose a folder: a click on a node, or a move of the selection by keyboard.
    void FolderClicked(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void ShowCurrent();

    FolderRootsModel* model_ = nullptr;
    bool selecting_ = false;  // a selection made by the program chooses nothing
    // The folder chosen at start stays in view while its neighbours arrive, until the user
    // takes over.
    bool keepCurrentInView_ = false;
};

}  // namespace velmora
