#include "MusicStep.h"

#include "sound/Format.h"
#include "sound/MusicList.h"
#include "SelectionGuard.h"

#include "ui/FolderTree.h"
#include "ui/Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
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

// The music list, with its mouse-down and mouse-up after the list has handled them, as the
// step's handlers expect: a press has already selected its row when lvPlayListMouseDown runs.
class TPlayListView : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    std::function<void(QMouseEvent*)> MouseDown;
    std::function<void(QMouseEvent*)> MouseUp;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QTableWidget::mousePressEvent(event);
        if (MouseDown) MouseDown(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QTableWidget::mouseReleaseEvent(event);
        if (MouseUp) MouseUp(event);
    }
};

// Time the list may take on the user-interface thread per turn while rows are added.
constexpr int FillSliceMs = 8;

}  // namespace

TMusicStep::TMusicStep(QFrame* plMusicFilelist, QFrame* plPlay, const QString& musicFolder, MediaPlayer::Output output,
                       QObject* parent)
    : QObject(parent), MP(std::make_unique<MediaPlayer>(output)) {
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

    // Folder tree: folders only, read again when a folder is opened, selection stays visible.
    stvMusic = new FolderTree(plMusicFilelist);
    stvMusic->setObjectName(QStringLiteral("stvMusic"));
    auto* treeLayout = new QVBoxLayout(plMusicFilelist);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(stvMusic);
    // A click refills the list; moving the selection by keyboard does not.
    connect(stvMusic, &QTreeView::clicked, this, &TMusicStep::stvMusicClick);

    // The list and, below it, the player bar.
    auto* playList = new TPlayListView(0, 2, plPlay);
    // The list may outlive the step (it belongs to the page): it reaches the step only while
    // the step is there.
    const QPointer<TMusicStep> self(this);
    playList->MouseDown = [self](QMouseEvent* e) {
        if (self) self->lvPlayListMouseDown(e);
    };
    playList->MouseUp = [self](QMouseEvent* e) {
        if (self) self->lvPlayListMouseUp(e);
    };
    lvPlayList = playList;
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
    KeepSelectionVisible(lvPlayList);
    // Every change of the list's selection asks lvPlayListChanging first.
    QItemSelectionModel* plain = lvPlayList->selectionModel();
    playSelection_ = new TGuardedSelectionModel(lvPlayList->model(), lvPlayList);
    playSelection_->Changing = [self] { return !self || self->lvPlayListChanging(); };
    lvPlayList->setSelectionModel(playSelection_);
    delete plain;
    lvPlayList->installEventFilter(this);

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
    fillTimer_ = new QTimer(this);
    fillTimer_->setInterval(0);
    connect(fillTimer_, &QTimer::timeout, this, &TMusicStep::addPendingRows);

    // Whether the music will be heard is known once the sound server has answered.
    if (output == MediaPlayer::Output::Default)
        AudioBackend::whenShared(this, [this](std::shared_ptr<AudioBackend> b) { soundAvailable_ = b->available(); });
    else
        soundAvailable_ = true;

    if (!musicFolder.isEmpty() && QFileInfo(musicFolder).isDir()) SelectFolder(musicFolder);
    FillMusicList();
    PlayListMouseDown = false;
    MusicLoaded = false;
    plMusicTime->setText(stoppedText());
}

TMusicStep::~TMusicStep() {
    if (fillJob_) fillJob_->Stop();
}

QString TMusicStep::SelectedFolder() const {
    const QModelIndex index = stvMusic->currentIndex();
    if (!index.isValid() || !stvMusic->selectionModel()->isSelected(index)) return {};
    const QString path = stvMusic->Model()->FilePath(index);
    return QFileInfo(path).isDir() ? path : QString();
}

void TMusicStep::SelectFolder(const QString& folder) { stvMusic->SelectFolder(folder); }

void TMusicStep::FillMusicList() {
    // A listing still under way is abandoned; its reports carry an older generation.
    const quint64 generation = ++fillGeneration_;
    if (fillJob_) fillJob_->Stop();
    fillJob_ = nullptr;
    pendingRows_.clear();
    fillTimer_->stop();
    MusicListFolder = SelectedFolder();
    if (!MusicListFolder.isEmpty() && !MusicListFolder.endsWith(QLatin1Char('/'))) MusicListFolder += QLatin1Char('/');
    lvPlayList->setRowCount(0);
    // With no folder selected the list stays empty rather than showing the process's folder.
    if (MusicListFolder.isEmpty()) {
        listed_ = true;
        emit MusicListFilled();
        return;
    }
    listed_ = false;
    auto* job = new MusicListJob(MusicListFolder, generation);
    connect(job, &MusicListJob::Found, this, &TMusicStep::rowsFound);
    connect(job, &MusicListJob::Listed, this, [this](quint64 g) {
        if (g != fillGeneration_) return;
        listed_ = true;
        if (pendingRows_.empty()) emit MusicListFilled();
    });
    fillJob_ = job;
    job->start();
}

