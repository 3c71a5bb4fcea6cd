#pragma once
// The folder tree of the picture steps, the music step and the folder dialog: folders only,
// under two top nodes, the user's home folder and the whole file system. A folder is listed on
// a worker when it is first opened and read again each time it is opened later, so that a
// folder made meanwhile appears. Files are never looked at, so a folder of ten thousand
// pictures costs the tree nothing, and every folder row shows the one folder icon, looked up
// once for the whole program.

#include "core/PostBox.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QTreeView>

#include <memory>
#include <vector>

namespace velmora {

// The order of the tree's rows: runs of digits by value ("c9" before "c10"), letter case aside.
bool FolderNameLess(const QString& a, const QString& b);

class FolderModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The full path of a node, as QFileSystemModel offers it.
    static constexpr int FilePathRole = Qt::UserRole + 1;

    struct Root {
        QString path;
        QString name;
        QIcon icon;
    };
    explicit FolderModel(const std::vector<Root>& roots, QObject* parent = nullptr);
    ~FolderModel() override;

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
    // The node of an existing folder, under the root that holds it most closely, made along
    // with the nodes above it when their folders have not been listed yet; invalid when no root
    // holds it or it is not a folder.
    QModelIndex IndexOf(const QString& path);
    // Lists the node's folder again (unless a listing of it is under way already).
    void Refresh(const QModelIndex& index);
    // Listings asked for and not yet merged.
    int ListingsUnderWay() const { return int(pending_.size()); }

    // The icon of every folder row.
    static const QIcon& FolderIcon();

signals:
    // A folder's listing has been merged into the tree.
    void FolderListed(const QModelIndex& parent);

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void startListing(Node* node);
    void listed(quint64 ticket, const QStringList& names);
    void merge(Node* node, QStringList names);
    void forgetListings(Node* node);
    bool before(const QString& a, const QString& b) const;

    std::vector<std::unique_ptr<Node>> roots_;
    std::vector<QIcon> rootIcons_;
    QHash<quint64, Node*> pending_;
    quint64 lastTicket_ = 0;
    std::shared_ptr<PostBox> mailbox_;
};

class FolderTree : public QTreeView {
    Q_OBJECT
public:
    // Roots: the home folder and the file system.
    explicit FolderTree(QWidget* parent = nullptr);

    // Selects and shows a folder, opening the nodes above it; false when it is not in the tree.
    // The tree then shows it without scrolling sideways, so the names above it stay whole.
    bool SelectFolder(const QString& path);
    // The selected node's folder; empty when nothing is selected.
    QString SelectedFolder() const;
    FolderModel* Model() const { return model_; }

signals:
    // The user chose a folder: a click on a node, or a move of the selection by keyboard.
    void FolderClicked(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void ShowCurrent();
    // Widens the column for rows that have become visible; only those rows are measured, so a
    // change costs the same however many rows the tree holds.
    void Measure(const QModelIndex& parent, int first, int last);
    void ApplyWidth();

    FolderModel* model_ = nullptr;
    int widest_ = 0;
    bool selecting_ = false;  // a selection made by the program chooses nothing
    // The folder chosen at start stays in view while its neighbours arrive, until the user
    // takes over.
    bool keepCurrentInView_ = false;
};

}  // namespace velmora
