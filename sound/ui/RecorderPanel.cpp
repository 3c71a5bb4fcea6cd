#include "RecorderPanel.h"

#include "SelectionGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>

namespace velmora {

TRecorderPanel::TRecorderPanel(QWidget* panel, std::shared_ptr<AudioBackend> backend) : QWidget(panel) {
    setObjectName(QStringLiteral("RecorderPanel"));
    setGeometry(panel->rect());
    // Without a backend of its own the panel starts without devices and takes the program's
    // backend when the sound server has answered, so the window never waits for it.
    backendPending_ = !backend;
    rec_ = new TVoiceRecorder(backend ? std::move(backend) : AudioBackend::createUnavailable(), this);
    if (backendPending_) {
        AudioBackend::whenShared(this, [this](std::shared_ptr<AudioBackend> found) {
            backendPending_ = false;
            rec_->SetBackend(std::move(found));
            if (setUpRequested_) rec_->SetUpAudio();
        });
    }
    rec_->StopMusic = [this] {
        if (StopMusic) StopMusic();
    };

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);

    auto button = [this](const char* name, const QString& text, const QString& hint, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setGeometry(x, 2, 52, 24);
        return b;
    };
    btnGreetingRecord = button("btnGreetingRecord", QStringLiteral("Record"), QStringLiteral("Record audio greeting"), 2);
    btnGreetingStop = button("btnGreetingStop", QStringLiteral("Stop"), QStringLiteral("Stop recording"), 56);
    btnGreetingPlay = button("btnGreetingPlay", QStringLiteral("Play"), QStringLiteral("Play recorded file"), 110);

    AV = new TAudioVisualization(this);
    AV->setObjectName(QStringLiteral("AV"));
    AV->setGeometry(166, 2, 162, 42);
    AV->WindowArraySize = 1024;  // about 0.1 s of speech per picture
    rec_->WindowArraySize = AV->WindowArraySize;

    cboxReduceNoise = new QCheckBox(QStringLiteral("Reduce noise"), this);
    cboxReduceNoise->setObjectName(QStringLiteral("cboxReduceNoise"));
    cboxReduceNoise->setToolTip(QStringLiteral("Decrease noise during voice recording"));
    cboxReduceNoise->setGeometry(4, 28, 158, 18);
    cboxQualityRecording = new QCheckBox(QStringLiteral("Quality recording"), this);
    cboxQualityRecording->setObjectName(QStringLiteral("cboxQualityRecording"));
    cboxQualityRecording->setToolTip(QStringLiteral("Get higher recording quality"));
    cboxQualityRecording->setGeometry(4, 47, 158, 18);

    lbRecordVolume = new QLabel(QStringLiteral("Record volume"), this);
    lbRecordVolume->setObjectName(QStringLiteral("lbRecordVolume"));
    const int volumeLabel = lbRecordVolume->fontMetrics().horizontalAdvance(lbRecordVolume->text()) + 6;
    lbRecordVolume->setGeometry(166, 47, volumeLabel, 18);
    tbarRecordVolume = new QSlider(Qt::Horizontal, this);
    tbarRecordVolume->setObjectName(QStringLiteral("tbarRecordVolume"));
    tbarRecordVolume->setToolTip(QStringLiteral("Adjust recording volume"));
    tbarRecordVolume->setRange(0, 65535);
    tbarRecordVolume->setPageStep(2);
    tbarRecordVolume->setSingleStep(1);
    tbarRecordVolume->setGeometry(166 + volumeLabel, 47, 328 - 166 - volumeLabel, 18);

    lbRecordFrom = new QLabel(QStringLiteral("Record from"), this);
    lbRecordFrom->setObjectName(QStringLiteral("lbRecordFrom"));
    const int fromLabel = lbRecordFrom->fontMetrics().horizontalAdvance(lbRecordFrom->text()) + 6;
    lbRecordFrom->setGeometry(4, 68, fromLabel, 22);
    comboxSource = new QComboBox(this);
    comboxSource->setObjectName(QStringLiteral("comboxSource"));
    comboxSource->setToolTip(QStringLiteral("Select an audio source "));
    comboxSource->setGeometry(4 + fromLabel, 68, 324 - fromLabel, 22);

