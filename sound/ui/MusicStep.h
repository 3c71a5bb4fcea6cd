#pragma once
// Step 2 of the wizard: a folder tree, the MIDI files of the chosen folder, and a player bar
// with play, pause, stop, a clickable progress bar and a time display. Choosing a file plays it
// and makes it the card's music.

#include "sound/MediaPlayer.h"
#include "sound/MusicList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QMessageBox;
class QMouseEvent;
class QProgressBar;
class QSplitter;
class QTableWidget;
class QTimer;
class QToolButton;
class QWidget;

namespace velmora {

class FolderTree;
class TGuardedSelectionModel;

class TMusicStep : public QObject {
    Q_OBJECT
public:
    // Fills the two panels of the step (they are put side by side in a splitter on their page),
    // opens musicFolder in the tree when it exists and starts filling the list. The chosen file
    // is announced by MusicFileChanged.
    TMusicStep(QFrame* plMusicFilelist, QFrame* plPlay, const QString& musicFolder,
               MediaPlayer::Output output = MediaPlayer::Output::Default, QObject* parent = nullptr);
    ~TMusicStep() override;

    QSplitter* spMusic = nullptr;
    FolderTree* stvMusic = nullptr;
    QTableWidget* lvPlayList = nullptr;
    QToolButton* btnMusicPlay = nullptr;
    QToolButton* btnMusicPause = nullptr;
    QToolButton* btnMusicStop = nullptr;
    QFrame* plProgress = nullptr;
    QProgressBar* pbMusicProgress = nullptr;
    QLabel* plMusicTime = nullptr;
    QTimer* tmMusic = nullptr;
    std::unique_ptr<MediaPlayer> MP;

    QString MusicFile;
    QString MusicListFolder;
    bool MusicLoaded = false;
    bool PlayListMouseDown = false;

    // The tree's selected folder; empty when nothing is selected.
    QString SelectedFolder() const;
    void SelectFolder(const QString& folder);
    // Empties the list and starts listing the tree's folder on a worker; the rows arrive in
    // small timed batches, so the window stays responsive and no handler runs inside a loop.
    void FillMusicList();
    // The list of the last FillMusicList is complete.
    bool MusicListDone() const { return listed_ && pendingRows_.empty(); }
    // lvPlayListChanging: while a mouse button is held on the list, its selection may change
    // only when a row is selected at that moment.
    bool lvPlayListChanging() const;
    // The box that says why music cannot play; null until the first time.
    QMessageBox* MessageBox() const { return message_; }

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
    // The card's music changed (empty: none); "Include music in card" follows it.
    void MusicFileChanged(const QString& path);
    // The list of the last FillMusicList is complete.
    void MusicListFilled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void lvPlayListMouseDown(QMouseEvent* event);
    void lvPlayListMouseUp(QMouseEvent* event);
    void setMusicFile(const QString& path);
    void plProgressResize();
    void showStopped();
    void rowsFound(quint64 generation, const QList<MusicEntry>& batch);
    void addPendingRows();
    void tellCannotPlay(const QString& text);

    TGuardedSelectionModel* playSelection_ = nullptr;
    QTimer* fillTimer_ = nullptr;
    QPointer<MusicListJob> fillJob_;
    quint64 fillGeneration_ = 0;
    std::deque<MusicEntry> pendingRows_;
    bool listed_ = true;
    std::optional<bool> soundAvailable_;  // unknown until the sound server has answered
    QMessageBox* message_ = nullptr;
};

}  // namespace velmora
