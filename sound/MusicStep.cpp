#include "MusicStep.h"

#include "Format.h"
#include "MusicList.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileSystemModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr int TreeWidth = 233;
constexpr int TreeMinWidth = 200;
constexpr int BarHeight = 30;

QString stoppedText() { return FormatDuration(0) + QStringLiteral(" / ") + FormatDuration(0); }

int clampToInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, 0x7FFFFFFF)); }

// Keeps the selection's colours when the control loses the focus.
void keepSelectionVisible(QWidget* w) {
    QPalette pal = w->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    w->setPalette(pal);
}

}  // namespace

TMusicStep::TMusicStep(QFrame* plMusicFilelist, QFrame* plPlay, QString* musicFile, const QString& musicFolder,
                       MediaPlayer::Output output, QObject* parent)
    : QObject(parent), MP(std::make_unique<MediaPlayer>(output)), musicFile_(musicFile) {
    // The two panels share their page through a splitter that keeps the tree usable.
    QWidget* page = plMusicFilelist->parentWidget();
    spMusic = new QSplitter(Qt::Horizontal, page);
    spMusic->setObjectName(QStringLiteral("spMusic"));
    spMusic->setGeometry(plMusicFilelist->x(), plMusicFilelist->y(), plPlay->geometry().right() - plMusicFilelist->x() + 1,
                         plMusicFilelist->height());
    spMusic->setChildrenCollapsible(false);
    spMusic->setHandleWidth(4);
    spMusic->addWidget(plMusicFilelist);
    spMusic->addWidget(plPlay);
    plMusicFilelist->setMinimumWidth(TreeMinWidth);
    spMusic->setSizes({TreeWidth, spMusic->width() - TreeWidth - spMusic->handleWidth()});
    spMusic->setStretchFactor(1, 1);
    spMusic->show();

    // Folder tree: folders only, no watching for changes, selection stays visible.
    stvMusicModel = new QFileSystemModel(this);
    stvMusicModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    stvMusicModel->setOption(QFileSystemModel::DontWatchForChanges, true);
    stvMusicModel->setReadOnly(true);
    stvMusicModel->setRootPath(QDir::rootPath());
    stvMusic = new QTreeView(plMusicFilelist);
    stvMusic->setObjectName(QStringLiteral("stvMusic"));
    stvMusic->setModel(stvMusicModel);
    for (int c = 1; c < stvMusicModel->columnCount(); ++c) stvMusic->hideColumn(c);
    stvMusic->setHeaderHidden(true);
    stvMusic->setSelectionMode(QAbstractItemView::SingleSelection);
    keepSelectionVisible(stvMusic);
    auto* treeLayout = new QVBoxLayout(plMusicFilelist);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(stvMusic);
    connect(stvMusic, &QTreeView::clicked, this, &TMusicStep::stvMusicClick);

    // The list and, below it, the player bar.
    lvPlayList = new QTableWidget(0, 2, plPlay);
    lvPlayList->setObjectName(QStringLiteral("lvPlayList"));
    lvPlayList->setToolTip(QStringLiteral("Select a file as card music"));
    lvPlayList->setHorizontalHeaderLabels({QStringLiteral("Filename"), QStringLiteral("File size")});
    lvPlayList->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvPlayList->setColumnWidth(0, 260);
    lvPlayList->setColumnWidth(1, 160);
    lvPlayList->horizontalHeader()->setSectionsClickable(false);
    lvPlayList->horizontalHeader()->setHighlightSections(false);
    lvPlayList->verticalHeader()->hide();
    lvPlayList->verticalHeader()->setDefaultSectionSize(lvPlayList->fontMetrics().height() + 4);
    lvPlayList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPlayList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPlayList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPlayList->setShowGrid(true);
    lvPlayList->setWordWrap(false);
    keepSelectionVisible(lvPlayList);
    playListViewport_ = lvPlayList->viewport();
    playListViewport_->installEventFilter(this);

    auto* bar = new QFrame(plPlay);
    bar->setObjectName(QStringLiteral("plMusicBar"));
    bar->setFixedHeight(BarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 1, 0, 1);
    barLayout->setSpacing(1);
    auto tool = [&](const char* name, const char* hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(QLatin1String(hint));
        b->setIcon(b->style()->standardIcon(icon));
        b->setAutoRaise(true);
        b->setFixedSize(26, 26);
        barLayout->addWidget(b);
        return b;
    };
    btnMusicPlay = tool("btnMusicPlay", "Play music", QStyle::SP_MediaPlay);
    btnMusicPause = tool("btnMusicPause", "Pause", QStyle::SP_MediaPause);
    btnMusicStop = tool("btnMusicStop", "Stop playing", QStyle::SP_MediaStop);
    connect(btnMusicPlay, &QToolButton::clicked, this, &TMusicStep::btnMusicPlayClick);
    connect(btnMusicPause, &QToolButton::clicked, this, &TMusicStep::btnMusicPauseClick);
    connect(btnMusicStop, &QToolButton::clicked, this, &TMusicStep::btnMusicStopClick);

    plProgress = new QFrame(bar);
    plProgress->setObjectName(QStringLiteral("plProgress"));
    barLayout->addWidget(plProgress, 1);
    pbMusicProgress = new QProgressBar(plProgress);
    pbMusicProgress->setObjectName(QStringLiteral("pbMusicProgress"));
    pbMusicProgress->setRange(0, 100);
    pbMusicProgress->setValue(0);
    pbMusicProgress->setFormat(QStringLiteral("%p%"));
    pbMusicProgress->setAlignment(Qt::AlignCenter);
    pbMusicProgress->setTextVisible(true);
    pbMusicProgress->setFixedHeight(16);
    pbMusicProgress->setCursor(Qt::PointingHandCursor);
    pbMusicProgress->installEventFilter(this);
    plMusicTime = new QLabel(stoppedText(), plProgress);
    plMusicTime->setObjectName(QStringLiteral("plMusicTime"));
    plMusicTime->setAlignment(Qt::AlignCenter);
    plMusicTime->setStyleSheet(QStringLiteral("QLabel { color: #008080; }"));
    plMusicTime->setFixedWidth(plMusicTime->fontMetrics().horizontalAdvance(stoppedText()) + 16);
    plProgress->installEventFilter(this);

    auto* playLayout = new QVBoxLayout(plPlay);
    playLayout->setContentsMargins(0, 0, 0, 0);
    playLayout->setSpacing(2);
    playLayout->addWidget(lvPlayList, 1);
    playLayout->addWidget(bar);

    tmMusic = new QTimer(this);
    tmMusic->setInterval(100);
    connect(tmMusic, &QTimer::timeout, this, &TMusicStep::tmMusicTimer);

    if (!musicFolder.isEmpty() && QFileInfo(musicFolder).isDir()) SelectFolder(musicFolder);
    FillMusicList();
    PlayListMouseDown = false;
    MusicLoaded = false;
    plMusicTime->setText(stoppedText());
}

