#pragma once
// TThumbnail: the pictures of one folder as a grid of fixed-size cells, each with its small
// picture, file name and size line. The owner gives it a folder and listens to its signals; a
// worker lists the folder and makes the thumbnails, the visible cells first.

#include "MakeThumbnail.h"

#include <QDateTime>
#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

class QFontMetrics;
class QPainter;
class QScrollBar;
class QTimer;

namespace velmora {

struct TThumbnailRec {
    QString FileName;
    qint64 FileSize = 0;
    QImage Thumbnail;  // null until made
    int32_t PictureWidth = 0;
    int32_t PictureHeight = 0;
    int BitsPerPixel = 0;
    bool Selected = false;
    bool HasThumbnail = false;
};

class TThumbnail : public QFrame {
    Q_OBJECT
public:
    explicit TThumbnail(QWidget* parent = nullptr);
    ~TThumbnail() override;

    // Shows the pictures of a folder. The folder already shown raises OnStopped at once; a
    // new one replaces the list once the running worker (if any) has ended.
    void SetFolder(const QString& path);
    // Asks the worker to end; OnStopped follows once it has (at once when none runs).
    void Stop();

    // Selection and scrolling as a click does them.
    void SelectItem(int index);
    void ScrollIntoView(int index);
    // The item under a point of the drawing surface, or -1 (the gaps hit nothing).
    int HitTest(const QPoint& point) const;

    // State, for the owner and for tests.
    QString CurrentFolder() const { return currentFolder_; }
    QString PendingFolder() const { return pendingFolder_; }
    QString SelectedName() const { return selectedName_; }
    const std::vector<TThumbnailRec>& Items() const { return items_; }
    int ItemCount() const { return itemCount_; }
    int Columns() const { return columns_; }
    int RowCount() const { return rowCount_; }
    int ContentHeight() const { return contentHeight_; }
    int ScrollOffset() const { return scrollOffset_; }
    int FirstVisible() const { return firstVisible_; }
    int LastVisible() const { return lastVisible_; }
    int AnchorIndex() const { return anchorIndex_; }
    bool IsRunning() const { return running_; }
    int SelectedCount() const;
    // The drawing surface and the scroll bar beside it.
    QWidget* Surface() const;
    QScrollBar* ScrollBar() const { return scrollBar_; }
    // The bar's range as the layout sets it: maximum = content height, page = surface height.
    int ScrollMaximum() const { return contentHeight_; }
    int ScrollPageSize() const;
    // How many workers this browser has started.
    int WorkersStarted() const { return workersStarted_; }
    // Replaces the thumbnail renderer of the workers started from now on (tests).
    void SetRenderer(ThumbnailRenderer renderer) { renderer_ = std::move(renderer); }

    // The name as a cell shows it: whole, or its start followed by "..." so that it fits the
    // width. A character is never split, however many bytes its UTF-8 form takes.
    static QString FitTextToWidth(const QString& text, int width, const QFontMetrics& metrics);
    // "640x480x256", "3000x2000x24b".
    static QString SizeLine(int32_t width, int32_t height, int bitsPerPixel);

signals:
    void OnProgress(int percent);
    void OnStopped();
    void OnSelect(const QString& path, const QDateTime& fileTime, qint64 fileSize, int pictureWidth,
                  int pictureHeight, int bitsPerPixel, int itemCount, int index);
    void OnScanned(int itemCount, qint64 totalSize);
    void OnSelectionChanged(int item, int selectedCount);
    void OnOpen(const QString& path);
    // After each paint of the surface: how many cells on screen now show their thumbnail.
    void Painted(int cellsWithThumbnail);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class ThumbnailSurface;
    struct Band {
        int first = -1;
        int last = -1;
        bool none() const { return first < 0; }
        bool operator==(const Band&) const = default;
    };

    void StartWorker();
    void WorkerEnded();
    void HandleNotice(ThumbnailNotice* notice);
    void PlaceChildren();
    void Layout();
    void UpdateScrollBar();
    void ComputeVisible();
    void TellWorkerVisible();
    void SetScrollOffset(int offset);
    int MaxScrollPosition() const;
    int SurfaceWidth() const;
    int SurfaceHeight() const;
    QRect CellRect(int index) const;

    void PaintSurface(QPainter& painter, const QRect& dirty);
    void DrawThumbnailCell(QPainter& painter, int x, int y, const TThumbnailRec& item);
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void DoubleClick(QMouseEvent* event);
    void TimerTick();
    void ApplyRubberBand();
    Band BandRange() const;
    void ForBand(const Band& band, const std::function<void(TThumbnailRec&)>& apply);
    void UnselectAll();

    QWidget* surface_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QTimer* timer_ = nullptr;
    std::shared_ptr<PostBox> postBox_;
    std::shared_ptr<TMakeThumbnailThread> worker_;
    ThumbnailRenderer renderer_;
    quint64 workerId_ = 0;
    int workersStarted_ = 0;

    std::vector<TThumbnailRec> items_;
    QString currentFolder_;
    QString pendingFolder_;
    QString selectedName_;
    int itemCount_ = 0;
    int columns_ = 1;
    int rowCount_ = 0;
    int contentHeight_ = 0;
    int scrollOffset_ = 0;
    int firstRow_ = 0;
    int lastRow_ = 0;
    int firstVisible_ = 0;
    int lastVisible_ = 0;
    int anchorIndex_ = 0;
    Band lastBand_;
    bool pressedOnItem_ = false;
    bool buttonDown_ = false;
    QPoint pressPoint_;
    int pressOffset_ = 0;
    QPoint currentPoint_;
    bool shift_ = false;
    bool ctrl_ = false;
    bool running_ = false;
    bool closing_ = false;
    bool allShown_ = false;
    bool inLayout_ = false;
};

}  // namespace velmora