    lvRecordList = new QTableWidget(0, 4, this);
    lvRecordList->setObjectName(QStringLiteral("lvRecordList"));
    lvRecordList->setToolTip(QStringLiteral("Select a file as audio greeting"));
    lvRecordList->setGeometry(2, 93, 326, 88);
    lvRecordList->setHorizontalHeaderLabels({QStringLiteral("Recorded"), QStringLiteral("Status"), QStringLiteral("Duration"),
                                             QStringLiteral("File Size")});
    // Columns as wide as their longest text in this font, so that all four fit the panel. The
    // header takes the list's font too: a desktop may give headers a font of their own, in
    // which "File Size" would not fit the last column.
    QFont listFont = font();
    listFont.setPointSizeF(listFont.pointSizeF() * 0.86);
    lvRecordList->setFont(listFont);
    lvRecordList->horizontalHeader()->setFont(listFont);
    const QFontMetrics fm(listFont);
    int widths[4] = {fm.horizontalAdvance(QStringLiteral("00-00-00 New")) + 6,
                     fm.horizontalAdvance(QStringLiteral("Playing: 00 : 00 : 00")) + 10,
                     fm.horizontalAdvance(QStringLiteral("00 : 00 : 00")) + 14, 0};
    // The last column takes what is left, at least room for its header; the status, the
    // longest column, gives what is missing.
    const int inner = lvRecordList->width() - 2 * lvRecordList->frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int lastNeeds = fm.horizontalAdvance(QStringLiteral("File Size")) + 12;
    const int missing = lastNeeds - (inner - widths[0] - widths[1] - widths[2]);
    if (missing > 0) widths[1] -= missing;
    widths[3] = inner - widths[0] - widths[1] - widths[2];
    lvRecordList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvRecordList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Set, not stretched: a stretched last section never gets narrower than the header's
    // default section size, and its right part (with half of "File Size") went under the
    // scroll bar.
    lvRecordList->horizontalHeader()->setMinimumSectionSize(16);
    for (int c = 0; c < 4; ++c) lvRecordList->setColumnWidth(c, widths[c]);
    lvRecordList->horizontalHeader()->setStretchLastSection(false);
    lvRecordList->horizontalHeader()->setSectionsClickable(false);
    lvRecordList->horizontalHeader()->setHighlightSections(false);
    lvRecordList->horizontalHeader()->setFixedHeight(20);
    lvRecordList->verticalHeader()->hide();
    lvRecordList->verticalHeader()->setDefaultSectionSize(17);
    lvRecordList->setShowGrid(true);
    lvRecordList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvRecordList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvRecordList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvRecordList->setWordWrap(false);
    QPalette pal = lvRecordList->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    lvRecordList->setPalette(pal);
    // Every change of the list's selection, by mouse, keys or type-ahead, asks the recorder
    // first (lvRecordListChanging); one that it allows is then handed to it as the new row.
    QItemSelectionModel* plain = lvRecordList->selectionModel();
    selection_ = new TGuardedSelectionModel(lvRecordList->model(), lvRecordList);
    // The list may still report while the panel's children go, the recorder first.
    const QPointer<TVoiceRecorder> rec(rec_);
    selection_->Changing = [rec] { return !rec || rec->lvRecordListChanging(); };
    lvRecordList->setSelectionModel(selection_);
    delete plain;
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this, rec] {
        const QModelIndexList rows = selection_->selectedRows();
        if (rec) rec->SelectRow(rows.isEmpty() ? -1 : rows.first().row());
    });
    lvRecordList->viewport()->installEventFilter(this);
    lvRecordList->installEventFilter(this);

    connect(btnGreetingRecord, &QPushButton::clicked, rec_, &TVoiceRecorder::Record);
    connect(btnGreetingStop, &QPushButton::clicked, rec_, &TVoiceRecorder::Stop);
    connect(btnGreetingPlay, &QPushButton::clicked, rec_, &TVoiceRecorder::Play);
    connect(cboxQualityRecording, &QCheckBox::toggled, this, [this](bool on) {
        cboxReduceNoise->setEnabled(!on);
        rec_->QualityRecording = on;
    });
    connect(cboxReduceNoise, &QCheckBox::toggled, this, [this](bool on) { rec_->ReduceNoise = on; });
    connect(tbarRecordVolume, &QSlider::valueChanged, rec_, &TVoiceRecorder::RecordVolumeChanged);
    connect(comboxSource, &QComboBox::activated, rec_, &TVoiceRecorder::SourceChanged);

    connect(rec_, &TVoiceRecorder::RowAdded, this, [this](int row) {
        lvRecordList->insertRow(row);
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem;
            if (c > 0) item->setTextAlignment(Qt::AlignCenter);
            lvRecordList->setItem(row, c, item);
        }
        showRow(row);
    });
    connect(rec_, &TVoiceRecorder::RowChanged, this, &TRecorderPanel::showRow);
    connect(rec_, &TVoiceRecorder::SelectionChanged, this, &TRecorderPanel::showSelection);
    connect(rec_, &TVoiceRecorder::ButtonsChanged, this, [this](bool on) {
        btnGreetingRecord->setEnabled(on);
        btnGreetingPlay->setEnabled(on);
    });
    connect(rec_, &TVoiceRecorder::VoiceGreetingChanged, this, &TRecorderPanel::VoiceGreetingFileChanged);
    connect(rec_, &TVoiceRecorder::ShowSamples, AV, &TAudioVisualization::ShowSamples);
    connect(rec_, &TVoiceRecorder::SourcesChanged, this, [this] {
        QSignalBlocker block(comboxSource);
        comboxSource->clear();
        comboxSource->addItems(rec_->SourceItems);
        comboxSource->setCurrentIndex(rec_->SourceItem);
    });
    connect(rec_, &TVoiceRecorder::VolumeChanged, this, [this](int v) {
        QSignalBlocker block(tbarRecordVolume);
        tbarRecordVolume->setValue(v);
    });
    connect(rec_, &TVoiceRecorder::ListActivated, this, [this] {
        lvRecordList->scrollToBottom();
        lvRecordList->setFocus();
    });
    connect(rec_, &TVoiceRecorder::Failure, this, &TRecorderPanel::showFailure);
}

