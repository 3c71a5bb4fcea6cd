#pragma once
// Building cards for contacts: the greeting with the contact's details, pictures converted to
// JPEG where the player needs it, and the card file. No widgets: the window's commands and
// velmora-tool build share it, and the window runs it on a worker.

#include "CardFile.h"
#include "pictures/ViewerRender.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace velmora {

// Everything one build command needs, captured on the user-interface thread before the work
// starts; the worker never reads a control.
struct CardBuildSettings {
    ViewerRenderJob coverJob;     // the cover viewer's picture, for conversion
    ViewerRenderJob greetingJob;  // the background viewer's picture
    QString coverPictureFile;     // the pictures as the picture steps set them
    QString greetingPictureFile;
    QString coverSourceFile;      // the files picked in the browsers: their type decides conversion
    QString greetingSourceFile;
    QString musicFile;
    QString voiceFile;
    bool includeMusic = false;  // the include box ticked and enabled
    bool includeVoice = false;
    QString stubPath;
    QString modulePath;
    QString greetingText;  // plain text, CR LF between lines, placeholders still in it
    CardFont font;
    QString linkText;
    CardOptions options;
    QString tempFolder;  // where converted pictures go (private to the user)
};

// The three number fields as typed.
struct CardNumberTexts {
    QString greetingSpeed;
    QString autoShowTime;
    QString blendLevel;
};
// Reads the texts as decimal integers into options. Returns the first text that is not one.
std::optional<QString> ReadCardNumbers(const CardNumberTexts& texts, CardOptions* options);
// "'TEXT' is not a valid integer value".
QString NotAnIntegerMessage(const QString& text);

// A name that can stand in a file name here: not empty, not "." or "..", no "/" and no NUL.
bool IsCardNameSafe(const QString& name);
// Why a name gets no card file ("the name holds \"/\", which a file name cannot"); empty for a
// safe name.
QString CardNameProblem(const QString& name);

// The system a program card runs on, as its player stub is built for.
enum class CardSystem { Windows, Linux };
// A Windows program begins "MZ"; anything else is taken for the Linux player.
CardSystem CardSystemOfStub(const QString& stubPath);
// folder + "Card " + name, with ".exe" for Windows and no extension for Linux (where a file
// manager then offers to run it, which it does not for ".exe"), the folder text used as it is;
// empty for an unsafe name, so that no name can put a card anywhere but in the folder.
QString CardFileName(const QString& outputFolder, const QString& name, CardSystem system = CardSystem::Windows);
inline const QString PreviewCardTitle = QStringLiteral("CardPreview");
// The preview card in the private temporary folder.
QString PreviewCardPath(const QString& tempFolder);

// One card: the contact's details, its list row (or -1), the card file (empty: no card) and the
// web card of the same card (empty: none).
struct CardTarget {
    // Written as a list of values; a target without a web card leaves it out.
    CardTarget(int row = -1, QString name = {}, QString nickName = {}, QString email = {}, QString outputPath = {},
               QString webCardPath = {})
        : row(row), name(std::move(name)), nickName(std::move(nickName)), email(std::move(email)),
          outputPath(std::move(outputPath)), webCardPath(std::move(webCardPath)) {}
    int row;
    QString name;
    QString nickName;
    QString email;
    QString outputPath;
    QString webCardPath;
    // The player for this card, when it is not the settings' one (cards for several systems).
    std::optional<std::pair<QString, QString>> player;  // stub path, module path
    // A contact's card in the card folder: its web card from an earlier build goes when this
    // build writes none beside it (none asked for, or it failed), so that no stale page is mailed.
    bool removeStaleWebCard = false;
};

// The pictures the card writer takes: JPEG or (for the cover only) GIF files.
struct PreparedPictures {
    QString cover;
    QString greeting;
    bool ok = false;
    QString error;  // when not ok: which picture, and what is wrong with it
};
// A cover that is neither ".JPG" nor ".GIF" and a background that is not ".JPG" (by the picked
// file's extension, any case) are rendered at their own size and stored as JPEG at quality 90
// in the temporary folder as "Cover" / "Greeting" + millisecond ticks + ".jpg". ok is false when
// a picture cannot be rendered or stored. (Whether the player can show them is RunCardBuild's
// check.)
PreparedPictures PreparePictures(const CardBuildSettings& settings);
// Why the card player would refuse the included music (its own MIDI reader and size limit);
// empty when it plays, or when no music is included.
QString MusicProblem(const CardBuildSettings& settings);

// The writer's inputs for one contact: the greeting with "%Name%", "%Nick name%" and "%Email%"
// replaced, and every option of the settings.
CardInputs CardInputsFor(const CardBuildSettings& settings, const PreparedPictures& pictures, const CardTarget& target);

enum class CardBuildResult {
    Written,
    Failed,   // an input was missing or unreadable, the card could not be stored, or the
              // player's check refused the card as written (it is then removed)
    Skipped,  // no program card was asked for; for a contact, its name cannot be a file name
};
// The program card only.
CardBuildResult BuildCard(const CardBuildSettings& settings, const PreparedPictures& pictures, const CardTarget& target);

// Runs the card player's own check (its test mode, without running the voice module) on a card
// as it lies on disk; empty when the player can show all of it, else the player's reason.
// moduleBytes is the voice module that was put in, the only one the check may find there.
QString CheckWrittenCard(const QString& path, const QByteArray& moduleBytes);

// A card as it is done: written, failed or skipped, and why when it was not written (a contact
// whose name cannot be a file name is Skipped with the reason; a target that asked for no
// program card is Skipped without one).
using CardDone = std::function<void(int index, CardBuildResult result, const QString& why)>;
// Where a target asks for a web card: written, or why not (empty when written).
using WebCardDone = std::function<void(int index, bool written, const QString& error)>;

// A whole command: converts the pictures once and reads every input file once, then builds the
// cards in order and reports each one as it is done. Before any card, the card player's own
// check runs over what every card carries (both pictures, the music, the voice greeting);
// what it refuses stops every card alike and is returned, naming the file, without any card
// built or reported (so is music over the player's limit, MusicProblem). Empty otherwise. Every
// card written is read back and found to be those checked bytes by the player's reader, or is
// checked in full; one that fails is removed and reported. A target's web card is written right
// after its program card from the same inputs, and only when that card was written (or none was
// asked for); webDone hears of it before done hears of the target. stop, asked before each
// card, ends the run early.
QString RunCardBuild(const CardBuildSettings& settings, const QList<CardTarget>& targets,
                     const std::function<bool()>& stop, const CardDone& done, const WebCardDone& webDone = {});
// The same with the pictures already prepared.
QString RunCardBuild(const CardBuildSettings& settings, const PreparedPictures& pictures, const QList<CardTarget>& targets,
                     const std::function<bool()>& stop, const CardDone& done, const WebCardDone& webDone = {});

// Which card files go with a contact's mail.
enum class CardAttachment { Program, Web, Both };
// The card files of the contact named name in the card folder, in the order they are attached
// (the program cards, Windows's then Linux's, then the web card), as far as chosen and present now. Nothing for a name
// that cannot be a file name, so that no name can attach a file from outside the folder.
QStringList CardAttachmentsFor(const QString& outputFolder, const QString& name, CardAttachment which);
// The same, with the program card among them (empty when it is not) and the contact's web card
// as it is now, chosen or not (empty when there is none): a mail refused for carrying the program
// card goes again with the web card instead.
struct MailCards {
    QStringList attachments;
    QString programCard;
    QString webCard;
};
MailCards MailCardsFor(const QString& outputFolder, const QString& name, CardAttachment which);

}  // namespace velmora
