#pragma once
// Step 2 of the wizard: a folder tree, the MIDI files of the chosen folder, and a player bar
// with play, pause, stop, a clickable progress bar and a time display. Choosing a file plays it
// and makes it the card's music.

#include "MediaPlayer.h"

#include <QObject>
#include <QString>
#include <memory>

class QFileSystemModel;
class QFrame;
class QLabel;
class QProgressBar;
class QSplitter;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;

namespace velmora {

class TMusicStep : public QObject {
    Q_OBJECT
public:
    // Fills the two panels of the step (they are put side by side in a splitter on their page),
    // opens musicFolder in the tree when it exists and fills the list. musicFile is the main
    // window's MusicFile, set and cleared by the step.
    TMusicStep(QFrame* plMusicFilelist, QFrame* plPlay, QString* musicFile, const QString& musicFolder,
               MediaPlayer::Output output = MediaPlayer::Output::Default, QObject* parent = nullptr);
    ~TMusicStep() override;

    QSplitter* spMusic = nullptr;
    QTreeView* stvMusic = nullptr;
    QFileSystemModel* stvMusicModel = nullptr;
    QTableWidget* lvPlayList = nullptr;
    QToolButton* btnMusicPlay = nullptr;
    QToolButton* btnMusicPause = nullptr;
    QToolButton* btnMusicStop = nullptr;
    QFrame* plProgress = nullptr;
    QProgressBar* pbMusicProgress = nullptr;
    QLabel* plMusicTime = nullptr;
    QTimer* tmMusic = nullptr;
    std::unique_ptr<MediaPlayer> MP;

    QString MusicListFolder;
    bool MusicLoaded = false;
    bool PlayListMouseDown = false;

    // The tree's selected folder; empty when nothing is selected.
    QString SelectedFolder() const;
    void SelectFolder(const QString& folder);
    void FillMusicList();

public slots:
    void stvMusicClick();
    void lvPlayListClick();
    void btnMusicPlayClick() { lvPlayListClick(); }
    void btnMusicPauseClick();
    // Also the stop of the recorder's Record button and of the preview command.
    void btnMusicStopClick();
    void tmMusicTimer();
    void pbMusicProgressMouseDown(int x);
    // The main window is asked to close: silence the music, keep the choice.
    void CloseRequested();

signals:
    // "Include music in card" follows MusicFile: enabled while it is set.
    void IncludeMusicEnabledChanged(bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void plProgressResize();
    void showStopped();

    QString* musicFile_;
    // Compared by address only: the filter also sees the events of controls being destroyed.
    QObject* playListViewport_ = nullptr;
    uint64_t fillGeneration_ = 0;
};

}  // namespace velmora
