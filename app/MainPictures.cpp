// The picture steps 1 and 3 and the two viewers.
#include "Main.h"

#include "core/Definition.h"
#include "ui/FolderTree.h"
#include "pictures/ui/Thumbnailer.h"
#include "pictures/ui/Viewer.h"
#include "pictures/ui/formFullSizeView.h"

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

// The widgets of one picture step, made in the step's two panels.
struct PictureStep {
    FolderTree* tree = nullptr;
    TThumbnail* browser = nullptr;
    QProgressBar* bar = nullptr;
};

PictureStep MakePictureStep(QFrame* treePanel, QFrame* browserPanel, int number) {
    PictureStep step;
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
    step.tree = new FolderTree(treePanel);
    step.tree->setObjectName(QStringLiteral("stvThumb%1").arg(number));
    treeLayout->addWidget(step.tree);

    Paint(browserPanel, PanelColour);
    auto* browserLayout = new QVBoxLayout(browserPanel);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    browserLayout->setSpacing(0);
    step.browser = new TThumbnail(browserPanel);
    step.browser->setObjectName(number == 1 ? QStringLiteral("CoverBrowser") : QStringLiteral("GreetingBrowser"));
    browserLayout->addWidget(step.browser, 1);
    auto* progressPanel = new QFrame(browserPanel);
    progressPanel->setObjectName(QStringLiteral("plThumbProgress%1").arg(number));
    progressPanel->setFixedHeight(12);
    auto* progressLayout = new QVBoxLayout(progressPanel);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    step.bar = new QProgressBar(progressPanel);
    step.bar->setObjectName(QStringLiteral("pbarThumb%1").arg(number));
    step.bar->setRange(0, 100);
    step.bar->setValue(0);
    step.bar->setTextVisible(false);
    QFont small = step.bar->font();
    small.setPixelSize(9);
    step.bar->setFont(small);
    progressLayout->addWidget(step.bar);
    browserLayout->addWidget(progressPanel);
    return step;
}

}  // namespace

void TfrmMain::createPictureSteps() {
    // The viewers' panels: a lowered bevel around a light grey the fitted pictures sit on.
    for (QFrame* f : {plPreviewLeft, plPreviewRight}) {
        for (QLabel* hint : f->findChildren<QLabel*>(QStringLiteral("lbPreviewHint"), Qt::FindDirectChildrenOnly))
            delete hint;
        f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        f->setLineWidth(1);
        Paint(f, PanelColour);
    }
    frmFullSizeView = new TfrmFullSizeView(this);

    const PictureStep cover = MakePictureStep(plThumbFilelist1, plThumb1, 1);
    const PictureStep greeting = MakePictureStep(plThumbFilelist2, plThumb2, 2);
    // Side folders beside the program open at start; a missing one leaves its tree unselected.
    for (const auto& [tree, name] : {std::pair{cover.tree, CoverFolderName}, std::pair{greeting.tree, GreetingFolderName}}) {
        const QString folder = AppFolder() + name;
        if (QDir(folder).exists()) tree->SelectFolder(folder);
    }

    CoverBrowser = cover.browser;
    GreetingBrowser = greeting.browser;
    auto wireBrowser = [this](const PictureStep& step, bool* browserIdle, bool* viewerIdle, TViewer** viewer,
                              QString* pictureFile, QString* sourceFile, int32_t* width, int32_t* height,
                              void (TfrmMain::*stopped)()) {
        TThumbnail* browser = step.browser;
        QProgressBar* bar = step.bar;
        connect(browser, &TThumbnail::OnProgress, this, [bar](int percent) {
            bar->setTextVisible(true);
            bar->setValue(percent);
        });
        connect(browser, &TThumbnail::OnStopped, this, [this, browser, bar, stopped] {
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->repaint();
            // The folder already shown reports at once even while its listing still runs;
            // the browser is idle only once no worker is left.
            if (!browser->IsRunning()) (this->*stopped)();
        });
        connect(browser, &TThumbnail::OnSelect, this,
                [=, this](const QString& path, const QDateTime&, qint64, int w, int h, int, int, int) {
                    *sourceFile = path;
                    *pictureFile = path;
                    *width = w;
                    *height = h;
                    if (isVisible()) {
                        *viewerIdle = false;
                        (*viewer)->ShowPicture(path);
                    }
                });
        connect(step.tree, &FolderTree::FolderClicked, this, [browser, browserIdle](const QString& path) {
            *browserIdle = false;
            browser->SetFolder(path);
        });
        browser->SetFolder(step.tree->SelectedFolder());
    };
    wireBrowser(cover, &CoverBrowserIdle, &CoverViewerIdle, &CoverViewer, &CoverPictureFile, &CoverSourceFile,
                &CoverPictureWidth, &CoverPictureHeight, &TfrmMain::CoverBrowserStopped);
    wireBrowser(greeting, &BackgroundBrowserIdle, &BackgroundViewerIdle, &GreetingViewer, &GreetingPictureFile,
                &GreetingSourceFile, &GreetingPictureWidth, &GreetingPictureHeight, &TfrmMain::BackgroundBrowserStopped);

    auto makeViewer = [this](QFrame* panel, const char* name, void (TfrmMain::*stopped)(), const int32_t* width,
                             const int32_t* height) {
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* viewer = new TViewer(panel);
        viewer->setObjectName(QLatin1String(name));
        layout->addWidget(viewer);
        connect(viewer, &TViewer::OnStopped, this, stopped);
        connect(viewer, &TViewer::OnClick, this, [this, viewer, width, height](const QString& path) {
            if (path.trimmed().isEmpty()) return;
            // A picture that cannot be decoded has nothing to show at full size; the viewer
            // already says that it cannot be shown.
            if (viewer->CurrentFile() == path && viewer->CannotShow()) return;
            int32_t w = *width, h = *height;
            // A cell picked before its thumbnail was made knows no size; the viewer does.
            if ((w <= 0 || h <= 0) && viewer->CurrentFile() == path) {
                w = viewer->PictureWidth();
                h = viewer->PictureHeight();
            }
            frmFullSizeView->ShowPicture(path, w, h);
        });
        return viewer;
    };
    CoverViewer = makeViewer(plPreviewLeft, "CoverViewer", &TfrmMain::CoverViewerStopped, &CoverPictureWidth,
                             &CoverPictureHeight);
    GreetingViewer = makeViewer(plPreviewRight, "GreetingViewer", &TfrmMain::BackgroundViewerStopped,
                                &GreetingPictureWidth, &GreetingPictureHeight);

    StopCoverBrowser = [this] { CoverBrowser->Stop(); };
    StopBackgroundBrowser = [this] { GreetingBrowser->Stop(); };
    StopCoverViewer = [this] { CoverViewer->Stop(); };
    StopBackgroundViewer = [this] { GreetingViewer->Stop(); };
}

ViewerRenderJob TfrmMain::CoverRenderJob() const { return CoverViewer ? CoverViewer->CurrentRenderJob() : ViewerRenderJob{}; }

ViewerRenderJob TfrmMain::GreetingRenderJob() const {
    return GreetingViewer ? GreetingViewer->CurrentRenderJob() : ViewerRenderJob{};
}

}  // namespace velmora
