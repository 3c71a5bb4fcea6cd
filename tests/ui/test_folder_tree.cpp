// The folder tree of the picture steps, the music step and the folder dialog, on real folders:
// what it lists and in which order, a folder made meanwhile, how it opens on a deep folder, and
// the one icon its folder rows share.

#include "ui/FolderTree.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

namespace {

QStringList rowsUnder(const FolderModel* model, const QModelIndex& parent) {
    QStringList names;
    for (int r = 0; r < model->rowCount(parent); ++r) names << model->index(r, 0, parent).data().toString();
    return names;
}

}  // namespace

class FolderTreeTest : public QObject {
    Q_OBJECT

private slots:
    void listsFoldersOnlyInOrderWithOneSharedIcon() {
        QTemporaryDir dir;
        for (const char* name : {"b", "A", "c10", "c9", ".hidden"}) QVERIFY(QDir(dir.path()).mkdir(name));
        for (int i = 0; i < 500; ++i) {
            QFile f(dir.filePath(QStringLiteral("tune%1.mid").arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        FolderTree tree;
        tree.resize(233, 300);
        tree.show();
        QVERIFY(tree.SelectFolder(dir.path()));
        tree.expand(tree.currentIndex());
        FolderModel* model = tree.Model();
        QTRY_COMPARE(model->ListingsUnderWay(), 0);
        const QModelIndex folder = tree.currentIndex();
        QCOMPARE(model->FilePath(folder), dir.path());
        QCOMPARE(rowsUnder(model, folder), (QStringList{"A", "b", "c9", "c10"}));
        // The same icon object for every row and every time it is asked for: painting looks
        // nothing up.
        const qint64 key = model->index(0, 0, folder).data(Qt::DecorationRole).value<QIcon>().cacheKey();
        for (int r = 0; r < 4; ++r)
            QCOMPARE(model->index(r, 0, folder).data(Qt::DecorationRole).value<QIcon>().cacheKey(), key);
        QCOMPARE(folder.data(Qt::DecorationRole).value<QIcon>().cacheKey(), key);
        QCOMPARE(model->index(0, 0, folder).data(FolderModel::FilePathRole).toString(), dir.filePath("A"));
    }

    void aFolderMadeOrRemovedMeanwhileShowsWhenItsParentIsOpenedAgain() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("old"));
        QVERIFY(QDir(dir.path()).mkpath("gone/inner"));
        FolderTree tree;
        tree.show();
        QVERIFY(tree.SelectFolder(dir.path()));
        const QPersistentModelIndex folder = tree.currentIndex();
        tree.expand(folder);
        QTRY_COMPARE(tree.Model()->ListingsUnderWay(), 0);
        QCOMPARE(rowsUnder(tree.Model(), folder), (QStringList{"gone", "old"}));
        // An open branch below keeps its place across the re-reading of its parent.
        const QPersistentModelIndex old = tree.Model()->index(1, 0, folder);

        QVERIFY(QDir(dir.path()).mkdir("new"));
        QVERIFY(QDir(dir.filePath("gone")).removeRecursively());
        tree.collapse(folder);
        tree.expand(folder);
        QTRY_COMPARE(rowsUnder(tree.Model(), folder), (QStringList{"new", "old"}));
        QVERIFY(old.isValid());
        QCOMPARE(tree.Model()->FilePath(old), dir.filePath("old"));
    }

    // Opened on a deep folder, the tree shows the folder's name whole without cutting the names
    // of the rows in view (the folders above it among them); long names can still be scrolled to.
    void opensOnADeepFolderWithoutScrollingSideways() {
        QTemporaryDir dir;
        const QString deep = dir.filePath("a folder with a rather long name/and another one below it/Cover");
        QVERIFY(QDir().mkpath(deep));
        FolderTree tree;
        tree.resize(233, 183);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        QVERIFY(tree.SelectFolder(deep));
        QTRY_COMPARE(tree.Model()->ListingsUnderWay(), 0);
        QTest::qWait(50);
        QCOMPARE(tree.SelectedFolder(), deep);
        QVERIFY(tree.horizontalScrollBar()->maximum() > 0);
        const QModelIndex current = tree.currentIndex();
        const QRect shown = tree.visualRect(current);
        QVERIFY(shown.top() >= 0 && shown.bottom() < tree.viewport()->height());
        QVERIFY(shown.left() + 16 + tree.fontMetrics().horizontalAdvance("Cover") < tree.viewport()->width());
        int rows = 0;
        for (QModelIndex i = tree.indexAt(QPoint(1, 1)); i.isValid() && tree.visualRect(i).top() < tree.viewport()->height();
             i = tree.indexBelow(i), ++rows)
            QVERIFY2(tree.visualRect(i).left() >= 0, qPrintable(i.data().toString()));
        QVERIFY(rows >= 4);
    }

    // A folder asked for by path stays in the tree even where its parent's listing leaves it
    // out (a hidden folder, such as a program folder under ~/.local).
    void aHiddenFolderAskedForStays() {
        QTemporaryDir dir;
        const QString hidden = dir.filePath(".local/Velmora");
        QVERIFY(QDir().mkpath(hidden));
        FolderTree tree;
        tree.show();
        QVERIFY(tree.SelectFolder(hidden));
        QTRY_COMPARE(tree.Model()->ListingsUnderWay(), 0);
        QCOMPARE(tree.SelectedFolder(), hidden);
        QVERIFY(!tree.SelectFolder(dir.filePath("no such folder")));
        QCOMPARE(tree.SelectedFolder(), hidden);
    }
};

QTEST_MAIN(FolderTreeTest)
#include "test_folder_tree.moc"
