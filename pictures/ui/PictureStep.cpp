// The picture steps 1 and 3 and their viewers.
#include "PictureStep.h"

#include "Thumbnailer.h"
#include "Viewer.h"
#include "formFullSizeView.h"

#include "ui/FolderTree.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QColor PanelColour(0xE7, 0xE7, 0xE7);

void Paint(QWidget* w, const QColor& colour) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
}

}  // namespace

TPictureStep::TPictureStep(int number, QFrame* treePanel, QFrame* browserPanel, QFrame* viewerPanel, QObject* parent)
    : QObject(parent) {
    // Tree and browser side by side with a live splitter between them.
    QWidget* page = treePanel->parentWidget();
    auto* splitter = new QSplitter(Qt::Horizontal, page);
    splitter->setObjectName(QStringLiteral("Splitter%1").arg(number == 1 ? 1 : 4));
    splitter->setGeometry(treePanel->geometry().united(browserPanel->geometry()));
    splitter->setHandleWidth(5);
    splitter->setOpaqueResize(true);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(treePanel);
    splitter->addWidget(browserPanel);
    treePanel->setMinimumWidth(120);
    browserPanel->setMinimumWidth(200);
    splitter->setSizes({treePanel->width(), browserPanel->width()});

    auto* treeLayout = new QVBoxLayout(treePanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    Tree = new FolderTree(treePanel);
    Tree->setObjectName(QStringLiteral("stvThumb%1").arg(number));
    treeLayout->addWidget(Tree);

    Paint(browserPanel, PanelColour);
    auto* browserLayout = new QVBoxLayout(browserPanel);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    browserLayout->setSpacing(0);
    Browser = new TThumbnail(browserPanel);
    Browser->setObjectName(number == 1 ? QStringLiteral("CoverBrowser") : QStringLiteral("GreetingBrowser"));
    browserLayout->addWidget(Browser, 1);
    auto* progressPanel = new QFrame(browserPanel);
    progressPanel->setObjectName(QStringLiteral("plThumbProgress%1").arg(number));
    progressPanel->setFixedHeight(12);
    auto* progressLayout = new QVBoxLayout(progressPanel);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    Bar = new QProgressBar(progressPanel);
    Bar->setObjectName(QStringLiteral("pbarThumb%1").arg(number));
    Bar->setRange(0, 100);
    Bar->setValue(0);
    Bar->setTextVisible(false);
    QFont small = Bar->font();
    small.setPixelSize(9);
    Bar->setFont(small);
    progressLayout->addWidget(Bar);
    browserLayout->addWidget(progressPanel);

    // The viewer's panel: a lowered bevel around a light grey the fitted pictures sit on.
    for (QLabel* hint : viewerPanel->findChildren<QLabel*>(QStringLiteral("lbPreviewHint"), Qt::FindDirectChildrenOnly))
        delete hint;
    viewerPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    viewerPanel->setLineWidth(1);
    Paint(viewerPanel, PanelColour);
    auto* viewerLayout = new QVBoxLayout(viewerPanel);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    Viewer = new TViewer(viewerPanel);
    Viewer->setObjectName(number == 1 ? QStringLiteral("CoverViewer") : QStringLiteral("GreetingViewer"));
    viewerLayout->addWidget(Viewer);

    connect(Browser, &TThumbnail::OnProgress, this, [this](int percent) {
        Bar->setTextVisible(true);
        Bar->setValue(percent);
    });
    connect(Browser, &TThumbnail::OnStopped, this, [this] {
        Bar->setValue(0);
        Bar->setTextVisible(false);
        Bar->repaint();
        // The folder already shown reports at once even while its listing still runs; the
        // browser is idle only once no worker is left.
        if (!Browser->IsRunning()) emit BrowserStopped();
    });
    connect(Browser, &TThumbnail::OnSelect, this,
            [this](const QString& path, const QDateTime&, qint64, int w, int h, int, int, int) {
                emit PicturePicked(path, w, h);
                if (Viewer->window()->isVisible()) {
                    emit ViewerBusy();
                    Viewer->ShowPicture(path);
                }
            });
    connect(Tree, &FolderTree::FolderClicked, this, [this](const QString& path) {
        emit BrowserBusy();
        Browser->SetFolder(path);
    });
    connect(Viewer, &TViewer::OnStopped, this, &TPictureStep::ViewerStopped);
    connect(Viewer, &TViewer::OnClick, this, &TPictureStep::ViewerClicked);
}

void TPictureStep::Start(const QString& folder) {
    if (QDir(folder).exists()) Tree->SelectFolder(folder);
    Browser->SetFolder(Tree->SelectedFolder());
}

void TPictureStep::ShowFullSize(TfrmFullSizeView* window, const QString& path, int32_t width, int32_t height) {
    if (path.trimmed().isEmpty()) return;
    // A picture that cannot be decoded has nothing to show at full size; the viewer already
    // says that it cannot be shown.
    if (Viewer->CurrentFile() == path && Viewer->CannotShow()) return;
    // A cell picked before its thumbnail was made knows no size; the viewer does.
    if ((width <= 0 || height <= 0) && Viewer->CurrentFile() == path) {
        width = Viewer->PictureWidth();
        height = Viewer->PictureHeight();
    }
    window->ShowPicture(path, width, height);
}

}  // namespace velmora
