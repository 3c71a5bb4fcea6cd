/*
 * CardDraft holds the card's chosen inputs. Its setters store a value and emit a change signal
 * only when the value differs. The pictures and the greeting text are read through callbacks when
 * asked, and fall back to the picked file or to no text when no callback is set. Snapshot copies
 * the current state into a CardBuildSettings on the calling thread, and TargetsFor turns one
 * contact into one or two CardTargets, depending on the card system chosen.
 */
#include "CardDraft.h"

#include "WebCard.h"
#include "core/Definition.h"

namespace velmora {

CardDraft::CardDraft(QObject* parent) : QObject(parent) {}

void CardDraft::PickCoverPicture(const QString& path, int32_t width, int32_t height) {
    // A pick sets both the source file and the picture file to the same path. Picking the same
    // path at the same size again emits nothing.
    if (coverSourceFile_ == path && coverPictureFile_ == path && coverWidth_ == width && coverHeight_ == height) return;
    coverSourceFile_ = coverPictureFile_ = path;
    coverWidth_ = width;
    coverHeight_ = height;
    emit CoverPictureChanged();
}

void CardDraft::PickGreetingPicture(const QString& path, int32_t width, int32_t height) {
    if (greetingSourceFile_ == path && greetingPictureFile_ == path && greetingWidth_ == width && greetingHeight_ == height)
        return;
    greetingSourceFile_ = greetingPictureFile_ = path;
    greetingWidth_ = width;
    greetingHeight_ = height;
    emit GreetingPictureChanged();
}

void CardDraft::SetMusicFile(const QString& path) {
    if (musicFile_ == path) return;
    musicFile_ = path;
    emit MusicFileChanged(path);
}

void CardDraft::SetVoiceGreetingFile(const QString& path) {
    if (voiceGreetingFile_ == path) return;
    voiceGreetingFile_ = path;
    emit VoiceGreetingFileChanged(path);
}

void CardDraft::SetCoverRenderSource(std::function<ViewerRenderJob()> source) { coverSource_ = std::move(source); }
void CardDraft::SetGreetingRenderSource(std::function<ViewerRenderJob()> source) { greetingSource_ = std::move(source); }

// With no viewer source set, the job names the picked file and has a null buffer.
ViewerRenderJob CardDraft::CoverRenderJob() const {
    return coverSource_ ? coverSource_() : ViewerRenderJob{coverPictureFile_, nullptr};
}

ViewerRenderJob CardDraft::GreetingRenderJob() const {
    return greetingSource_ ? greetingSource_() : ViewerRenderJob{greetingPictureFile_, nullptr};
}

void CardDraft::SetGreetingTextSource(std::function<QString()> source) { greetingText_ = std::move(source); }
QString CardDraft::GreetingText() const { return greetingText_ ? greetingText_() : QString(); }

void CardDraft::SetGreeting(const GreetingChoices& greeting) {
    if (greeting_ == greeting) return;
    greeting_ = greeting;
    emit GreetingChanged();
}

void CardDraft::SetChoices(const CardChoices& choices) {
    if (choices_ == choices) return;
    choices_ = choices;
    emit ChoicesChanged();
}

CardDraft::Missing CardDraft::FirstMissing() const {
    // The checks run in order: cover, then background, then greeting. The greeting counts as
    // present when there is either a voice file or non-blank text. For example, no voice file and
    // a text of "  \r\n" gives Missing::Greeting.
    if (CoverRenderJob().path.trimmed().isEmpty()) return Missing::CoverPicture;
    if (GreetingRenderJob().path.trimmed().isEmpty()) return Missing::GreetingPicture;
    if (voiceGreetingFile_.trimmed().isEmpty() && GreetingText().trimmed().isEmpty()) return Missing::Greeting;
    return Missing::Nothing;
}

// A ticked box with no sound chosen includes nothing.
bool CardDraft::IncludesMusic() const { return choices_.IncludeMusic && !musicFile_.isEmpty(); }
bool CardDraft::IncludesVoice() const { return choices_.IncludeAudio && !voiceGreetingFile_.isEmpty(); }

std::pair<QString, QString> CardPlayerFiles(CardSystem system, const QString& folder) {
    // Only Linux gets a module path. A Windows player gets an empty module path, so ReadCardInputs
    // reads no module for it. The folder text is joined to the file name as it stands.
    if (system == CardSystem::Linux) return {folder + CardStubFileName, folder + VoiceModuleFileName};
    return {folder + WindowsCardStubFileName, QString()};
}

CardBuildSettings CardDraft::Snapshot(const QString& playerFolder, const QString& tempFolder) const {
    CardBuildSettings s;
    s.coverJob = CoverRenderJob();
    s.greetingJob = GreetingRenderJob();
    s.coverPictureFile = coverPictureFile_;
    s.greetingPictureFile = greetingPictureFile_;
    s.coverSourceFile = coverSourceFile_;
    s.greetingSourceFile = greetingSourceFile_;
    s.musicFile = musicFile_;
    s.voiceFile = voiceGreetingFile_;
    s.includeMusic = IncludesMusic();
    s.includeVoice = IncludesVoice();
    // The first system's player; a second system's cards name theirs (TargetsFor).
    const CardSystem first = choices_.CardSystem == CardSystemLinux ? CardSystem::Linux : CardSystem::Windows;
    std::tie(s.stubPath, s.modulePath) = CardPlayerFiles(first, playerFolder);
    s.greetingText = GreetingText();
    s.font = greeting_.Font;
    s.linkText = choices_.LinkURL;
    s.options.LinkToURL = choices_.LinkToURL;
    s.options.ManualShow = choices_.ManualShow;
    s.options.Lock = choices_.Lock;
    s.options.AlphaBlend = choices_.AlphaBlend;
    s.options.GreetingScrolling = greeting_.GreetingScrolling;
    s.tempFolder = tempFolder;
    return s;
}

CardNumberTexts CardDraft::NumberTexts() const {
    return {greeting_.GreetingSpeed, choices_.AutoShowTime, choices_.BlendLevel};
}

QList<CardTarget> CardDraft::TargetsFor(int row, const QString& name, const QString& nickName, const QString& email,
                                        const QString& playerFolder) const {
    const QString& system = choices_.CardSystem;
    const QString& folder = choices_.OutputPath;
    QList<CardTarget> targets;
    // With Both, the Windows target comes first and the Linux one second. Only the second gets its
    // own player, because the settings already carry the first system's player.
    if (system != CardSystemLinux) targets.append({row, name, nickName, email, CardFileName(folder, name, CardSystem::Windows), {}});
    if (system != CardSystemWindows) {
        CardTarget t{row, name, nickName, email, CardFileName(folder, name, CardSystem::Linux), {}};
        if (system == CardSystemBoth) t.player = CardPlayerFiles(CardSystem::Linux, playerFolder);
        targets.append(t);
    }
    // One web card for the contact, beside its first card; a name that gets no card gets none.
    CardTarget& first = targets.first();
    // An unsafe name gives an empty outputPath from CardFileName, so that contact gets no web card
    // path.
    if (choices_.WebCard && !first.outputPath.isEmpty()) first.webCardPath = WebCardPathFor(first.outputPath);
    // The contact's mail takes the web card found beside its cards: an old one must not stay.
    first.removeStaleWebCard = true;
    return targets;
}

}  // namespace velmora
