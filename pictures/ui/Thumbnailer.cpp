#include "Thumbnailer.h"

#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <sys/stat.h>

namespace velmora {

namespace {

constexpr int StepX = CellWidth + CellSpacing;   // 152
constexpr int StepY = CellHeight + CellSpacing;  // 134
constexpr int LargeStep = 5 * StepY;             // 670
constexpr int SmallStep = StepY / 2;             // 67
const QColor FrameLight(0xFF, 0xFF, 0xFF);
const QColor FrameDark(0x80, 0x80, 0x80);

// Colours are 0x00BBGGRR; a system colour stands for the palette's button face.
QColor ColourOf(uint32_t c, const QPalette& palette) {
    if (c & SystemColorFlag) return palette.color(QPalette::Button);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Division rounding towards minus infinity, for coordinates that may lie above or left of 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

class ThumbnailSurface : public QWidget {
public:
    explicit ThumbnailSurface(TThumbnail* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        QFont small = font();
        small.setPixelSize(11);
        setFont(small);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        owner_->PaintSurface(painter, event->rect());
    }
    void resizeEvent(QResizeEvent*) override { owner_->Layout(); }
    void mousePressEvent(QMouseEvent* event) override { owner_->MousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override { owner_->MouseMove(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { owner_->MouseRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { owner_->DoubleClick(event); }

private:
    TThumbnail* owner_;
};

TThumbnail::TThumbnail(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAutoFillBackground(true);
    surface_ = new ThumbnailSurface(this);
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setFocusPolicy(Qt::NoFocus);
    scrollBar_->setSingleStep(SmallStep);
    scrollBar_->hide();
    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] { TimerTick(); });
    postBox_ = std::make_shared<PostBox>(this);

    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) {
        // The bar's page step sizes its slider to the surface; a click in the trough moves
        // five rows.
        if (action == QAbstractSlider::SliderPageStepAdd)
            scrollBar_->setSliderPosition(std::min(scrollBar_->value() + LargeStep, scrollBar_->maximum()));
        else if (action == QAbstractSlider::SliderPageStepSub)
            scrollBar_->setSliderPosition(std::max(scrollBar_->value() - LargeStep, 0));
    });
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        scrollOffset_ = -std::min(value, MaxScrollPosition());
        ComputeVisible();
        // A drag of the slider tells the worker where it ended, not every place it passed.
        if (!scrollBar_->isSliderDown()) TellWorkerVisible();
        surface_->update();
    });
    connect(scrollBar_, &QScrollBar::sliderReleased, this, [this] {
        TellWorkerVisible();
        if (worker_) worker_->SetIdlePriority(false);
    });
}

TThumbnail::~TThumbnail() {
    postBox_->Close();
    if (worker_) worker_->Terminate();
}

QWidget* TThumbnail::Surface() const { return surface_; }

int TThumbnail::SurfaceWidth() const { return surface_->width(); }
int TThumbnail::SurfaceHeight() const { return surface_->height(); }
int TThumbnail::ScrollPageSize() const { return SurfaceHeight(); }

int TThumbnail::MaxScrollPosition() const {
    if (scrollBar_->isHidden()) return 0;
    return std::max(0, contentHeight_ - SurfaceHeight() + 1);
}

int TThumbnail::SelectedCount() const {
    int n = 0;
    for (int i = 0; i < itemCount_ && i < int(items_.size()); ++i) n += items_[size_t(i)].Selected ? 1 : 0;
    return n;
}

// ---- folder and worker ----

void TThumbnail::SetFolder(const QString& path) {
    QString folder = path;
    if (!folder.trimmed().isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    pendingFolder_ = folder;
    if (folder == currentFolder_) {
        emit OnStopped();
        return;
    }
    if (running_) {
        worker_->Terminate();
        return;
    }
    StartWorker();
}

void TThumbnail::StartWorker() {
    items_.clear();
    itemCount_ = 0;
    anchorIndex_ = 0;
    lastBand_ = {};
    scrollOffset_ = 0;
    currentFolder_ = pendingFolder_;
    selectedName_.clear();
    Layout();
    ++workerId_;
    ++workersStarted_;
    running_ = true;
    worker_ = TMakeThumbnailThread::Start(postBox_, currentFolder_, workerId_, renderer_);
    surface_->update();
}

void TThumbnail::Stop() {
    closing_ = true;
    if (running_) {
        worker_->Terminate();
        return;
    }
    closing_ = false;
    worker_.reset();
    emit OnStopped();
}

void TThumbnail::WorkerEnded() {
    running_ = false;
    worker_.reset();
    if (!closing_) {
        SetFolder(pendingFolder_);
        return;
    }
    closing_ = false;
    emit OnStopped();
}

bool TThumbnail::event(QEvent* event) {
    if (event->type() == ThumbnailNotice::Kind) {
        HandleNotice(static_cast<ThumbnailNotice*>(event));
        return true;
    }
    return QFrame::event(event);
}

void TThumbnail::HandleNotice(ThumbnailNotice* notice) {
    if (notice->worker != workerId_) return;
    switch (notice->what) {
    case ThumbnailNotice::Scanned: {
        items_.clear();
        items_.reserve(notice->entries.size());
        for (ThumbnailEntry& e : notice->entries) {
            TThumbnailRec rec;
            rec.FileName = std::move(e.FileName);
            rec.FileSize = e.FileSize;
            items_.push_back(std::move(rec));
        }
        itemCount_ = int(items_.size());
        scrollOffset_ = 0;
        anchorIndex_ = 0;
        lastBand_ = {};
        // The first rows are shown and the worker is sent there.
        Layout();
        emit OnScanned(itemCount_, notice->totalSize);
        surface_->update();
        break;
    }
    case ThumbnailNotice::Made: {
        const int i = notice->index;
        if (i < 0 || i >= int(items_.size())) break;
        TThumbnailRec& item = items_[size_t(i)];
        item.Thumbnail = std::move(notice->thumbnail);
        item.PictureWidth = notice->pictureWidth;
        item.PictureHeight = notice->pictureHeight;
        item.BitsPerPixel = notice->bitsPerPixel;
        item.HasThumbnail = true;
        emit OnProgress(notice->percent);
        // Only a cell on screen needs painting.
        if (i >= firstVisible_ && i <= lastVisible_) surface_->update(CellRect(i).adjusted(0, 0, 1, 1));
        break;
    }
    case ThumbnailNotice::Ended:
        WorkerEnded();
        break;
    }
}

// ---- layout and scrolling ----

void TThumbnail::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    PlaceChildren();
}

void TThumbnail::PlaceChildren() {
    const QRect r = contentsRect();
    const int barWidth = scrollBar_->isHidden() ? 0 : scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(r.right() + 1 - barWidth, r.top(), barWidth, r.height());
    // Resizing the surface lays it out again.
    surface_->setGeometry(r.left(), r.top(), std::max(0, r.width() - barWidth), r.height());
}

void TThumbnail::Layout() {
    if (inLayout_) return;
    inLayout_ = true;
    for (int pass = 0; pass < 3; ++pass) {
        columns_ = std::max(1, SurfaceWidth() / StepX);
        rowCount_ = (itemCount_ + columns_ - 1) / columns_;
        contentHeight_ = rowCount_ * StepY;
        const bool needBar = SurfaceHeight() < contentHeight_;
        if (needBar != scrollBar_->isHidden()) break;
        // Showing the bar narrows the surface; narrower means at most more rows, so the bar
        // stays needed and the second pass settles it.
        scrollBar_->setHidden(!needBar);
        PlaceChildren();
    }
    inLayout_ = false;
    UpdateScrollBar();
    ComputeVisible();
    TellWorkerVisible();
    surface_->update();
}

void TThumbnail::UpdateScrollBar() {
    const int h = SurfaceHeight();
    if (h >= contentHeight_) {
        scrollOffset_ = 0;
        return;
    }
    firstRow_ = anchorIndex_ / columns_;
    lastRow_ = firstRow_ + (h - CellSpacing) / StepY;
    if (lastRow_ > rowCount_) {
        const int excess = lastRow_ - rowCount_;
        firstRow_ = std::max(0, firstRow_ - excess);
        lastRow_ -= excess;
    }
    int position = firstRow_ * StepY;
    if (position + h > contentHeight_) position = contentHeight_ - h + 1;
    position = std::max(position, 0);
    const QSignalBlocker quiet(scrollBar_);
    scrollBar_->setRange(0, contentHeight_ - h + 1);
    scrollBar_->setPageStep(h);
    scrollBar_->setValue(position);
    scrollOffset_ = -position;
}

void TThumbnail::ComputeVisible() {
    firstRow_ = -scrollOffset_ / StepY;
    firstVisible_ = firstRow_ * columns_;
    lastRow_ = std::max(0, SurfaceHeight() - scrollOffset_ - CellSpacing) / StepY;
    lastVisible_ = (lastRow_ + 1) * columns_ - 1;
}

void TThumbnail::TellWorkerVisible() {
    if (running_ && worker_) worker_->SetVisibleRange(firstVisible_, lastVisible_);
}

void TThumbnail::SetScrollOffset(int offset) {
    scrollOffset_ = std::clamp(offset, -MaxScrollPosition(), 0);
    {
        const QSignalBlocker quiet(scrollBar_);
        scrollBar_->setValue(-scrollOffset_);
    }
    ComputeVisible();
}

void TThumbnail::wheelEvent(QWheelEvent* event) {
    if (scrollBar_->isHidden()) {
        event->ignore();
        return;
    }
    QCoreApplication::sendEvent(scrollBar_, event);
}

QRect TThumbnail::CellRect(int index) const {
    return QRect(CellSpacing + (index % columns_) * StepX, CellSpacing + (index / columns_) * StepY + scrollOffset_,
                 CellWidth, CellHeight);
}

int TThumbnail::HitTest(const QPoint& p) const {
    if (itemCount_ == 0) return -1;
    int row = -1;
    for (int r = firstRow_; r <= lastRow_; ++r) {
        if (p.y() >= r * StepY + scrollOffset_ + CellSpacing && p.y() <= (r + 1) * StepY + scrollOffset_) {
            row = r;
            break;
        }
    }
    int column = -1;
    for (int c = 0; c < columns_; ++c) {
        if (p.x() >= c * StepX + CellSpacing && p.x() <= (c + 1) * StepX) {
            column = c;
            break;
        }
    }
    if (row < 0 || column < 0) return -1;
    const int index = row * columns_ + column;
    return index < itemCount_ ? index : -1;
}

void TThumbnail::ScrollIntoView(int index) {
    if (index < 0) return;
    const int top = scrollOffset_ + (index / columns_) * StepY;
    const int h = SurfaceHeight();
    if (top < 0)
        SetScrollOffset(scrollOffset_ - top);
    else if (top + CellHeight > h - CellSpacing)
        SetScrollOffset(scrollOffset_ - (top + CellHeight + CellSpacing - h + 1));
}

// ---- selection ----

void TThumbnail::SelectItem(int index) {
    if (index < 0 || index >= itemCount_ || index >= int(items_.size())) return;
    const TThumbnailRec& item = items_[size_t(index)];
    const QString path = currentFolder_ + item.FileName;
    if (!selectedName_.isEmpty() && path == currentFolder_ + selectedName_) return;
    // Read afresh: a file deleted or replaced by something else since the listing is not picked.
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    selectedName_ = item.FileName;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    emit OnSelect(path, time, qint64(st.st_size), item.PictureWidth, item.PictureHeight, item.BitsPerPixel, itemCount_,
                  index + 1);
}

void TThumbnail::UnselectAll() {
    for (TThumbnailRec& item : items_) item.Selected = false;
}

void TThumbnail::ForBand(const Band& band, const std::function<void(TThumbnailRec&)>& apply) {
    if (band.none()) return;
    const int r0 = std::min(band.first / columns_, band.last / columns_);
    const int r1 = std::max(band.first / columns_, band.last / columns_);
    const int c0 = std::min(band.first % columns_, band.last % columns_);
    const int c1 = std::max(band.first % columns_, band.last % columns_);
    const int count = std::min(itemCount_, int(items_.size()));
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const int i = r * columns_ + c;
            if (i < count) apply(items_[size_t(i)]);
        }
}

