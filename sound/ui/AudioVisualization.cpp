#include "AudioVisualization.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace velmora {

TAudioVisualization::TAudioVisualization(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(40, 20);
}

void TAudioVisualization::ShowSamples(const QVector<int16_t>& samples) {
    samples_ = samples;
    update();
}

void TAudioVisualization::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, QColor(0x10, 0x18, 0x20));
    const int bar = 6;
    const QRect trace = r.adjusted(bar + 3, 2, -(bar + 3), -2);
    const double mid = trace.center().y() + 0.5;
    p.setPen(QColor(0x2a, 0x40, 0x50));
    p.drawLine(QPointF(trace.left(), mid), QPointF(trace.right(), mid));
    if (samples_.isEmpty()) return;

    int peak = 0;
    for (int16_t s : samples_) peak = std::max(peak, std::abs(int(s)));
    // Quiet speech should still show: a gentle square-root scale for the peak bars.
    const double level = std::sqrt(std::min(1.0, peak / 32768.0));
    const int h = int(level * (r.height() - 4));
    const QColor barColor = level > 0.9 ? QColor(0xe0, 0x50, 0x40) : QColor(0x40, 0xd0, 0x60);
    for (int x : {2, r.width() - bar - 2}) {
        p.fillRect(QRect(x, 2, bar, r.height() - 4), QColor(0x20, 0x2c, 0x34));
        p.fillRect(QRect(x, r.height() - 2 - h, bar, h), barColor);
    }

    // Trace: one point per column, the sample with the largest swing in that column's share.
    const int n = int(samples_.size());
    const int w = std::max(1, trace.width());
    const double half = trace.height() / 2.0;
    QPainterPath path;
    for (int x = 0; x < w; ++x) {
        const int a = int(int64_t(x) * n / w), b = std::max(a + 1, int(int64_t(x + 1) * n / w));
        int v = 0;
        for (int i = a; i < b && i < n; ++i)
            if (std::abs(int(samples_[i])) > std::abs(v)) v = samples_[i];
        const QPointF pt(trace.left() + x, mid - v / 32768.0 * half);
        if (x == 0) path.moveTo(pt);
        else path.lineTo(pt);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x60, 0xf0, 0x90), 1.2));
    p.drawPath(path);
}

}  // namespace velmora