void TMusicStep::rowsFound(quint64 generation, const QList<MusicEntry>& batch) {
    if (generation != fillGeneration_) return;
    pendingRows_.insert(pendingRows_.end(), batch.begin(), batch.end());
    if (!fillTimer_->isActive()) fillTimer_->start();
}

// Adds waiting rows for a slice of time, then lets the event loop run before the next slice.
void TMusicStep::addPendingRows() {
    QElapsedTimer slice;
    slice.start();
    while (!pendingRows_.empty() && slice.elapsed() < FillSliceMs) {
        const int first = lvPlayList->rowCount();
        const int n = int(std::min<size_t>(pendingRows_.size(), 32));
        lvPlayList->setRowCount(first + n);
        for (int i = 0; i < n; ++i) {
            const MusicEntry& e = pendingRows_.front();
            lvPlayList->setItem(first + i, 0, new QTableWidgetItem(e.name));
            auto* size = new QTableWidgetItem(FormatFileSize(e.size));
            size->setTextAlignment(Qt::AlignCenter);
            lvPlayList->setItem(first + i, 1, size);
            pendingRows_.pop_front();
        }
    }
    if (!pendingRows_.empty()) return;
    fillTimer_->stop();
    if (listed_) emit MusicListFilled();
}

void TMusicStep::stvMusicClick() { FillMusicList(); }

void TMusicStep::setMusicFile(const QString& path) {
    MusicFile = path;
    emit MusicFileChanged(path);
}

void TMusicStep::lvPlayListClick() {
    const QModelIndexList rows = lvPlayList->selectionModel()->selectedRows();
    const QTableWidgetItem* item = rows.isEmpty() ? nullptr : lvPlayList->item(rows.first().row(), 0);
    if (!item) {
        setMusicFile(QString());
        btnMusicStopClick();
        return;
    }
    setMusicFile(MusicListFolder + item->text());
    MP->FileName = MusicFile;
    int64_t length = 0;
    // The first step that fails ends the attempt; the timer shows what there is.
    if (MP->Open() && MP->Length(&length)) {
        pbMusicProgress->setRange(0, std::max(1, clampToInt(length)));
        MP->Play();
        if (soundAvailable_ == false && TakeSoundUnavailableNotice()) tellCannotPlay(SoundUnavailableText());
    } else {
        tellCannotPlay(QStringLiteral("\"%1\" cannot be played: %2").arg(item->text(), MP->ErrorText()));
    }
    tmMusic->start();
    MusicLoaded = true;
}

void TMusicStep::tellCannotPlay(const QString& text) {
    // One box, reused, that never waits for an answer: the music step goes on meanwhile.
    if (!message_) {
        QWidget* owner = lvPlayList->window();
        message_ = new QMessageBox(QMessageBox::Warning, owner->windowTitle(), QString(), QMessageBox::Ok, owner);
        message_->setObjectName(QStringLiteral("msgMusicError"));
    }
    message_->setText(text);
    message_->open();
}

bool TMusicStep::lvPlayListChanging() const { return !PlayListMouseDown || playSelection_->hasSelection(); }

void TMusicStep::lvPlayListMouseDown(QMouseEvent* event) {
    // A press beside the rows leaves no row selected, and the click then clears the choice.
    if (!lvPlayList->itemAt(event->position().toPoint())) playSelection_->clearSelection();
    PlayListMouseDown = true;
}

void TMusicStep::lvPlayListMouseUp(QMouseEvent* event) {
    PlayListMouseDown = false;
    if (event->button() == Qt::LeftButton) lvPlayListClick();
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
    if (watched == lvPlayList && ListViewKey(lvPlayList, event)) return true;
    if (watched == plProgress && event->type() == QEvent::Resize) {
        plProgressResize();
    } else if (watched == pbMusicProgress && event->type() == QEvent::MouseButtonPress) {
        pbMusicProgressMouseDown(int(static_cast<QMouseEvent*>(event)->position().x()));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