void TThumbnail::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    buttonDown_ = true;
    if (worker_) worker_->SetIdlePriority(true);
    pressPoint_ = currentPoint_ = event->position().toPoint();
    pressOffset_ = scrollOffset_;
    lastBand_ = {};
    shift_ = event->modifiers() & Qt::ShiftModifier;
    ctrl_ = event->modifiers() & Qt::ControlModifier;

    const int h = HitTest(pressPoint_);
    pressedOnItem_ = h >= 0;
    if (h >= 0 && anchorIndex_ >= int(items_.size())) anchorIndex_ = h;
    if (!shift_ && !ctrl_) {
        UnselectAll();
        if (h >= 0) {
            anchorIndex_ = h;
            items_[size_t(h)].Selected = true;
        }
    } else if (ctrl_ && !shift_) {
        if (h >= 0) {
            anchorIndex_ = h;
            items_[size_t(h)].Selected = !items_[size_t(h)].Selected;
        }
    } else if (shift_ && !ctrl_) {
        if (h >= 0) {
            UnselectAll();
            ForBand({anchorIndex_, h}, [](TThumbnailRec& item) { item.Selected = true; });
        }
    } else if (h >= 0) {
        const bool value = items_[size_t(anchorIndex_)].Selected;
        ForBand({anchorIndex_, h}, [value](TThumbnailRec& item) { item.Selected = value; });
        items_[size_t(h)].Selected = true;
    }
    if (h >= 0 && !shift_) setToolTip(items_[size_t(h)].FileName);
    if (h >= 0) {
        SelectItem(h);
        ScrollIntoView(h);
    }
    surface_->update();
}