TMusicStep::~TMusicStep() {
    // The list may be filling inside a nested event loop; make it stop.
    ++fillGeneration_;
}

QString TMusicStep::SelectedFolder() const {
    const QModelIndex index = stvMusic->currentIndex();
    if (!index.isValid() || !stvMusic->selectionModel()->isSelected(index)) return {};
    const QFileInfo info = stvMusicModel->fileInfo(index);
    return info.isDir() ? info.absoluteFilePath() : QString();
}

void TMusicStep::SelectFolder(const QString& folder) {
    const QModelIndex index = stvMusicModel->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) stvMusic->expand(up);
    stvMusic->setCurrentIndex(index);
    stvMusic->scrollTo(index);
    // The model reads folders in the background; scroll again once the branch is there.
    QPointer<QTreeView> tree = stvMusic;
    const QPersistentModelIndex keep(index);
    QTimer::singleShot(300, this, [tree, keep] {
        if (tree && keep.isValid()) tree->scrollTo(keep, QAbstractItemView::PositionAtCenter);
    });
}

void TMusicStep::FillMusicList() {
    const uint64_t generation = ++fillGeneration_;
    MusicListFolder = SelectedFolder();
    if (!MusicListFolder.isEmpty() && !MusicListFolder.endsWith(QLatin1Char('/'))) MusicListFolder += QLatin1Char('/');
    lvPlayList->setRowCount(0);
    // With no folder selected the list stays empty rather than showing the process's folder.
    if (MusicListFolder.isEmpty()) return;

    QPointer<TMusicStep> self(this);
    QDirIterator it(MusicListFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (IsListableFile(info) && GetAudioType(info.fileName()) == QLatin1String("MID")) {
            const int row = lvPlayList->rowCount();
            lvPlayList->insertRow(row);
            lvPlayList->setItem(row, 0, new QTableWidgetItem(info.fileName()));
            auto* size = new QTableWidgetItem(FormatFileSize(info.size()));
            size->setTextAlignment(Qt::AlignCenter);
            lvPlayList->setItem(row, 1, size);
        }
        // Large folders must not freeze the window; a new fill started meanwhile takes over.
        QCoreApplication::processEvents();
        if (!self || generation != fillGeneration_) return;
    }
}

