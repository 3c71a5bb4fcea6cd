#pragma once
// The card being made: what the steps have chosen so far. The steps write it through its
// methods, and the input checks, the build commands and velmora-tool read it; the controls show
// it, they are not it. A build takes a snapshot of it on the user-interface thread, so the
// worker never reads a control or the draft itself.

#include "BuildCard.h"
#include "core/Settings.h"
#include "pictures/ViewerRender.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace velmora {

// Step 6's choices, by the names the settings file gives them.
struct CardChoices {
    QString OutputPath;  // the card folder; "Card " + name is appended to it as it stands
    bool LinkToURL = true;
    QString LinkURL;
    bool IncludeMusic = true;  // the boxes as ticked: a sound goes in only when it is chosen too
    bool IncludeAudio = true;
    bool ManualShow = true;
    // The number fields as typed: a build reads them, and names one that is not a number.
    QString AutoShowTime;
    bool Lock = false;
    bool AlphaBlend = false;
    QString BlendLevel;
    QString CardSystem = CardSystemWindows;  // or CardSystemLinux, CardSystemBoth
    bool WebCard = false;
    bool operator==(const CardChoices&) const = default;
};

// The literal greeting's look (step 4); the text itself is read from the editor when asked.
struct GreetingChoices {
    CardFont Font;
    bool GreetingScrolling = true;
    QString GreetingSpeed;  // as typed
    bool operator==(const GreetingChoices&) const = default;
};

class CardDraft : public QObject {
    Q_OBJECT
public:
    explicit CardDraft(QObject* parent = nullptr);

    // The card's inputs: full paths, empty when none.
    QString CoverPictureFile() const { return coverPictureFile_; }
    QString GreetingPictureFile() const { return greetingPictureFile_; }
    QString CoverSourceFile() const { return coverSourceFile_; }
    QString GreetingSourceFile() const { return greetingSourceFile_; }
    QString MusicFile() const { return musicFile_; }
    QString VoiceGreetingFile() const { return voiceGreetingFile_; }
    // The picked pictures' sizes as the browser reported them (0 while unknown).
    int32_t CoverPictureWidth() const { return coverWidth_; }
    int32_t CoverPictureHeight() const { return coverHeight_; }
    int32_t GreetingPictureWidth() const { return greetingWidth_; }
    int32_t GreetingPictureHeight() const { return greetingHeight_; }

    // A thumbnail picked on step 1 or step 3: the card's picture from now on, decodable or not.
    void PickCoverPicture(const QString& path, int32_t width = 0, int32_t height = 0);
    void PickGreetingPicture(const QString& path, int32_t width = 0, int32_t height = 0);
    void SetMusicFile(const QString& path);
    void SetVoiceGreetingFile(const QString& path);

    // Where the checks and the builds take each picture from: the viewer that shows it. Unset,
    // the picked file is taken as it is, without a shown buffer.
    void SetCoverRenderSource(std::function<ViewerRenderJob()> source);
    void SetGreetingRenderSource(std::function<ViewerRenderJob()> source);
    ViewerRenderJob CoverRenderJob() const;
    ViewerRenderJob GreetingRenderJob() const;

    // The greeting's plain text (CR LF between lines, placeholders still in it), read from its
    // editor when asked: a long greeting is not copied at every key. Unset: no greeting text.
    void SetGreetingTextSource(std::function<QString()> source);
    QString GreetingText() const;
    const GreetingChoices& Greeting() const { return greeting_; }
    void SetGreeting(const GreetingChoices& greeting);
    const CardChoices& Choices() const { return choices_; }
    void SetChoices(const CardChoices& choices);

    // The input checks, in their order: the viewers show a cover and a background, and there is
    // a voice greeting or a greeting text that is not only blanks.
    enum class Missing { Nothing, CoverPicture, GreetingPicture, Greeting };
    Missing FirstMissing() const;

    // A sound goes into a card only when its box is ticked and the sound has been chosen.
    bool IncludesMusic() const;
    bool IncludesVoice() const;

    // Everything a build command takes, as it is now: the players are those of the first system
    // chosen, from playerFolder; converted pictures go to tempFolder. The number fields stay as
    // typed in NumberTexts (ReadCardNumbers reads them into the options).
    CardBuildSettings Snapshot(const QString& playerFolder, const QString& tempFolder) const;
    CardNumberTexts NumberTexts() const;
    // The cards of one contact: one for each system chosen, in the card folder, the first with
    // its web card when one is asked for. playerFolder holds the second system's player.
    QList<CardTarget> TargetsFor(int row, const QString& name, const QString& nickName, const QString& email,
                                 const QString& playerFolder) const;

signals:
    void CoverPictureChanged();
    void GreetingPictureChanged();
    void MusicFileChanged(const QString& path);
    void VoiceGreetingFileChanged(const QString& path);
    void GreetingChanged();
    void ChoicesChanged();

private:
    QString coverPictureFile_;
    QString greetingPictureFile_;
    QString coverSourceFile_;
    QString greetingSourceFile_;
    QString musicFile_;
    QString voiceGreetingFile_;
    int32_t coverWidth_ = 0;
    int32_t coverHeight_ = 0;
    int32_t greetingWidth_ = 0;
    int32_t greetingHeight_ = 0;
    std::function<ViewerRenderJob()> coverSource_;
    std::function<ViewerRenderJob()> greetingSource_;
    std::function<QString()> greetingText_;
    GreetingChoices greeting_;
    CardChoices choices_;
};

// The player files of a card system in folder: the stub, and for Linux the voice module
// (Windows decodes the voice greeting with its own codec).
std::pair<QString, QString> CardPlayerFiles(CardSystem system, const QString& folder);

}  // namespace velmora