void TThumbnail::MouseMove(QMouseEvent* event) {
    if (!buttonDown_) return;
    currentPoint_ = event->position().toPoint();
    // A drag started on a cell would begin drag and drop; nothing here takes a drop.
    if (pressedOnItem_) return;
    if (currentPoint_.y() >= 0 && currentPoint_.y() <= SurfaceHeight()) {
        shift_ = event->modifiers() & Qt::ShiftModifier;
        ctrl_ = event->modifiers() & Qt::ControlModifier;
        ApplyRubberBand();
        surface_->update();
    }
    if (!timer_->isActive()) timer_->start();
}

void TThumbnail::TimerTick() {
    if (!buttonDown_) {
        timer_->stop();
        return;
    }
    int step = 0;
    if (currentPoint_.y() > SurfaceHeight())
        step = -SmallStep;
    else if (currentPoint_.y() < 0)
        step = SmallStep;
    if (step == 0) return;
    SetScrollOffset(scrollOffset_ + step);
    ApplyRubberBand();
    surface_->update();
}

void TThumbnail::MouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !buttonDown_) return;
    emit OnSelectionChanged(-1, SelectedCount());
    buttonDown_ = false;
    pressedOnItem_ = false;
    timer_->stop();
    surface_->update();
    if (running_ && worker_) {
        TellWorkerVisible();
        worker_->SetIdlePriority(false);
    }
}

