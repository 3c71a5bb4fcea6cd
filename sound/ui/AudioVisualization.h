#pragma once
// TAudioVisualization: the live level display of the recorder and the player. It draws the
// samples it was last shown as a trace with a peak bar on each side; an empty array clears it.

#include <QVector>
#include <QWidget>
#include <cstdint>

namespace velmora {

class TAudioVisualization : public QWidget {
    Q_OBJECT
public:
    explicit TAudioVisualization(QWidget* parent = nullptr);
    // Frames per display; callers show 2 x this many samples (room for two channels).
    int WindowArraySize = 256;
    void ShowSamples(const QVector<int16_t>& samples);
    const QVector<int16_t>& samples() const { return samples_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVector<int16_t> samples_;
};

}  // namespace velmora
