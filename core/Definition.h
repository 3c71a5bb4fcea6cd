#pragma once
// Program-wide constants and folders shared by every subsystem.

#include <QString>
#include <cstdint>

namespace velmora {

inline const QString CardStubFileName = QStringLiteral("Card.dat");
inline const QString VoiceModuleFileName = QStringLiteral("MP.dat");
// The card player for Windows; it decodes the voice greeting with Windows' own codec.
inline const QString WindowsCardStubFileName = QStringLiteral("CardWindows.dat");
inline const QString CoverFolderName = QStringLiteral("Image/Cover/");
inline const QString GreetingFolderName = QStringLiteral("Image/Greeting/");
inline const QString MusicFolderName = QStringLiteral("Music/");

constexpr int CellWidth = 148;
constexpr int CellHeight = 130;
constexpr int CellMargin = 3;
constexpr int InfoLineHeight = 30;
constexpr int CellSpacing = 4;

// Colours as 0x00BBGGRR; a top byte of 0xFF names a system colour by its low byte.
constexpr uint32_t SystemColorFlag = 0xFF000000u;
constexpr uint32_t SysColorBtnFace = SystemColorFlag | 15u;
constexpr uint32_t SysColorWindowText = SystemColorFlag | 8u;
constexpr uint32_t SelectedCellColor = 0x00800000u;  // navy
constexpr uint32_t CellColor = SysColorBtnFace;
constexpr uint32_t CaptionColor = 0x00DCFFFFu;       // pale yellow (255, 255, 220)
constexpr uint32_t SelectedTextColor = 0x00FFFFFFu;
constexpr uint32_t TextColor = 0x00000000u;

// Window messages posted by the workers, kept as numbers so that they read as in the design.
constexpr int WM_USER = 0x400;
constexpr int WM_THUMBNAIL = WM_USER + 1;
constexpr int WM_PREVIEW_PROGRESS = WM_USER + 2;
constexpr int WM_PREVIEW_FRAME = WM_USER + 3;

// The home page, kept in the program file with every character stored as 255 minus its code.
QString UnscrambleText(const uint8_t* stored, int length);
QString HomePageAddress();
inline const QString HomePageURL = HomePageAddress();

// The folder that holds the program file (links resolved), with a trailing "/". The player
// files and the picture and music folders live there.
QString AppFolder();
// The private per-user temporary folder, with a trailing "/".
QString TempFolder();
// Computes both once at start. An empty appFolder means the program file's folder; tests pass
// their own folders.
void InitFolders(const QString& appFolder = {}, const QString& tempFolder = {});

// Where a side file of ours ("Contact.ini", "Velmora.ini", ...) is read and written: AppFolder
// when we may write there, otherwise the user's data folder ($XDG_DATA_HOME/Velmora/, by default
// ~/.local/share/Velmora/), as for a program installed under a system prefix. Decided once by
// InitFolders.
QString SideFilePath(const QString& name);
// The folder of SideFilePath, with a trailing "/".
QString SideFileFolder();

// The platform's system library folder, without a trailing separator.
QString GetSystemFolder();

// A private temporary folder for this user: created with mode 0700 when missing, and used only
// when it is a real folder owned by this user with no rights for anyone else; otherwise (a
// link, someone else's folder, or one that was open to others) a fresh private folder is made
// and the suspect one is left alone. Converted pictures, recordings and the preview card (which is run) go
// there, so no other user may plant or swap a file in it. Empty on failure.
QString GetTempFolder(const QString& base = {});

// Loads a library and calls its registration export. Nothing needs registering on this
// platform, but the call keeps its meaning for libraries that do offer the export.
bool RegisterComServer(const QString& libraryPath, bool doRegister);

}  // namespace velmora