void TThumbnail::DoubleClick(QMouseEvent* event) {
    // The second press of a double click selects like any press.
    MousePress(event);
    if (event->button() == Qt::LeftButton && !selectedName_.isEmpty()) emit OnOpen(currentFolder_ + selectedName_);
}

TThumbnail::Band TThumbnail::BandRange() const {
    const int w = SurfaceWidth(), h = SurfaceHeight();
    const int px = pressPoint_.x(), py = pressPoint_.y() - pressOffset_;
    const int cx = std::clamp(currentPoint_.x(), 0, w), cy = std::clamp(currentPoint_.y(), 0, h) - scrollOffset_;
    const int x0 = std::min(px, cx), x1 = std::max(px, cx);
    const int y0 = std::min(py, cy), y1 = std::max(py, cy);
    // Cells overlapping the band: cell c spans CellSpacing + c*StepX .. + CellWidth - 1.
    const int c0 = std::max(0, FloorDiv(x0 - CellSpacing - CellWidth + 1 + StepX - 1, StepX));
    const int c1 = std::min(columns_ - 1, FloorDiv(x1 - CellSpacing, StepX));
    const int r0 = std::max(0, FloorDiv(y0 - CellSpacing - CellHeight + 1 + StepY - 1, StepY));
    const int r1 = std::min(rowCount_ - 1, FloorDiv(y1 - CellSpacing, StepY));
    if (c0 > c1 || r0 > r1) return {};
    const Band band{r0 * columns_ + c0, r1 * columns_ + c1};
    if (band.first >= itemCount_) return {};
    return band;
}

void TThumbnail::ApplyRubberBand() {
    const Band range = BandRange();
    auto unselect = [](TThumbnailRec& item) { item.Selected = false; };
    auto select = [](TThumbnailRec& item) { item.Selected = true; };
    auto toggle = [](TThumbnailRec& item) { item.Selected = !item.Selected; };
    if (range.none()) {
        if (ctrl_)
            ForBand(lastBand_, toggle);
        else
            ForBand(lastBand_, unselect);
        lastBand_ = {};
        return;
    }
    if (range == lastBand_) return;
    if (ctrl_) {
        ForBand(lastBand_, toggle);
        ForBand(range, toggle);
    } else if (shift_) {
        ForBand(lastBand_, unselect);
        ForBand(range, select);
    } else {
        UnselectAll();
        ForBand(range, select);
    }
    lastBand_ = range;
}

// ---- painting ----

QString TThumbnail::FitTextToWidth(const QString& text, int width, const QFontMetrics& metrics) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString dots = QStringLiteral("...");
    // Whole characters only: a character of several UTF-16 units (or bytes on disk), or a
    // letter with its combining marks, is taken whole or not at all.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    for (;;) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next >= text.size()) break;
        const bool single = next - taken == 1 && text.at(taken).unicode() < 0x80;
        const int w = metrics.horizontalAdvance(text.left(next) + dots);
        if (single ? w < width : w <= width)
            taken = int(next);
        else
            break;
    }
    return text.left(taken) + dots;
}