void TMusicStep::stvMusicClick() { FillMusicList(); }

void TMusicStep::lvPlayListClick() {
    const QModelIndexList rows = lvPlayList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        musicFile_->clear();
        emit IncludeMusicEnabledChanged(false);
        btnMusicStopClick();
        return;
    }
    *musicFile_ = MusicListFolder + lvPlayList->item(rows.first().row(), 0)->text();
    emit IncludeMusicEnabledChanged(true);
    MP->FileName = *musicFile_;
    int64_t length = 0;
    // The first step that fails ends the attempt silently; the timer shows what there is.
    if (MP->Open() && MP->Length(&length)) {
        pbMusicProgress->setRange(0, std::max(1, clampToInt(length)));
        MP->Play();
    }
    tmMusic->start();
    MusicLoaded = true;
}

void TMusicStep::btnMusicPauseClick() {
    switch (MP->Mode()) {
    case MciMode::Playing:
        MP->Pause();
        break;
    case MciMode::Paused:
        if (!MP->Resume()) MP->Play();
        break;
    default:
        break;
    }
}

void TMusicStep::btnMusicStopClick() {
    tmMusic->stop();
    if (MP->Stop()) MP->Close();
    showStopped();
}

void TMusicStep::showStopped() {
    plMusicTime->setText(stoppedText());
    plMusicTime->repaint();
    pbMusicProgress->setValue(0);
    MusicLoaded = false;
}

void TMusicStep::tmMusicTimer() {
    int64_t length = 0;
    // A file that failed to open has no length: show zeros instead of failing on every tick.
    if (!MP->Length(&length)) length = 0;
    plMusicTime->setText(FormatDuration(MP->Position()) + QStringLiteral("/") + FormatDuration(length));
    plMusicTime->repaint();
    pbMusicProgress->setValue(std::min(clampToInt(MP->Position()), pbMusicProgress->maximum()));
}

void TMusicStep::pbMusicProgressMouseDown(int x) {
    // Nothing to seek in before a file is chosen, after Stop, or when the file did not open.
    if (!MusicLoaded || !MP->IsOpen()) return;
    const int width = std::max(1, pbMusicProgress->width());
    const double share = std::clamp(double(x) / width, 0.0, 1.0);
    pbMusicProgress->setValue(int(std::lround(share * pbMusicProgress->maximum())));
    btnMusicPauseClick();
    int64_t length = 0;
    MP->Length(&length);
    MP->Seek(std::llround(double(length) * share));
    if (!MP->Resume()) MP->Play();
}

void TMusicStep::CloseRequested() {
    tmMusic->stop();
    if (MusicLoaded) MP->Stop();
}

void TMusicStep::plProgressResize() {
    const int h = plProgress->height();
    plMusicTime->setGeometry(plProgress->width() - plMusicTime->width(), 0, plMusicTime->width(), h);
    const int barHeight = pbMusicProgress->height();
    pbMusicProgress->setGeometry(10, (h - barHeight) / 2 + 1, std::max(0, plProgress->width() - plMusicTime->width() - 20),
                                 barHeight);
}

bool TMusicStep::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plProgress && event->type() == QEvent::Resize) {
        plProgressResize();
    } else if (watched == pbMusicProgress && event->type() == QEvent::MouseButtonPress) {
        pbMusicProgressMouseDown(int(static_cast<QMouseEvent*>(event)->position().x()));
        return true;
    } else if (watched == playListViewport_) {
        if (event->type() == QEvent::MouseButtonPress) {
            PlayListMouseDown = true;
            // A press beside the rows leaves no row selected, and the click then clears the choice.
            if (!lvPlayList->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
                lvPlayList->clearSelection();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            PlayListMouseDown = false;
            // The press has already moved the selection.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) lvPlayListClick();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