void TRecorderPanel::SetUpAudio() {
    setUpRequested_ = true;
    if (!backendPending_) rec_->SetUpAudio();
}

void TRecorderPanel::showFailure(const QString& text) {
    // One box, reused: it never waits for an answer, and repeated failures do not pile up.
    if (!message_) {
        message_ = new QMessageBox(QMessageBox::Critical, window()->windowTitle(), QString(), QMessageBox::Ok, window());
        message_->setObjectName(QStringLiteral("msgRecorderError"));
    }
    message_->setText(text);
    // Where no sound server answered, the first failure says why, once per run.
    const bool unavailable = !backendPending_ && !rec_->SoundAvailable();
    message_->setInformativeText(unavailable && TakeSoundUnavailableNotice() ? SoundUnavailableText() : QString());
    message_->open();
}

void TRecorderPanel::showRow(int row) {
    if (row < 0 || row >= rec_->Rows().size() || row >= lvRecordList->rowCount()) return;
    const TVoiceRecorder::Row& r = rec_->Rows()[row];
    const QString cells[4] = {r.recorded, r.status, r.duration, r.size};
    for (int c = 0; c < 4; ++c)
        if (QTableWidgetItem* item = lvRecordList->item(row, c); item && item->text() != cells[c]) item->setText(cells[c]);
}

void TRecorderPanel::showSelection(int row) {
    // The recorder has decided: show it without asking again.
    selection_->Unguarded([&] {
        if (row < 0) {
            lvRecordList->clearSelection();
            return;
        }
        lvRecordList->selectRow(row);
    });
}

bool TRecorderPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvRecordList && ListViewKey(lvRecordList, event)) return true;
    if (watched != lvRecordList->viewport()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        // A press beside the rows takes the selection away, as far as the guard allows; a
        // press on a row is the list's own business.
        const auto* me = static_cast<QMouseEvent*>(event);
        if (lvRecordList->rowAt(int(me->position().y())) < 0) selection_->clearSelection();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) rec_->Play();  // lvRecordListClick
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace velmora