QString TThumbnail::SizeLine(int32_t width, int32_t height, int bitsPerPixel) {
    if (bitsPerPixel <= 8) {
        const qint64 colours = bitsPerPixel <= 0 ? 2 : qint64(1) << bitsPerPixel;
        return QStringLiteral("%1x%2x%3").arg(width).arg(height).arg(colours);
    }
    return QStringLiteral("%1x%2x%3b").arg(width).arg(height).arg(bitsPerPixel);
}

void TThumbnail::PaintSurface(QPainter& painter, const QRect& dirty) {
    painter.fillRect(dirty, ColourOf(CellColor, palette()));
    if (itemCount_ == 0) {
        emit Painted(0);
        return;
    }
    allShown_ = true;
    int withThumbnail = 0;
    const int last = std::min(lastVisible_, std::min(itemCount_, int(items_.size())) - 1);
    for (int i = firstVisible_; i <= last; ++i) {
        const TThumbnailRec& item = items_[size_t(i)];
        if (item.HasThumbnail)
            ++withThumbnail;
        else
            allShown_ = false;
        const QRect cell = CellRect(i);
        if (cell.adjusted(0, 0, 1, 1).intersects(dirty)) DrawThumbnailCell(painter, cell.x(), cell.y(), item);
    }
    if (buttonDown_ && !pressedOnItem_) {
        const QPoint from(pressPoint_.x(), pressPoint_.y() + scrollOffset_ - pressOffset_);
        const QPoint to(std::clamp(currentPoint_.x(), 0, SurfaceWidth() - 1),
                        std::clamp(currentPoint_.y(), 0, SurfaceHeight() - 1));
        painter.setPen(QPen(FrameDark, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(from, to).normalized());
    }
    emit Painted(withThumbnail);
}

void TThumbnail::DrawThumbnailCell(QPainter& painter, int x, int y, const TThumbnailRec& item) {
    const QFontMetrics metrics = surface_->fontMetrics();
    const QString name = FitTextToWidth(item.FileName, ThumbBoxWidth, metrics);
    const int th = metrics.height();
    const int tw = metrics.horizontalAdvance(name);
    const QPalette& pal = palette();

    // The file-name strip along the bottom.
    painter.fillRect(QRect(x + 1, y + CellHeight - th - 1, CellWidth - 1, th), ColourOf(CaptionColor, pal));
    painter.setPen(ColourOf(TextColor, pal));
    painter.drawText(QRect(x + CellMargin + 1 + (ThumbBoxWidth - tw) / 2, y + CellHeight - th - 1, tw, th),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);

    // The picture area with its raised frame.
    const int bottom = y + CellHeight - th - 2;
    painter.fillRect(QRect(x, y, CellWidth, bottom - y), ColourOf(item.Selected ? SelectedCellColor : CellColor, pal));
    painter.setPen(FrameLight);
    painter.drawLine(x, y, x + CellWidth - 1, y);
    painter.drawLine(x, y, x, bottom - 1);
    painter.setPen(FrameDark);
    painter.drawLine(x, bottom, x + CellWidth, bottom);
    painter.drawLine(x + CellWidth, y, x + CellWidth, bottom);

    if (!item.HasThumbnail || item.Thumbnail.isNull()) return;
    const int bw = item.Thumbnail.width(), bh = item.Thumbnail.height();
    const int tx = x + CellMargin + 1 + (ThumbBoxWidth - bw) / 2;
    const int ty = y + CellMargin + 1 + (CellHeight - 2 * CellMargin - bh - InfoLineHeight - 2) / 2;
    painter.drawImage(tx, ty, item.Thumbnail);
    // Sunken frame around the thumbnail.
    painter.setPen(FrameDark);
    painter.drawLine(tx - 1, ty - 1, tx + bw - 1, ty - 1);
    painter.drawLine(tx - 1, ty - 1, tx - 1, ty + bh - 1);
    painter.setPen(FrameLight);
    painter.drawLine(tx - 1, ty + bh, tx + bw, ty + bh);
    painter.drawLine(tx + bw, ty - 1, tx + bw, ty + bh);

    const QString size = SizeLine(item.PictureWidth, item.PictureHeight, item.BitsPerPixel);
    const int sw = metrics.horizontalAdvance(size);
    painter.setPen(ColourOf(item.Selected ? SelectedTextColor : TextColor, pal));
    painter.drawText(QRect(x + CellMargin + 1 + (ThumbBoxWidth - sw) / 2, y + CellHeight - InfoLineHeight, sw, th),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, size);
}

}  // namespace velmora
